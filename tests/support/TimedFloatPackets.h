#pragma once

// Header-only: tests that use it link quavermint_pipeline.
#include "core/pipeline/MediaPacketSample.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quavermint::test {

inline constexpr std::int64_t kStart = 17'000'000'000'000'000; // a wall-clock time in 100-ns units
inline constexpr std::int64_t kMs = 10'000;                    // 1 ms in 100-ns units

// A packet over float samples stamped at `timestamp`; it points into `samples`, which must outlive it.
inline std::shared_ptr<MediaPacketSample> packetOf(const std::vector<float>& samples, std::int64_t timestamp)
{
    auto p = std::make_shared<MediaPacketSample>();
    p->timestamp = timestamp;
    p->data = reinterpret_cast<const std::uint8_t*>(samples.data());
    p->size = samples.size() * sizeof(float);
    return p;
}

} // namespace quavermint::test
