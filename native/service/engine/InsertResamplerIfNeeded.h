#pragma once

#include "core/dsp/ResamplerTransform.h"
#include "core/pipeline/IMediaSink.h"
#include "core/pipeline/MediaFormat.h"

#include <memory>
#include <string>

namespace quavermint {

// Two formats the pipeline builders treat as the same: equal rate, channels, sample format and
// bits per sample (the derived sizes and the kind do not count).
bool sameAudioFormat(const MediaFormat& a, const MediaFormat& b);

// The head a producer of `input` must feed so that `next` receives `output`: `next` itself when the
// formats are the same (resamplerOut stays empty), otherwise a new ResamplerTransform feeding
// `next`, configured from `input` to `output` with reanchorOnDrift on, also stored in resamplerOut.
// `label` names the branch in the log. Builders' thread; throws what ResamplerTransform::configure
// throws.
std::shared_ptr<IMediaSink> insertResamplerIfNeeded(const MediaFormat& input, const MediaFormat& output,
                                                    std::shared_ptr<IMediaSink> next,
                                                    std::shared_ptr<ResamplerTransform>& resamplerOut,
                                                    const std::string& label);

} // namespace quavermint
