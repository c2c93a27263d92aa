/*
 * Builds the capture chain around the caller's sink. The permission gate runs first, then the
 * source is created and configured, and the format it reports decides whether a resampler goes
 * between it and the sink. The filters then join one pipeline, which is returned with both formats
 * and the pids that could not be tapped.
 */
#include "service/engine/CapturePipelineBuilder.h"

#include "service/engine/CapturePermissionCheck.h"
#include "service/engine/InsertResamplerIfNeeded.h"
#include "service/engine/SystemAudioOptions.h"
#include "core/dsp/ResamplerTransform.h"
#include "core/log/Log.h"
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include <utility>

namespace quavermint {

CapturePipeline buildCapturePipeline(const SystemAudioServices& services, std::shared_ptr<IMediaSink> sink,
                                     const AudioDescription& outputFormat,
                                     std::shared_ptr<std::condition_variable> condition,
                                     std::shared_ptr<std::mutex> mutex, const std::vector<std::uint32_t>& excludePids,
                                     bool levelCompensation, bool chosenMode,
                                     const std::vector<std::uint32_t>& chosenPids,
                                     const std::vector<float>& chosenGains, const std::string& aggregateTag)
{
    requireCapturePermission(services, "Audio capture permission denied");
    QM_LOG_INFO("Audio capture permission granted");

    auto source = std::make_shared<SystemAudioSourceCoreTaps>(sink, services);
    applySystemAudioOptions(*source, excludePids, levelCompensation, chosenMode, chosenPids, chosenGains);
    if (!aggregateTag.empty()) {
        source->setAggregateTag(aggregateTag);
    }

    CapturePipeline result;
    // Read after the options and the tag are set; the choice below compares this format, not an
    // assumed one, with the request.
    result.sourceFormat = source->config();
    QM_LOG_INFO("Capture format: {}Hz {}ch {}bit", result.sourceFormat.sampleRate, result.sourceFormat.channels,
                result.sourceFormat.bitsPerSample);

    std::shared_ptr<ResamplerTransform> resampler;
    const MediaFormat delivered{MediaFormat::kRawPcm, result.sourceFormat};
    const MediaFormat requested{MediaFormat::kRawPcm, outputFormat};
    if (sameAudioFormat(delivered, requested)) {
        result.outputFormat = result.sourceFormat;
    } else {
        // A difference in channels or sample type alone also lands here, so the two rates logged
        // can be equal.
        QM_LOG_INFO("Resampling: {}Hz → {}Hz", result.sourceFormat.sampleRate, outputFormat.sampleRate);
        resampler = std::make_shared<ResamplerTransform>(sink);
        resampler->configure(delivered, requested);
        // The source was constructed on the sink itself; without this redirect its audio would
        // bypass the resampler and arrive unconverted.
        source->setSink(resampler);
        result.outputFormat = outputFormat;
        result.resampling = true;
    }

    result.pipeline = std::make_shared<MediaPipeline>(std::move(condition), std::move(mutex));
    // Added in the order the audio flows: source, resampler if there is one, sink.
    result.pipeline->addFilter(source);
    if (resampler) {
        result.pipeline->addFilter(resampler);
    }
    result.pipeline->addFilter(sink);
    result.missingPids = toProtocolPids(source->missingPids());
    return result;
}

} // namespace quavermint
