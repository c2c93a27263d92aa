/*
 * Checks the protocol's records and small conversions in memory, without a socket. Messages are
 * compared with literal bytes in both directions, so a change that writer and reader share still
 * shows up. The remaining tests feed header validation, gain encoding, status names, version
 * comparison and text fields with limits and malformed values, as they could arrive from the other
 * side.
 */
#include "core/ipc/Attenuation.h"
#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/MessageHeader.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/TextField.h"
#include "core/ipc/VersionSeverity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace quavermint::ipc {
namespace {

// Every record's size and the offsets the wire format fixes are pinned by static_asserts beside the
// records; the tests here check what the compiler cannot: bytes as they travel.

TEST(ProtocolMessages, HeartbeatIsTheFixedSixteenBytes) {
    const MessageBuffer request = buildMessage(MessageType::Heartbeat);
    // Four little-endian words: the magic 0x514D4950, version 1, type 4 and payload length 0. The
    // reply type adds 0x100 to the request type, so 4 becomes 0x104.
    const std::vector<std::uint8_t> expected = {'P', 'I', 'M', 'Q', 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(request.size, 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(request.data(), request.data() + request.size), expected);
    EXPECT_EQ(replyTypeFor(MessageType::Heartbeat), 0x104u);
}

TEST(ProtocolMessages, WireSizesOfTheLargestExchanges) {
    // Each size is the 16-byte header plus the record: 220, 212 and 240 bytes. The status reply
    // thereby fills the largest payload a valid header may announce, so it cannot grow.
    EXPECT_EQ(buildMessage(MessageType::StartCapture, StartCaptureRequestPayload{}).size, 236u);
    EXPECT_EQ(buildMessage(replyTypeFor(MessageType::StartCapture), StartCaptureReplyPayload{}).size, 228u);
    EXPECT_EQ(buildMessage(replyTypeFor(MessageType::QueryStatus), StatusReplyPayload{}).size, 256u);
    EXPECT_EQ(replyTypeFor(MessageType::SetCaptureSource), 0x10Bu);
}

TEST(ProtocolMessages, RecordedStatusReplyDecodes) {
    // A QueryStatus reply as the service writes it: capturing 48 kHz stereo, peaks 0.5 and 0.25.
    std::uint8_t payload[240] = {};
    // Five little-endian words; the third, 0x80 0xBB 0 0, is 0x0000BB80 = 48000.
    const std::uint8_t head[] = {0, 0, 0, 0, 1, 0, 0, 0, 0x80, 0xBB, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(payload, head, sizeof head);
    // IEEE 754 floats in little-endian order: 0x3F000000 is 0.5 and 0x3E800000 is 0.25.
    const std::uint8_t peaks[] = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3E};
    std::memcpy(payload + 160, peaks, sizeof peaks);
    // Five bytes, so the terminator is copied along with the four letters.
    std::memcpy(payload + 172, "Live", 5);

    const auto status = readPayload<StatusReplyPayload>(payload, sizeof payload);
    EXPECT_EQ(status.state, 1u);
    EXPECT_EQ(status.sampleRate, 48000u);
    EXPECT_EQ(status.channels, 2u);
    EXPECT_EQ(status.permissionOk, 1u);
    EXPECT_FLOAT_EQ(status.peakLeft, 0.5f);
    EXPECT_FLOAT_EQ(status.peakRight, 0.25f);
    EXPECT_EQ(readTextField(status.excludedHost), "Live");
}

TEST(ProtocolMessages, ShorterPayloadReadsAsZeros) {
    StartCaptureReplyPayload full{};
    full.status = 8;
    full.actualRate = 44100;
    full.routingTools = 0x4;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&full);

    // Eight bytes cover status and actualRate. The source still holds 0x4 in routingTools, so a
    // read beyond the given length would show up as a value other than 0.
    const auto cut = readPayload<StartCaptureReplyPayload>(bytes, 8);
    EXPECT_EQ(cut.status, 8u);
    EXPECT_EQ(cut.actualRate, 44100u);
    EXPECT_EQ(cut.routingTools, 0u);

    std::uint8_t longer[240];
    std::memset(longer, 0xAB, sizeof longer);
    // The opposite case: 240 bytes for a record of one word. The first four are used and the rest
    // ignored.
    const auto stop = readPayload<StopCaptureReplyPayload>(longer, sizeof longer);
    EXPECT_EQ(stop.status, 0xABABABABu);
}

struct HeaderCase {
    const char* why;
    MessageHeader header;
    bool valid;
};

class HeaderValidation : public testing::TestWithParam<HeaderCase> {};

// Magic, version and payload length decide; the type does not, so a receiver can still take in a
// message it has no handler for.
TEST_P(HeaderValidation, AcceptsOnlyThisProtocol) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(isValidHeader(c.header), c.valid) << c.why;
}

