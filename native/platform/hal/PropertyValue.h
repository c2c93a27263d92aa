#pragma once

#include "platform/hal/ObjectId.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quavermint::hal {

enum class SampleType : std::uint32_t {
    floatingPoint = 0,
    signedInteger = 1,
    unsignedInteger = 2,
};

// The format of a stream, a tap or a client: always interleaved frames here.
struct StreamFormat {
    double sampleRate = 0.0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerChannel = 32;
    SampleType sampleType = SampleType::floatingPoint;

    constexpr std::uint32_t bytesPerFrame() const noexcept { return channels * bitsPerChannel / 8; }
    constexpr bool isFloat32() const noexcept
    {
        return sampleType == SampleType::floatingPoint && bitsPerChannel == 32;
    }
    friend constexpr bool operator==(const StreamFormat&, const StreamFormat&) = default;

    static constexpr StreamFormat float32(double rate, std::uint32_t channelCount) noexcept
    {
        return StreamFormat{rate, channelCount, 32, SampleType::floatingPoint};
    }
};

// A device's stream configuration in one scope: the channel count of each of its buffers.
struct BufferLayout {
    std::vector<std::uint32_t> channelsPerBuffer;

    std::uint32_t totalChannels() const noexcept
    {
        std::uint32_t sum = 0;
        for (std::uint32_t channels : channelsPerBuffer) {
            sum += channels;
        }
        return sum;
    }
    friend bool operator==(const BufferLayout&, const BufferLayout&) = default;
};

// The device's preferred stereo pair, 1-based channel numbers.
struct StereoPair {
    std::uint32_t left = 1;
    std::uint32_t right = 2;
    friend constexpr bool operator==(const StereoPair&, const StereoPair&) = default;
};

using ObjectList = std::vector<ObjectId>;

// One property value. The alternative held is the property's type (see Selector); reading it as
// another type answers Status::badPropertySize.
using PropertyValue = std::variant<std::monostate, std::uint32_t, std::int32_t, double, std::string, ObjectList,
                                   BufferLayout, StereoPair, StreamFormat>;

} // namespace quavermint::hal
