/*
 * Checks how the capture rate is chosen: a nonzero request wins outright, and zero means asking
 * the supplied query, with 48000 as the last resort.
 */
#include "service/engine/CaptureRate.h"

#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(CaptureRate, ARequestedRateIsKeptWithoutAskingTheDevice)
{
    bool asked = false;
    EXPECT_EQ(resolveCaptureRate(44100, [&] {
                  // The query answers 96000, unlike the request, so a result taken from it could
                  // not pass unnoticed.
                  asked = true;
                  return 96000u;
              }),
              44100u);
    EXPECT_FALSE(asked);
}

TEST(CaptureRate, AutoTakesTheDefaultOutputsRate)
{
    test::LogLineCapture log;
    EXPECT_EQ(resolveCaptureRate(0, [] { return 96000u; }), 96000u);
    EXPECT_EQ(log.count("CaptureEngine: Auto-rate resolved to 96000 Hz from default output device"), 1);
}

TEST(CaptureRate, AutoWithoutADefaultOutputFallsBackTo48000WithAWarning)
{
    test::LogLineCapture log;
    EXPECT_EQ(resolveCaptureRate(0, [] { return 0u; }), 48000u);
    // A query that answers 0 and an empty query object must end the same way, each with its own
    // warning, hence the count of two.
    EXPECT_EQ(resolveCaptureRate(0, DefaultOutputRateQuery{}), 48000u);
    EXPECT_EQ(log.count("CaptureEngine: Auto-rate query unavailable; falling back to 48000 Hz", spdlog::level::warn),
              2);
}

} // namespace
} // namespace quavermint