// The huge length guards against overflow: 16 + 0xFFFFFFFF wraps to 15 in 32 bits, so a limit
// checked on such a sum would let it pass.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderValidation, testing::Values(
    HeaderCase{"empty payload", {kMagic, 1, 4, 0}, true},
    HeaderCase{"largest payload, 240", {kMagic, 1, 0x103, 240}, true},
    HeaderCase{"one byte too many, 241", {kMagic, 1, 0x103, 241}, false},
    HeaderCase{"huge length", {kMagic, 1, 1, 0xFFFFFFFFu}, false},
    HeaderCase{"byte-swapped magic", {0x50494D51, 1, 4, 0}, false},
    HeaderCase{"zeroed header", {0, 0, 0, 0}, false},
    HeaderCase{"version 0", {kMagic, 0, 4, 0}, false},
    HeaderCase{"version 2", {kMagic, 2, 4, 0}, false},
    HeaderCase{"unknown type is still a valid header", {kMagic, 1, 77, 0}, true}));

struct AttenuationCase {
    const char* why;
    float gain;
    std::uint32_t attenuation;
};

class GainEncoding : public testing::TestWithParam<AttenuationCase> {};

// The wire value is (1 - gain) * 1000, limited to 0..1000, so a zeroed field means full level and
// not silence.
TEST_P(GainEncoding, GainBecomesThousandthsOfAttenuation) {
    const AttenuationCase& c = GetParam();
    EXPECT_EQ(gainToAttenuation(c.gain), c.attenuation) << c.why;
}

// 0.3333 gives 666.7 and must become 667, where truncation would give 666. NaN compares false with
// everything and can slip through a clamp, and converting it to an integer is undefined, so it
// needs a defined result.
INSTANTIATE_TEST_SUITE_P(Cases, GainEncoding, testing::Values(
    AttenuationCase{"full level", 1.0f, 0},
    AttenuationCase{"half level", 0.5f, 500},
    AttenuationCase{"negative gain is silent", -1.0f, 1000},
    AttenuationCase{"above 1 is full level", 2.0f, 0},
    AttenuationCase{"silent", 0.0f, 1000},
    AttenuationCase{"rounds to nearest", 0.3333f, 667},
    AttenuationCase{"NaN is treated as full level", std::numeric_limits<float>::quiet_NaN(), 0}));

TEST(GainEncoding, AttenuationDecodesBackToGain) {
    EXPECT_FLOAT_EQ(attenuationToGain(0), 1.0f);
    EXPECT_FLOAT_EQ(attenuationToGain(500), 0.5f);
    EXPECT_FLOAT_EQ(attenuationToGain(1000), 0.0f);
    // Values above 1000 stop at silence; the bare formula would give 1 - 5 = -4, a loud inverted
    // signal.
    EXPECT_FLOAT_EQ(attenuationToGain(5000), 0.0f);
}

TEST(CaptureStatusNames, NamesEveryStatusAndUnknownBeyond) {
    EXPECT_STREQ(captureStatusName(CaptureStatus::Ok), "ok");
    EXPECT_STREQ(captureStatusName(1), "permission_denied");
    EXPECT_STREQ(captureStatusName(5), "not_capturing");
    EXPECT_STREQ(captureStatusName(CaptureStatus::InvalidRequest), "invalid_request");
    // A status arrives as a plain number, so values beyond the known ones need a name too.
    EXPECT_STREQ(captureStatusName(9), "unknown");
    EXPECT_STREQ(captureStatusName(0xFFFFFFFFu), "unknown");
}

// The expected values hold for an own version of 1.3.0 and must move with it. An older and a newer
// minor rank alike, as 1.2.0 and 1.4.9 show.
TEST(VersionSeverityOfAHello, MajorOverMinorOverPatch) {
    EXPECT_EQ(versionSeverity(1, 3, 0), 0u);
    EXPECT_EQ(versionSeverity(1, 3, 7), 1u);
    EXPECT_EQ(versionSeverity(1, 2, 0), 2u);
    EXPECT_EQ(versionSeverity(1, 4, 9), 2u) << "the minor outranks the patch";
    EXPECT_EQ(versionSeverity(2, 3, 0), 3u);
    EXPECT_EQ(versionSeverity(0, 0, 0), 3u) << "what a hello too short to read gives";
}

TEST(TextFields, WriterCutsAndTerminatesReaderStaysInside) {
    char field[8];
    writeTextField(field, "abcdefghij");
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(readTextField(field), "abcdefg");
    EXPECT_EQ(field[7], '\0');

    std::memset(field, 'x', sizeof field); // no terminator at all
    EXPECT_EQ(readTextField(field), "xxxxxxxx");

    writeTextField(field, "ab");
    EXPECT_EQ(field[2], '\0');
    // The field was full of 'x' before, so a zero here shows that the writer also clears behind
    // its terminator at index 2 and leaves no old text there.
    EXPECT_EQ(field[7], '\0');
}

} // namespace
} // namespace quavermint::ipc
