/*
 * Answers questions about output devices by reading sound server properties and turning failed
 * reads into plain defaults. getDefaultOutputDevice is the one query that throws; the two
 * default-output queries built on it catch that and return 0 or nullopt, while the rest take a
 * device id and settle failures themselves. No state is kept between calls, so each answer
 * reflects the server at that moment and two calls in a row can describe different default
 * devices.
 */
#include "platform/capture/OutputDeviceQueries.h"

#include "core/pipeline/Check.h"
#include "core/log/Log.h"

#include <exception>

namespace quavermint {

namespace {
constexpr std::size_t kMaxNameBytes = 255;
}

// kNoObject comes back as an ordinary result, not as an exception, so a caller that needs a real
// device has to test for it, as copyDefaultOutputDeviceUID does.
hal::ObjectId getDefaultOutputDevice(const hal::ISoundServer& server)
{
    std::uint32_t device = hal::kNoObject;
    const hal::Status status =
        server.getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), device);
    checkOSStatus(hal::code(status), "Failed to get the default audio device");
    return device;
}

std::int32_t getDefaultOutputChannelCount(const hal::ISoundServer& server)
{
    // The device query throws on a bad status, so the catch below turns that into the same 0 that
    // an unreadable layout gives. Callers see one "unknown" value and no exception.
    try {
        const hal::ObjectId device = getDefaultOutputDevice(server);
        hal::BufferLayout layout;
        const hal::Status status =
            server.getBufferLayout(device, hal::outputAddress(hal::Selector::streamConfiguration), layout);
        // A layout that reads well but holds no buffers is treated like a failed read, so the
        // warning can appear with an ok status.
        if (status != hal::Status::ok || layout.channelsPerBuffer.empty()) {
            QM_LOG_WARN("Level-comp: failed to get default-output stream config size (status={})", status);
            return 0;
        }
        return static_cast<std::int32_t>(layout.totalChannels());
    } catch (const std::exception& error) {
        QM_LOG_WARN("Level-comp: default-output channel query threw ({}); gain stays 1.0", error.what());
        return 0;
    }
}

std::optional<std::string> copyDefaultOutputDeviceUID(const hal::ISoundServer& server)
{
    try {
        const hal::ObjectId device = getDefaultOutputDevice(server);
        std::string uid;
        // The kNoObject test comes first so that the server is not asked for the UID of a device
        // that does not exist.
        if (device == hal::kNoObject
            || server.getString(device, hal::globalAddress(hal::Selector::deviceUid), uid) != hal::Status::ok) {
            return std::nullopt;
        }
        return uid;
    } catch (const std::exception& error) {
        QM_LOG_WARN("MultiCh: default-output UID query threw ({})", error.what());
        return std::nullopt;
    }
}

StereoChannels preferredStereoChannels(const hal::ISoundServer& server, hal::ObjectId device)
{
    // Channel numbers here are 1-based, so a zero on either side means no usable pair. The whole
    // pair is then dropped for (1, 2), rather than mixing one preferred channel with one default.
    hal::StereoPair pair;
    if (server.getStereoPair(device, hal::outputAddress(hal::Selector::preferredChannelsForStereo), pair)
            != hal::Status::ok
        || pair.left == 0 || pair.right == 0) {
        return {};
    }
    return {static_cast<std::int32_t>(pair.left), static_cast<std::int32_t>(pair.right)};
}

ChannelLocation locateOutputChannel(const hal::ISoundServer& server, hal::ObjectId device, std::int32_t channel)
{
    // The fallback does not promise that the channel fits the width: channel 3 gives {0, 2, 2}, an
    // index of 2 in a stream of two channels. Callers have to check the range before they index
    // with it.
    ChannelLocation location{0, channel - 1, 2};
    hal::ObjectList streams;
    if (server.getObjectList(device, hal::outputAddress(hal::Selector::streams), streams) != hal::Status::ok) {
        return location;
    }
    // Each stream covers channels start to start + width - 1. With streams (start 1, width 2) and
    // (start 3, width 4), channel 5 fails 1 <= 5 < 3, passes 3 <= 5 < 7 and yields {1, 2, 4}.
    for (std::size_t index = 0; index < streams.size(); ++index) {
        std::uint32_t start = 0;
        if (server.getUInt32(streams[index], hal::globalAddress(hal::Selector::startingChannel), start)
                != hal::Status::ok
            || start == 0) {
            // An unreadable or zero start is taken as 1, the first device channel, so a lone
            // stream without this property still resolves.
            start = 1;
        }
        hal::StreamFormat format;
        if (server.getStreamFormat(streams[index], hal::globalAddress(hal::Selector::streamFormat), format)
            != hal::Status::ok) {
            // Without a width the stream cannot be tested. It still uses up its index, so later
            // streams keep their true position in the device's list.
            continue;
        }
        const auto first = static_cast<std::int32_t>(start);
        const auto width = static_cast<std::int32_t>(format.channels);
        if (first <= channel && channel < first + width) {
            return {static_cast<std::int32_t>(index), channel - first, width};
        }
    }
    return location;
}

std::string deviceDisplayName(const hal::ISoundServer& server, hal::ObjectId device)
{
    std::string name;
    if (server.getString(device, hal::globalAddress(hal::Selector::name), name) != hal::Status::ok) {
        return {};
    }
    // The limit counts bytes, not characters, so a name in a multi-byte script keeps fewer than
    // 255 characters.
    return truncateUtf8(name, kMaxNameBytes);
}

std::int32_t outputChannelCount(const hal::ISoundServer& server, hal::ObjectId device)
{
    if (device == hal::kNoObject) {
        return 0;
    }
    hal::BufferLayout layout;
    // The same test as in getDefaultOutputChannelCount, but silent and for a device the caller
    // names.
    if (server.getBufferLayout(device, hal::outputAddress(hal::Selector::streamConfiguration), layout)
            != hal::Status::ok
        || layout.channelsPerBuffer.empty()) {
        return 0;
    }
    return static_cast<std::int32_t>(layout.totalChannels());
}

double nominalSampleRate(const hal::ISoundServer& server, hal::ObjectId device)
{
    double rate = 0.0;
    // Callers use a rate only when it is above 0, so 0.0 stands for "unknown" and keeps a failed
    // read from being set on another device.
    if (device == hal::kNoObject
        || server.getFloat64(device, hal::globalAddress(hal::Selector::nominalSampleRate), rate) != hal::Status::ok) {
        return 0.0;
    }
    return rate;
}

std::string truncateUtf8(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return text;
    }
    // text[end] is the first byte that would be cut off; it exists because the text is longer than
    // maxBytes. For "abcé" (5 bytes) and a limit of 4, text[4] is a continuation byte, so end
    // moves to 3, where the lead byte stops the loop, and "abc" remains.
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut falls before a character's lead byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

} // namespace quavermint
