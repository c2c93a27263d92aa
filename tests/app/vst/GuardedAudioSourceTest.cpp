// The audio thread's pull of a preview: it plays when the guard is free and is one block of silence,
// without waiting, while another thread holds the guard to change the preview.
#include "app/vst/GuardedAudioSource.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Plays a constant 0.5 and counts its pulls.
class ConstantSource final : public juce::AudioSource {
public:
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& block) override {
        ++pulls;
        for (int channel = 0; channel < block.buffer->getNumChannels(); ++channel) {
            juce::FloatVectorOperations::fill(block.buffer->getWritePointer(channel, block.startSample), 0.5f,
                block.numSamples);
        }
    }
    int pulls = 0;
};

// Holds a mutex on a thread of its own until it is destroyed, as the message thread does while it
// changes the preview.
class HeldElsewhere {
public:
    explicit HeldElsewhere(std::mutex& mutex)
        : holder([this, &mutex] {
              std::unique_lock held(mutex);
              std::unique_lock state(stateMutex);
              holding = true;
              changed.notify_all();
              changed.wait(state, [this] { return released; });
          }) {
        std::unique_lock state(stateMutex);
        changed.wait(state, [this] { return holding; });
    }
    ~HeldElsewhere() {
        {
            std::lock_guard state(stateMutex);
            released = true;
        }
        changed.notify_all();
        holder.join();
    }

private:
    std::mutex stateMutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::thread holder;
};

struct PullCase {
    const char* why;
    int start;
    int frames;
};

class GuardedPull : public testing::TestWithParam<PullCase> {};

TEST_P(GuardedPull, PlaysWhenFreeAndIsSilenceWhileHeldElsewhere) {
    const PullCase& c = GetParam();
    std::mutex guard;
    ConstantSource inner;
    GuardedAudioSource source(guard, inner);
    juce::AudioBuffer<float> out(2, 256);

    out.clear();
    source.getNextAudioBlock(juce::AudioSourceChannelInfo(&out, c.start, c.frames));
    EXPECT_EQ(inner.pulls, 1) << c.why;
    EXPECT_FLOAT_EQ(out.getSample(1, c.start + c.frames - 1), 0.5f) << c.why;

    juce::FloatVectorOperations::fill(out.getWritePointer(0), 0.9f, 256);
    juce::FloatVectorOperations::fill(out.getWritePointer(1), 0.9f, 256);
    {
        HeldElsewhere held(guard);
        source.getNextAudioBlock(juce::AudioSourceChannelInfo(&out, c.start, c.frames));
    }
    EXPECT_EQ(inner.pulls, 1) << c.why << ": the held source is not pulled";
    for (int channel = 0; channel < 2; ++channel) {
        for (int i = 0; i < 256; ++i) {
            const bool inBlock = i >= c.start && i < c.start + c.frames;
            ASSERT_FLOAT_EQ(out.getSample(channel, i), inBlock ? 0.0f : 0.9f)
                << c.why << ": channel " << channel << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, GuardedPull,
    testing::Values(PullCase{"the whole buffer", 0, 256}, PullCase{"a block inside the buffer", 64, 100}));

} // namespace
