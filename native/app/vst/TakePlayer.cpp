#include "app/vst/TakePlayer.h"

#include "core/log/Log.h"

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
    stop();
    previewThread.stopThread(kStopTimeoutMs);
}

void TakePlayer::prepare(int blockSize, double sampleRate) {
    hostBlock = blockSize;
    hostRate = sampleRate;
    const int frames = std::max(1, blockSize);
    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != frames) {
        scratch.setSize(2, frames);
    }
    if (mode() == Mode::host) {
        std::lock_guard lock(transportMutex);
        transport.prepareToPlay(blockSize, sampleRate);
    }
}

void TakePlayer::stop() {
    // Not transport.stop(): it waits up to a second for a rendered block to acknowledge the stop,
    // and the host's thread renders none once the mode is idle. Taking the source away under the
    // guard the audio threads try stops the transport at once.
    currentMode.store(Mode::idle, std::memory_order_relaxed);
    if (device != nullptr) {
        device->close(); // synchronous: the device no longer pulls the transport
        device.reset();
    }
    std::lock_guard lock(transportMutex);
    transport.setSource(nullptr);
    readerSource.reset();
    file = juce::File();
}

bool TakePlayer::play(const juce::File& take) {
    stop();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(take));
    if (reader == nullptr) {
        return false;
    }
    monoSource.store(reader->numChannels == 1, std::memory_order_relaxed);
    const double fileRate = reader->sampleRate;
    {
        std::lock_guard lock(transportMutex);
        readerSource = std::make_unique<juce::AudioFormatReaderSource>(reader.release(), true);
        transport.setSource(readerSource.get(), kReadAheadSamples, &previewThread, fileRate, 2);
    }
    file = take;
    startedAt = env.milliseconds();

    if (hostRate > 0.0 && hostBlock > 0) {
        {
            std::lock_guard lock(transportMutex);
            transport.prepareToPlay(hostBlock, hostRate);
            transport.setPosition(0.0);
            transport.start();
        }
        lastHostPull.store(0, std::memory_order_relaxed);
        currentMode.store(Mode::host, std::memory_order_relaxed);
        return true;
    }
    {
        std::lock_guard lock(transportMutex);
        transport.setPosition(0.0);
        transport.start();
    }
    startOnDevice();
    return mode() != Mode::idle;
}

void TakePlayer::poll() {
    const Mode current = mode();
    if (current == Mode::idle) {
        return;
    }
    if (transport.hasStreamFinished() || !transport.isPlaying()) {
        stop();
        return;
    }
    if (current == Mode::host && env.milliseconds() - startedAt > kHostPullWaitMs &&
        lastHostPull.load(std::memory_order_relaxed) == 0) {
        currentMode.store(Mode::idle, std::memory_order_relaxed);
        startOnDevice(); // carries on from where the transport stands
    }
}

void TakePlayer::startOnDevice() {
    if (device == nullptr) {
        std::unique_ptr<IPreviewOutput> output = env.makeOutput ? env.makeOutput() : nullptr;
        std::optional<std::string> error = std::string("no output device");
        if (output != nullptr) {
            error = output->open(guarded);
        }
        if (error.has_value()) {
            QM_LOG_WARN("TakePlayer: no output device for preview: {}", *error);
            stop();
            return;
        }
        device = std::move(output);
    }
    currentMode.store(Mode::device, std::memory_order_relaxed);
}

void TakePlayer::renderInto(juce::AudioBuffer<float>& output) noexcept {
    if (mode() != Mode::host) {
        return;
    }
    const int frames = output.getNumSamples();
    if (scratch.getNumSamples() < frames || output.getNumChannels() < 1) {
        return;
    }
    const std::uint32_t now = env.milliseconds();
    lastHostPull.store(now == 0 ? 1 : now, std::memory_order_relaxed);

    guarded.getNextAudioBlock(juce::AudioSourceChannelInfo(&scratch, 0, frames));
    if (scratch.hasBeenCleared()) { // nothing playing, or the message thread is changing the preview
        return;
    }
    if (monoSource.load(std::memory_order_relaxed) && frames > 0) {
        scratch.copyFrom(1, 0, scratch, 0, 0, frames);
    }
    for (int channel = 0; channel < output.getNumChannels(); ++channel) {
        output.addFrom(channel, 0, scratch, channel == 0 ? 0 : 1, 0, frames); // a cleared output is overwritten
    }
}

double TakePlayer::positionSeconds() {
    if (mode() == Mode::idle) {
        return 0.0;
    }
    std::lock_guard lock(transportMutex);
    return transport.getCurrentPosition();
}
