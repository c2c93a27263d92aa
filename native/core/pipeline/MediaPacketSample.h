#pragma once

#include <cstdint>

namespace quavermint {

// One packet of audio, always handled through a std::shared_ptr and passed by const reference.
//
// The bytes behind `data` belong to the producer (its render or conversion buffer) and stay valid
// only until `IMediaSink::push` returns: a filter that keeps audio copies it. The shared pointer
// keeps only this record alive.
struct MediaPacketSample {
    // Wall-clock time of the first frame in 100-ns units since the Unix epoch, with the capture
    // device's latency already subtracted. Below 1 means "unstamped".
    std::int64_t timestamp = 0;
    // Interleaved frames in the format the sink was last told.
    const std::uint8_t* data = nullptr;
    // Byte count; a whole number of frames.
    std::uint64_t size = 0;
};

} // namespace quavermint
