#pragma once

// The questions the system-audio source asks about output devices: the default output, its width,
// UID and preferred stereo pair, where a channel lies among a device's output streams, and a
// device's name and rate. Each degrades to a default instead of failing a capture.
//
// Any thread but an IO callback; each blocks while the server answers.

#include "platform/hal/ISoundServer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quavermint {

// The system object's default output device (kNoObject when there is none). Throws DeviceError
// "Failed to get the default audio device" (with the status) when it cannot be read.
hal::ObjectId getDefaultOutputDevice(const hal::ISoundServer& server);

// The channels of the default output's output streams; 0 (with a "Level-comp:" warning) when they
// cannot be read or the device query throws.
std::int32_t getDefaultOutputChannelCount(const hal::ISoundServer& server);

// The default output's UID; nullopt when it cannot be read (a thrown device query is logged).
std::optional<std::string> copyDefaultOutputDeviceUID(const hal::ISoundServer& server);

// 1-based channel numbers.
struct StereoChannels {
    std::int32_t left = 1;
    std::int32_t right = 2;
};

// The device's preferred stereo pair (output scope); (1, 2) unless it reads with both non-zero.
StereoChannels preferredStereoChannels(const hal::ISoundServer& server, hal::ObjectId device);

// Where a 1-based device channel lies: the index of the output stream that holds it, the 0-based
// channel within that stream and the stream's width.
struct ChannelLocation {
    std::int32_t stream = 0;
    std::int32_t channel = 0;
    std::int32_t width = 2;
};

// Walks the device's output streams in order; (0, channel - 1, 2) when no stream holds it.
ChannelLocation locateOutputChannel(const hal::ISoundServer& server, hal::ObjectId device, std::int32_t channel);

// The device's name, at most 255 bytes (cut at a character boundary); empty when unreadable.
std::string deviceDisplayName(const hal::ISoundServer& server, hal::ObjectId device);

// The channels of the device's output streams; 0 for device 0 or when they cannot be read.
std::int32_t outputChannelCount(const hal::ISoundServer& server, hal::ObjectId device);

// The device's nominal rate in Hz; 0 when it cannot be read.
double nominalSampleRate(const hal::ISoundServer& server, hal::ObjectId device);

// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string truncateUtf8(const std::string& text, std::size_t maxBytes);

} // namespace quavermint
