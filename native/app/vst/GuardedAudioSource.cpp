/*
 * Forwards the three calls to the inner source under the shared mutex; prepare and release block
 * for it, while a pull that misses it clears just the block's active region.
 */
#include "app/vst/GuardedAudioSource.h"

void GuardedAudioSource::prepareToPlay(int samplesPerBlockExpected, double sampleRate) {
    std::lock_guard lock(mutex);
    inner.prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void GuardedAudioSource::releaseResources() {
    std::lock_guard lock(mutex);
    inner.releaseResources();
}

void GuardedAudioSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        block.clearActiveBufferRegion();
        return;
    }
    inner.getNextAudioBlock(block);
}
