#pragma once

// Turns a request for system audio or chosen applications into a ready pipeline that ends in the
// given sink: the system-audio source, a resampler when the source's format is not the requested
// one, the sink. Nothing is started; the capture engine starts the pipeline.
#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"
#include "core/pipeline/MediaPipeline.h"
#include "platform/capture/SystemAudioServices.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quavermint {

struct CapturePipeline {
    std::shared_ptr<MediaPipeline> pipeline;
    AudioDescription sourceFormat; // what the tap delivers
    AudioDescription outputFormat; // what the sink receives
    bool resampling = false;
    std::vector<std::uint32_t> missingPids; // chosen applications that could not be tapped
};

// Main thread of the service. Throws PermissionError ("Audio capture permission denied") when the
// capture permission is refused, and whatever the source's config throws (FormatError, DeviceError,
// std::runtime_error with the user's text). `services` carries the sound server and what the
// system-audio source works with.
CapturePipeline buildCapturePipeline(const SystemAudioServices& services, std::shared_ptr<IMediaSink> sink,
                                     const AudioDescription& outputFormat,
                                     std::shared_ptr<std::condition_variable> condition,
                                     std::shared_ptr<std::mutex> mutex, const std::vector<std::uint32_t>& excludePids,
                                     bool levelCompensation, bool chosenMode,
                                     const std::vector<std::uint32_t>& chosenPids,
                                     const std::vector<float>& chosenGains, const std::string& aggregateTag);

} // namespace quavermint
