#pragma once

// Pipelines with the input device: the input device alone, and applications or the system mix
// mixed with the input device (echo canceller, clock follower, time-aligned mixer).
#include "core/dsp/ClockFollowerTransform.h"
#include "core/dsp/EchoCancellerTransform.h"
#include "core/dsp/TimeAlignedMixerTransform.h"
#include "core/pipeline/AudioDescription.h"
#include "core/pipeline/IMediaSink.h"
#include "core/pipeline/MediaPipeline.h"
#include "platform/capture/MicrophoneSourceCoreAudio.h"
#include "platform/capture/SystemAudioServices.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quavermint {

struct MicCapturePipeline {
    std::shared_ptr<MediaPipeline> pipeline;
    std::shared_ptr<MicrophoneSourceCoreAudio> microphone;
    AudioDescription microphoneFormat;
    AudioDescription outputFormat;
    bool resampling = false; // microphone format differs from the output format
};

struct CombinedCapturePipeline {
    std::shared_ptr<MediaPipeline> pipeline;
    std::shared_ptr<MicrophoneSourceCoreAudio> microphone;
    std::shared_ptr<TimeAlignedMixerTransform> mixer;
    AudioDescription systemFormat;
    AudioDescription microphoneFormat;
    AudioDescription outputFormat;
    std::shared_ptr<ClockFollowerTransform> clockFollower;
    std::shared_ptr<EchoCancellerTransform> echoCanceller;
    bool microphoneResampled = false;
    bool systemResampled = false;
    std::vector<std::uint32_t> missingPids;
};

// Main thread of the service. Throws FormatError when the output format is not 32-bit float
// (before any device is opened) and what the microphone's config throws (PermissionError when
// microphone access is refused, DeviceError). The microphone holds `*services.server` by
// reference: the caller keeps the sound server alive until the pipeline is stopped and released.
MicCapturePipeline buildMicCapturePipeline(const SystemAudioServices& services, std::shared_ptr<IMediaSink> sink,
                                           const AudioDescription& outputFormat, const std::string& inputUid,
                                           std::shared_ptr<std::condition_variable> condition,
                                           std::shared_ptr<std::mutex> mutex);

// As above, and PermissionError ("System audio capture permission denied") when the capture
// permission is refused, and what the system-audio source's config throws.
CombinedCapturePipeline buildCombinedCapturePipeline(
    const SystemAudioServices& services, std::shared_ptr<IMediaSink> sink, const AudioDescription& outputFormat,
    const std::string& inputUid, std::shared_ptr<std::condition_variable> condition,
    std::shared_ptr<std::mutex> mutex, float systemGain, float microphoneGain,
    const std::vector<std::uint32_t>& excludePids, bool levelCompensation, bool chosenMode,
    const std::vector<std::uint32_t>& chosenPids, const std::vector<float>& chosenGains);

} // namespace quavermint
