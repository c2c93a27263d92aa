#pragma once

#include "core/pipeline/AudioDescription.h"

#include <cstdint>

namespace quavermint {

// What a sink is told when its producer's format changes, and what a resampler is configured
// from. Raw PCM (kind 2) is the only kind; every filter that checks the kind refuses any other.
struct MediaFormat {
    static constexpr std::uint32_t kRawPcm = 2;

    std::uint32_t kind = kRawPcm;
    AudioDescription audio;

    friend constexpr bool operator==(const MediaFormat&, const MediaFormat&) = default;
};

} // namespace quavermint
