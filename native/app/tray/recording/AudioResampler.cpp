/*
 * Wraps a libsoxr converter behind init, process and flush. init stores the format and creates a
 * converter only when the rates differ; process then feeds blocks through it, or copies them when
 * there is none. At the end of a stream flush is called repeatedly to drain the converter, which
 * is then cleared for the next one.
 */
#include "app/tray/recording/AudioResampler.h"

#include "core/log/Log.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quavermint {

struct AudioResampler::Impl {
    ~Impl() { dispose(); }

    void dispose()
    {
        if (converter != nullptr) {
            soxr_delete(converter);
            // init and the destructor both come through here, so the pointer is cleared to keep it
            // from being deleted twice.
            converter = nullptr;
        }
    }

    soxr_t converter = nullptr; // absent while no conversion is set up
    std::uint32_t sourceRate = 0;
    std::uint32_t destinationRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerFrame = 0; // channels x 4
};

AudioResampler::AudioResampler() : impl(std::make_unique<Impl>()) {}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
AudioResampler::~AudioResampler() = default;

bool AudioResampler::init(std::uint32_t sourceRate, std::uint32_t destinationRate, std::uint32_t channels)
{
    impl->dispose();
    impl->sourceRate = sourceRate;
    impl->destinationRate = destinationRate;
    impl->channels = channels;
    impl->bytesPerFrame = channels * static_cast<std::uint32_t>(sizeof(float));
    // Tested before the zero checks, so equal rates succeed whatever the channel count is.
    if (sourceRate == destinationRate) {
        return true;
    }
    if (sourceRate == 0 || destinationRate == 0 || channels == 0) {
        QM_LOG_ERROR("AudioResampler: cannot convert {} Hz to {} Hz with {} channel(s)", sourceRate, destinationRate,
                     channels);
        return false;
    }
    // Interleaved float on both sides, matching the buffers process and flush pass in; the runtime
    // spec below asks for one thread.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    impl->converter = soxr_create(sourceRate, destinationRate, channels, &error, &io, &quality, &runtime);
    if (error != nullptr || impl->converter == nullptr) {
        QM_LOG_ERROR("AudioResampler: could not create the converter {} Hz -> {} Hz: {}", sourceRate,
                     destinationRate, error != nullptr ? error : "unknown error");
        impl->dispose();
        return false;
    }
    return true;
}

std::uint32_t AudioResampler::outputFramesFor(std::uint32_t inputFrames) const
{
    if (impl->sourceRate == impl->destinationRate || impl->sourceRate == 0) {
        return inputFrames;
    }
    // Worked in double because the product can pass 32 bits, as 48000 x 100000 does. For 512
    // frames from 44100 to 48000 Hz the quotient is about 557.3, so the result is 558 + 1 = 559.
    const double frames = std::ceil(static_cast<double>(impl->destinationRate) * static_cast<double>(inputFrames)
                                    / static_cast<double>(impl->sourceRate));
    return static_cast<std::uint32_t>(frames) + 1;
}

std::uint32_t AudioResampler::process(const float* input, std::uint32_t inputFrames, float* output,
                                      std::uint32_t outputCapacity)
{
    if (impl->sourceRate == impl->destinationRate || impl->converter == nullptr) {
        const std::uint32_t frames = std::min(inputFrames, outputCapacity);
        if (frames > 0) {
            // memmove allows input and output to overlap, so a caller may convert in place here.
            std::memmove(output, input, static_cast<std::size_t>(frames) * impl->bytesPerFrame);
        }
        return frames;
    }
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const soxr_error_t error = soxr_process(impl->converter, input, inputFrames, &consumed, output,
                                            outputCapacity, &produced);
    if (error != nullptr) {
        QM_LOG_ERROR("AudioResampler: conversion failed: {}", error);
        return 0;
    }
    return static_cast<std::uint32_t>(produced);
}

std::uint32_t AudioResampler::flush(float* output, std::uint32_t outputCapacity)
{
    if (impl->converter == nullptr) {
        return 0;
    }
    std::size_t produced = 0;
    // No input: libsoxr takes it as the end of the stream and drains its filter.
    const soxr_error_t error = soxr_process(impl->converter, nullptr, 0, nullptr, output, outputCapacity, &produced);
    if (error != nullptr) {
        QM_LOG_ERROR("AudioResampler: flushing the converter failed: {}", error);
        return 0;
    }
    // Zero frames is read as fully drained, so call with a capacity above 0: with no room the
    // result would also be 0 and the tail would be dropped.
    if (produced == 0) {
        soxr_clear(impl->converter); // the next input starts a new stream
    }
    return static_cast<std::uint32_t>(produced);
}

bool AudioResampler::isInitialized() const
{
    // False in pass-through and also after a failed init. needsResampling tells them apart, since
    // a failed init leaves two different rates stored.
    return impl->converter != nullptr;
}

bool AudioResampler::needsResampling() const
{
    return impl->sourceRate != impl->destinationRate;
}

} // namespace quavermint
