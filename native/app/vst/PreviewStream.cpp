/*
 * Carries one take preview from its file to the player. Each turn on the preview thread pulls a
 * chunk from the file through the resampler and writes it to the FIFO; the player's callback takes
 * what is ready and counts the frames. The two sides share the FIFO's indices and a few atomics,
 * with no mutex between them. prepareToPlay must come first: it takes the stream off the thread,
 * works out the place reached, resets everything to it and registers the stream again.
 */
#include "app/vst/PreviewStream.h"

#include <algorithm>
#include <cmath>

namespace {
// A full FIFO is looked at again after this long; a read that found nothing to do likewise.
constexpr int kIdleMs = 10;
} // namespace

PreviewStream::PreviewStream(std::unique_ptr<juce::AudioFormatReader> reader, juce::TimeSliceThread& previewThread)
    : file(reader.get(), true),
      thread(previewThread),
      fileRate(reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0),
      fileFrames(reader->lengthInSamples),
      mono(reader->numChannels == 1) {
    reader.release(); // the file source owns it now
    for (auto& channel : fifoSamples) {
        channel.assign(kFifoFrames, 0.0f);
    }
}

PreviewStream::~PreviewStream() {
    thread.removeTimeSliceClient(this);
}

void PreviewStream::prepareToPlay(int, double sampleRate) {
    thread.removeTimeSliceClient(this); // no read runs while the position and rate change
    // Taken before outputRate, startSeconds and pulledFrames change, since the position is
    // computed from all three. On the first call they are zero, so playback starts at 0.
    const double from = positionSeconds();
    const double rate = sampleRate > 0.0 ? sampleRate : fileRate;
    outputRate.store(rate);
    resampler.setResamplingRatio(fileRate / rate);
    resampler.prepareToPlay(kChunkFrames, rate);
    const auto fileFrom = std::min(fileFrames, static_cast<std::int64_t>(std::llround(from * fileRate)));
    file.setNextReadPosition(fileFrom);
    // Rounded up so that a last partial frame still counts: 44100 frames left in a 44100 Hz file
    // make 48000 at 48000 Hz.
    framesToProduce = static_cast<std::int64_t>(std::ceil(static_cast<double>(fileFrames - fileFrom) * rate / fileRate));
    fifo.reset();
    produced = 0;
    startSeconds.store(static_cast<double>(fileFrom) / fileRate);
    pulledFrames.store(0);
    // With nothing left to produce the stream is finished at once, as no turn would ever set the
    // flag.
    allRead.store(framesToProduce <= 0);
    thread.addTimeSliceClient(this);
}

void PreviewStream::releaseResources() {}

int PreviewStream::useTimeSlice() {
    if (allRead.load(std::memory_order_relaxed)) {
        return kIdleMs * 5;
    }
    const auto frames = static_cast<int>(std::min<std::int64_t>(
        {static_cast<std::int64_t>(kChunkFrames), static_cast<std::int64_t>(fifo.getFreeSpace()), framesToProduce - produced}));
    if (frames <= 0) {
        return kIdleMs;
    }
    resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&chunk, 0, frames));
    if (mono) {
        chunk.copyFrom(1, 0, chunk, 0, 0, frames);
    }
    int start1 = 0;
    int size1 = 0;
    int start2 = 0;
    int size2 = 0;
    // The free space may wrap round the end of the ring: 2048 frames from index 32000 go as 768 at
    // the end and 1280 at the start.
    fifo.prepareToWrite(frames, start1, size1, start2, size2);
    for (int channel = 0; channel < kChannels; ++channel) {
        const float* from = chunk.getReadPointer(channel);
        float* fifoChannel = fifoSamples[static_cast<std::size_t>(channel)].data();
        juce::FloatVectorOperations::copy(fifoChannel + start1, from, size1);
        juce::FloatVectorOperations::copy(fifoChannel + start2, from + size1, size2);
    }
    fifo.finishedWrite(size1 + size2);
    produced += frames;
    // Set after finishedWrite, so whoever sees the flag through finished() also sees the last
    // chunk in the FIFO and does not end the preview early.
    if (produced >= framesToProduce) {
        allRead.store(true, std::memory_order_release);
    }
    return 0; // more to read: at once
}

void PreviewStream::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
    if (block.numSamples <= 0) {
        return;
    }
    juce::AudioBuffer<float>& out = *block.buffer;
    int start1 = 0;
    int size1 = 0;
    int start2 = 0;
    int size2 = 0;
    fifo.prepareToRead(block.numSamples, start1, size1, start2, size2);
    const int channels = std::min(out.getNumChannels(), kChannels);
    for (int channel = 0; channel < channels; ++channel) {
        const float* fifoChannel = fifoSamples[static_cast<std::size_t>(channel)].data();
        float* to = out.getWritePointer(channel, block.startSample);
        juce::FloatVectorOperations::copy(to, fifoChannel + start1, size1);
        juce::FloatVectorOperations::copy(to + size1, fifoChannel + start2, size2);
    }
    const int taken = size1 + size2;
    fifo.finishedRead(taken);
    // Counts real frames alone, so silence played for missing audio does not advance the position.
    pulledFrames.fetch_add(taken, std::memory_order_relaxed);
    for (int channel = 0; channel < out.getNumChannels(); ++channel) {
        if (channel >= channels) {
            out.clear(channel, block.startSample, block.numSamples);
        } else if (taken < block.numSamples) {
            out.clear(channel, block.startSample + taken, block.numSamples - taken); // the disk fell behind
        }
    }
}

bool PreviewStream::finished() const {
    return allRead.load(std::memory_order_acquire) && fifo.getNumReady() == 0;
}

double PreviewStream::positionSeconds() const {
    const double rate = outputRate.load(std::memory_order_relaxed);
    const double pulled = rate > 0.0 ? static_cast<double>(pulledFrames.load(std::memory_order_relaxed)) / rate : 0.0;
    return startSeconds.load(std::memory_order_relaxed) + pulled;
}
