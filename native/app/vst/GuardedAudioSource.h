#pragma once

// An audio source pulled by a thread that must never wait (a host's or a device's audio thread)
// while another thread changes what it plays. Changes are made under `mutex`; a pull only tries
// it, and a busy mutex costs one block of silence.
#include <juce_audio_basics/juce_audio_basics.h>

#include <mutex>

class GuardedAudioSource final : public juce::AudioSource {
public:
    GuardedAudioSource(std::mutex& mutex, juce::AudioSource& inner) : mutex(mutex), inner(inner) {}

    // The device's opening and closing thread: these may wait.
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    // The audio thread: never waits.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override;

private:
    std::mutex& mutex;
    juce::AudioSource& inner;
};
