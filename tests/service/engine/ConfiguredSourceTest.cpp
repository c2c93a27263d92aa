/*
 * Checks how a capture source payload becomes a ConfiguredSource: the mode selects system, chosen
 * or input, and pids and gains are read only in chosen mode. Each table row is turned into a
 * payload by payloadOf, converted and compared as a whole with the expected value.
 */
#include "service/engine/ConfiguredSource.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quavermint {
namespace {

struct Entry {
    std::uint32_t pid;
    std::uint32_t attenuation;
};

struct SourceCase {
    const char* why;
    std::uint32_t mode;
    std::uint32_t count;
    std::vector<Entry> entries;
    ConfiguredSource expected;
};

ipc::SetCaptureSourcePayload payloadOf(const SourceCase& c)
{
    ipc::SetCaptureSourcePayload payload{};
    payload.mode = c.mode;
    // The count is copied as given and may disagree with the number of entries, which lets a row
    // claim 1000 entries.
    payload.count = c.count;
    // Stops at kMaxPids so that a long row cannot write past the payload's fixed arrays.
    for (std::size_t i = 0; i < c.entries.size() && i < ipc::kMaxPids; ++i) {
        payload.pids[i] = c.entries[i].pid;
        payload.attenuations[i] = c.entries[i].attenuation;
    }
    payload.changed = 1;
    return payload;
}

std::vector<Entry> sixteenPlusOne()
{
    std::vector<Entry> entries;
    for (std::uint32_t i = 1; i <= 16; ++i) {
        entries.push_back({100 + i, 0});
    }
    return entries;
}

// The result expected for the oversized count: pids 101 to 116 in order, each at full gain because
// its attenuation is 0.
ConfiguredSource sixteenApps()
{
    ConfiguredSource source{true, false, {}, {}};
    for (std::uint32_t i = 1; i <= 16; ++i) {
        source.pids.push_back(100 + i);
        source.gains[100 + i] = 1.0f;
    }
    return source;
}

class ConfiguredSourceFrom : public testing::TestWithParam<SourceCase> {};

TEST_P(ConfiguredSourceFrom, StoresPidsInOrderAndGainsFromAttenuation)
{
    const SourceCase& c = GetParam();
    EXPECT_EQ(configuredSourceFrom(payloadOf(c)), c.expected) << c.why;
}

// Attenuation is in thousandths taken off full gain: 250 gives 1 - 0.25 = 0.75, and 5000 is held
// at 0 instead of going negative. For the duplicate pid 7 both list entries stay, but the gains
// are keyed by pid, so the later 500 replaces 1.0 with 0.5. Mode 7 falls back to system audio and
// drops its pid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfiguredSourceFrom,
    testing::Values(
        SourceCase{"system audio", 0, 0, {}, {false, false, {}, {}}},
        SourceCase{"input device", 2, 0, {}, {false, true, {}, {}}},
        SourceCase{"pids outside chosen mode are ignored", 2, 1, {{4321, 0}}, {false, true, {}, {}}},
        SourceCase{"zero pids skipped, attenuation 250 is gain 0.75", 1, 2, {{0, 0}, {4321, 250}},
                   {true, false, {4321}, {{4321, 0.75f}}}},
        SourceCase{"attenuation above 1000 is silence", 1, 1, {{4321, 5000}}, {true, false, {4321}, {{4321, 0.0f}}}},
        SourceCase{"a later duplicate overwrites the gain", 1, 2, {{7, 0}, {7, 500}},
                   {true, false, {7, 7}, {{7, 0.5f}}}},
        SourceCase{"order is kept", 1, 3, {{30, 0}, {10, 0}, {20, 0}},
                   {true, false, {30, 10, 20}, {{10, 1.0f}, {20, 1.0f}, {30, 1.0f}}}},
        SourceCase{"a count beyond 16 reads 16 entries", 1, 1000, sixteenPlusOne(), sixteenApps()},
        SourceCase{"chosen with nothing resolved", 1, 0, {}, {true, false, {}, {}}},
        SourceCase{"an unknown mode is system audio", 7, 1, {{4321, 0}}, {false, false, {}, {}}}),
    test::caseName<SourceCase>);

TEST(ConfiguredSource, NamesTheMode)
{
    // The two flags alone decide the name here, as the pids and gains are empty in all three
    // calls.
    EXPECT_STREQ(configuredSourceName({false, false, {}, {}}), "system");
    EXPECT_STREQ(configuredSourceName({true, false, {}, {}}), "chosen");
    EXPECT_STREQ(configuredSourceName({false, true, {}, {}}), "input");
}

} // namespace
} // namespace quavermint
