#pragma once

// The system's own output device, on which a take preview plays when the host does not pull audio
// from the plug-in. On Linux that is JUCE's ALSA device (through PulseAudio's or PipeWire's ALSA
// plug-in where one runs); tests put a stand-in in its place.
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <string>

class IPreviewOutput {
public:
    virtual ~IPreviewOutput() = default;

    // Message thread. Opens the default output device with two channels and no input, and starts
    // pulling `source` on the device's own thread (prepared for the device's rate first). Returns
    // the error text when no device could be opened; nothing is open then.
    virtual std::optional<std::string> open(juce::AudioSource& source) = 0;

    // Message thread. Stops pulling (no call into the source after it returns) and closes the
    // device. Does nothing when nothing is open.
    virtual void close() = 0;
};

// The system's default output device through JUCE's device manager.
std::unique_ptr<IPreviewOutput> makeSystemPreviewOutput();
