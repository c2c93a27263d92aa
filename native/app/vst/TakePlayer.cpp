/*
 * Plays one take at a time through one of two outputs, and can move a running preview from the
 * first to the second. play checks and opens the file, then publishes a stream to the audio thread
 * if prepare has left a usable rate and block size, or else starts a device. poll later ends a
 * finished preview or switches output when no block was pulled. previewMutex serialises these
 * operations; renderInto takes no lock and meets them only through the atomics.
 */
#include "app/vst/TakePlayer.h"

#include "app/vst/takes/TakeFileCheck.h"
#include "core/log/Log.h"

#include <thread>

TakePlayer::Environment TakePlayer::Environment::standard() {
    Environment environment;
    environment.makeOutput = &makeSystemPreviewOutput;
    environment.milliseconds = &juce::Time::getMillisecondCounter;
    return environment;
}

TakePlayer::TakePlayer(Environment environment) : env(std::move(environment)) {
    formats.registerBasicFormats();
    previewThread.startThread();
}

TakePlayer::~TakePlayer() {
    // The stream was built on previewThread, so it has to go first, while that thread still
    // exists.
    stop();
    previewThread.stopThread(kStopTimeoutMs);
}

void TakePlayer::prepare(int blockSize, double sampleRate) {
    std::lock_guard lock(previewMutex);
    hostBlock = blockSize;
    hostRate = sampleRate;
    // scratch gets at least one frame, while hostBlock keeps the raw value so that play can still
    // tell a block size of 0 from a usable one.
    const int frames = std::max(1, blockSize);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != frames) {
        scratch.setSize(2, frames);
    }
    if (mode() == Mode::host && stream != nullptr) {
        handToHost(nullptr);
        stream->prepareToPlay(blockSize, sampleRate); // plays on from where it stands, at the new rate
        handToHost(stream.get());
    }
}

void TakePlayer::stop() {
    std::lock_guard lock(previewMutex);
    stopLocked();
}

// Caller holds previewMutex.
void TakePlayer::stopLocked() {
    // Idle turns later blocks away early, but this relaxed store says nothing about a block
    // already running. Only handToHost below makes the reset of the stream possible.
    currentMode.store(Mode::idle, std::memory_order_relaxed);
    if (device != nullptr) {
        device->close(); // synchronous: the device no longer pulls the stream
        device.reset();
    }
    handToHost(nullptr);
    stream.reset(); // leaves the preview thread
    file = juce::File();
}

bool TakePlayer::play(const juce::File& take) {
    std::unique_lock lock(previewMutex);
    // Stopping comes before the checks, so a play that fails also leaves the player idle.
    stopLocked();
    if (!quavermint::isReadableTakeFile(take.getFullPathName().toStdString())) {
        QM_LOG_WARN("TakePlayer: not playing {}: not a WAV file within the bounds of a take",
                    take.getFullPathName().toStdString());
        return false;
    }
    // Both arms must yield the same type, hence release(): createReaderFor returns a raw pointer
    // that the caller owns.
    std::unique_ptr<juce::AudioFormatReader> reader(env.openReader ? env.openReader(take).release()
                                                                   : formats.createReaderFor(take));
    if (reader == nullptr) {
        return false;
    }
    stream = std::make_unique<PreviewStream>(std::move(reader), previewThread);
    file = take;
    startedAt = env.milliseconds();

    if (hostRate > 0.0 && hostBlock > 0) {
        stream->prepareToPlay(hostBlock, hostRate);
        // Clearing the stamp of an earlier preview lets poll judge this one alone. The mode is set
        // last, since renderInto turns back until it reads host.
        lastHostPull.store(0, std::memory_order_relaxed);
        handToHost(stream.get());
        currentMode.store(Mode::host, std::memory_order_relaxed);
        return true;
    }
    startOnDevice();
    // startOnDevice reports failure only through the mode, which its stopLocked sets to idle.
    return mode() != Mode::idle;
}

void TakePlayer::poll() {
    std::lock_guard lock(previewMutex);
    const Mode current = mode();
    if (current == Mode::idle || stream == nullptr) {
        return;
    }
    if (stream->finished()) {
        stopLocked();
        return;
    }
    // Unsigned subtraction survives the counter's wrap: started at 4294967200 and now at 100 gives
    // 196 ms. A single pulled block keeps the preview with the host, because the stamp is only
    // compared with 0.
    if (current == Mode::host && env.milliseconds() - startedAt > kHostPullWaitMs &&
        lastHostPull.load(std::memory_order_relaxed) == 0) {
        currentMode.store(Mode::idle, std::memory_order_relaxed);
        handToHost(nullptr);
        startOnDevice(); // carries on from where the preview stands
    }
}

// Caller holds previewMutex; the audio thread does not hold the stream.
void TakePlayer::startOnDevice() {
    if (device == nullptr) {
        std::unique_ptr<IPreviewOutput> output = env.makeOutput ? env.makeOutput() : nullptr;
        // Starting with an error sends a missing output down the same path as a failed open;
        // success is an empty optional.
        std::optional<std::string> error = std::string("no output device");
        if (output != nullptr) {
            error = output->open(*stream); // prepares the stream for the device's rate first
        }
        if (error.has_value()) {
            QM_LOG_WARN("TakePlayer: no output device for preview: {}", *error);
            stopLocked();
            return;
        }
        device = std::move(output);
    }
    currentMode.store(Mode::device, std::memory_order_relaxed);
}

void TakePlayer::handToHost(PreviewStream* next) {
    // Sequentially consistent with renderInto's count and load: either this sees the block counted
    // in, or the block loads the new pointer.
    hostStream.store(next, std::memory_order_seq_cst);
    while (hostPulls.load(std::memory_order_seq_cst) != 0) {
        std::this_thread::yield(); // one block's copy out of the FIFO
    }
}

void TakePlayer::renderInto(juce::AudioBuffer<float>& output) noexcept {
    if (mode() != Mode::host) {
        return;
    }
    const int frames = output.getNumSamples();
    // A block larger than prepared is skipped, as growing scratch would allocate. It leaves no
    // stamp either, so with 512 prepared and only blocks of 1024 arriving, poll moves the preview
    // to a device.
    if (scratch.getNumSamples() < frames || output.getNumChannels() < 1) {
        return;
    }
    const std::uint32_t now = env.milliseconds();
    lastHostPull.store(now == 0 ? 1 : now, std::memory_order_relaxed);

    // Counting in must precede the load: the other way round, handToHost could see 0 and let the
    // stream be destroyed while this block holds its pointer.
    hostPulls.fetch_add(1, std::memory_order_seq_cst);
    PreviewStream* preview = hostStream.load(std::memory_order_seq_cst);
    if (preview != nullptr) {
        preview->getNextAudioBlock(juce::AudioSourceChannelInfo(&scratch, 0, frames));
    }
    // Release makes this block's use of the stream visible as finished to the thread that reads 0.
    // From here on the stream may be gone, so the pointer is only compared with null.
    hostPulls.fetch_sub(1, std::memory_order_release);
    if (preview == nullptr) {
        return; // the message thread is changing the preview
    }
    for (int channel = 0; channel < output.getNumChannels(); ++channel) {
        output.addFrom(channel, 0, scratch, channel == 0 ? 0 : 1, 0, frames); // a cleared output is overwritten
    }
}

double TakePlayer::positionSeconds() {
    std::lock_guard lock(previewMutex);
    return mode() == Mode::idle || stream == nullptr ? 0.0 : stream->positionSeconds();
}
