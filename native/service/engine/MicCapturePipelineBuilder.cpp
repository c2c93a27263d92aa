/*
 * Builds the two capture graphs that contain a microphone and hands back their parts with the
 * formats found on the way. Each graph is wired from the sink backwards, because a stage needs its
 * successor when it is made, while resamplers can be configured only after config() has reported a
 * device format. Sources are therefore created on a provisional sink and redirected with setSink
 * once their chain exists. The stages are then registered with a MediaPipeline from source to
 * sink.
 */
#include "service/engine/MicCapturePipelineBuilder.h"

#include "service/engine/CapturePermissionCheck.h"
#include "service/engine/InsertResamplerIfNeeded.h"
#include "service/engine/SystemAudioOptions.h"
#include "core/dsp/ResamplerTransform.h"
#include "core/log/Log.h"
#include "core/pipeline/QuavermintError.h"
#include "platform/capture/SystemAudioSourceCoreTaps.h"

#include <utility>

namespace quavermint {
namespace {

// Mixer input ids. The same ids are used for the input list, the gains and the master choice, so
// they must stay distinct.
constexpr int kSystemInput = 0;
constexpr int kMicrophoneInput = 1;
constexpr double kCrossfadeMs = 5.0;

// Both microphone pipelines mix and cancel in float; checked before any device is opened.
void requireFloat32(const AudioDescription& format)
{
    if (format.sampleFormat != SampleFormat::Float || format.bitsPerSample != 32) {
        throw FormatError("Microphone pipelines mix in 32-bit float; the requested output format is not float32");
    }
}

MediaFormat rawPcm(const AudioDescription& audio) { return MediaFormat{MediaFormat::kRawPcm, audio}; }

// The resampler every microphone goes through, even when its format is already the requested one:
// it re-stamps the microphone's packets on a steady frame count.
std::shared_ptr<ResamplerTransform> microphoneResampler(const AudioDescription& microphoneFormat,
                                                        const AudioDescription& outputFormat,
                                                        std::shared_ptr<IMediaSink> next)
{
    // Logged even when both sides are equal, as in 48000Hz 2ch -> 48000Hz 2ch, because the
    // resampler is inserted then too.
    QM_LOG_INFO("{}: {}Hz {}ch -> {}Hz {}ch", "mic", microphoneFormat.sampleRate, microphoneFormat.channels,
                outputFormat.sampleRate, outputFormat.channels);
    auto resampler = std::make_shared<ResamplerTransform>(std::move(next));
    resampler->configure(rawPcm(microphoneFormat), rawPcm(outputFormat));
    resampler->reanchorOnDrift = true;
    return resampler;
}

const char* resampledSuffix(bool resampled) { return resampled ? " (resampled)" : ""; }

} // namespace

MicCapturePipeline buildMicCapturePipeline(const SystemAudioServices& services, std::shared_ptr<IMediaSink> sink,
                                           const AudioDescription& outputFormat, const std::string& inputUid,
                                           std::shared_ptr<std::condition_variable> condition,
                                           std::shared_ptr<std::mutex> mutex)
{
    requireFloat32(outputFormat);

    MicCapturePipeline result;
    // continueWithoutMic stays off: losing the device ends the capture (error 514).
    result.microphone = std::make_shared<MicrophoneSourceCoreAudio>(*services.server, sink);
    // Opens the way for the resampler: its input format is known only from what config() returns
    // for this UID.
    result.microphoneFormat = result.microphone->config(inputUid);

    auto resampler = microphoneResampler(result.microphoneFormat, outputFormat, sink);
    // Replaces the provisional sink given at construction; without it the microphone would bypass
    // the resampler.
    result.microphone->setSink(resampler);
    result.outputFormat = outputFormat;
    // Informational only. False means equal formats, not that the resampler is absent.
    result.resampling = !sameAudioFormat(rawPcm(result.microphoneFormat), rawPcm(outputFormat));

    result.pipeline = std::make_shared<MediaPipeline>(std::move(condition), std::move(mutex));
    result.pipeline->addFilter(result.microphone);
    result.pipeline->addFilter(resampler);
    result.pipeline->addFilter(sink);
    return result;
}

// System audio runs through an optional resampler into the echo canceller's reference, while the
// microphone runs through clock follower, resampler and echo canceller into the mixer. The mixer
// joins both branches and feeds the sink.
CombinedCapturePipeline buildCombinedCapturePipeline(
    const SystemAudioServices& services, std::shared_ptr<IMediaSink> sink, const AudioDescription& outputFormat,
    const std::string& inputUid, std::shared_ptr<std::condition_variable> condition,
    std::shared_ptr<std::mutex> mutex, float systemGain, float microphoneGain,
    const std::vector<std::uint32_t>& excludePids, bool levelCompensation, bool chosenMode,
    const std::vector<std::uint32_t>& chosenPids, const std::vector<float>& chosenGains)
{
    requireFloat32(outputFormat);
    // Checked before any stage is created, so a refusal leaves nothing to undo.
    requireCapturePermission(services, "System audio capture permission denied");

    CombinedCapturePipeline result;
    result.outputFormat = outputFormat;
    result.mixer = std::make_shared<TimeAlignedMixerTransform>(sink, std::vector<int>{kSystemInput, kMicrophoneInput},
                                                               outputFormat);
    result.mixer->setInputGain(kSystemInput, systemGain);
    result.mixer->setInputGain(kMicrophoneInput, microphoneGain);
    // System audio is the master input, and its offset from masterOffset() also serves as the
    // clock the microphone branch follows.
    result.mixer->setMasterInput(kSystemInput);
    result.mixer->setCrossfadeMs(kCrossfadeMs);

    auto systemSource = std::make_shared<SystemAudioSourceCoreTaps>(result.mixer, services);
    // The options must be set before config(), and the missing PIDs are read after it, once the
    // source has dealt with the selection.
    applySystemAudioOptions(*systemSource, excludePids, levelCompensation, chosenMode, chosenPids, chosenGains);
    result.systemFormat = systemSource->config();
    result.missingPids = toProtocolPids(systemSource->missingPids());

    // The canceller sends microphone audio on to the mixer; the reference is where it receives the
    // system audio to cancel.
    result.echoCanceller = std::make_shared<EchoCancellerTransform>(result.mixer, outputFormat);
    auto reference = result.echoCanceller->createReference(result.mixer);

    // Stays null when the system format already equals the output format; the source then feeds
    // the reference directly. That null decides both systemResampled and the filter list below.
    std::shared_ptr<ResamplerTransform> systemResampler;
    systemSource->setSink(
        insertResamplerIfNeeded(rawPcm(result.systemFormat), rawPcm(outputFormat), reference, systemResampler,
                                "system audio"));
    result.systemResampled = systemResampler != nullptr;

    result.microphone = std::make_shared<MicrophoneSourceCoreAudio>(*services.server, sink);
    result.microphoneFormat = result.microphone->config(inputUid);
    // The take goes on with system audio while the microphone is gone; it resumes when it returns.
    result.microphone->continueWithoutMic = true;
    // The resampler feeds the canceller and is itself fed by the clock follower, which therefore
    // works in the microphone's own format, ahead of any rate change.
    auto micResampler = microphoneResampler(result.microphoneFormat, outputFormat, result.echoCanceller);
    result.clockFollower = std::make_shared<ClockFollowerTransform>(micResampler, result.microphoneFormat);
    // Weak: the clock function must never keep the mixer alive.
    std::weak_ptr<TimeAlignedMixerTransform> mixer = result.mixer;
    result.clockFollower->setReferenceClock([mixer]() -> long long {
        const auto alive = mixer.lock();
        // Once the mixer is gone the clock reads 0, so a late call by the follower stays harmless
        // to memory.
        return alive ? alive->masterOffset() : 0;
    });
    result.microphone->setSink(result.clockFollower);
    result.microphoneResampled = !sameAudioFormat(rawPcm(result.microphoneFormat), rawPcm(outputFormat));

    // Registered in data-flow order, system branch first, then the microphone branch, then the
    // shared mixer and sink. The reference is not registered; it is reached through the system
    // branch's sink.
    result.pipeline = std::make_shared<MediaPipeline>(std::move(condition), std::move(mutex));
    result.pipeline->addFilter(systemSource);
    if (systemResampler) {
        result.pipeline->addFilter(systemResampler);
    }
    result.pipeline->addFilter(result.microphone);
    result.pipeline->addFilter(result.clockFollower);
    result.pipeline->addFilter(micResampler);
    result.pipeline->addFilter(result.echoCanceller);
    result.pipeline->addFilter(result.mixer);
    result.pipeline->addFilter(sink);

    QM_LOG_INFO("Combined capture: system {}Hz {}ch{} + mic {}Hz {}ch{} -> {}Hz {}ch", result.systemFormat.sampleRate,
                result.systemFormat.channels, resampledSuffix(result.systemResampled),
                result.microphoneFormat.sampleRate, result.microphoneFormat.channels,
                resampledSuffix(result.microphoneResampled), outputFormat.sampleRate, outputFormat.channels);
    return result;
}

} // namespace quavermint
