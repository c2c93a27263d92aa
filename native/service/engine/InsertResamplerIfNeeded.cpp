/*
 * Compares two audio formats and, when they differ, puts a configured resampler in front of the
 * next sink. The caller feeds whichever sink comes back, so it need not know if a conversion takes
 * place.
 */
#include "service/engine/InsertResamplerIfNeeded.h"

#include "core/log/Log.h"

namespace quavermint {

bool sameAudioFormat(const MediaFormat& a, const MediaFormat& b)
{
    // Only the audio description counts; the other parts of MediaFormat are ignored.
    return a.audio.sampleRate == b.audio.sampleRate && a.audio.channels == b.audio.channels &&
           a.audio.sampleFormat == b.audio.sampleFormat && a.audio.bitsPerSample == b.audio.bitsPerSample;
}

std::shared_ptr<IMediaSink> insertResamplerIfNeeded(const MediaFormat& input, const MediaFormat& output,
                                                    std::shared_ptr<IMediaSink> next,
                                                    std::shared_ptr<ResamplerTransform>& resamplerOut,
                                                    const std::string& label)
{
    if (sameAudioFormat(input, output)) {
        QM_LOG_INFO("{}: {}Hz {}ch matches the mix format, no conversion", label, input.audio.sampleRate,
                    input.audio.channels);
        // resamplerOut is left untouched on this path, so a caller that tests it must pass it in
        // empty.
        return next;
    }
    QM_LOG_INFO("{}: converting {}Hz {}ch -> {}Hz {}ch", label, input.audio.sampleRate, input.audio.channels,
                output.audio.sampleRate, output.audio.channels);
    auto resampler = std::make_shared<ResamplerTransform>(std::move(next));
    resampler->configure(input, output);
    resampler->reanchorOnDrift = true;
    // The same object goes out twice: here as the concrete type, and below as the sink to write
    // to.
    resamplerOut = resampler;
    return resampler;
}

} // namespace quavermint
