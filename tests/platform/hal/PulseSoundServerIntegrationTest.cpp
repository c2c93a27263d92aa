#include "platform/hal/pulse/PulseSoundServer.h"
#include "support/PrivatePulseServer.h"
#include "support/TapRecorder.h"
#include "support/ToneAnalysis.h"
#include "support/TonePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace quavermint::hal::pulse {
namespace {

using namespace std::chrono_literals;

template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds deadline = 10s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(PulseSmoke, ProcessTapHearsItsPlayer)
{
    auto& pulse = test::PrivatePulseServer::shared();
    PulseOptions options;
    options.server = pulse.address();
    auto server = openPulseSoundServer(options);
    ObjectList devices;
    ASSERT_EQ(server->getObjectList(kSystemObject, globalAddress(Selector::devices), devices), Status::ok);
    EXPECT_EQ(devices.size(), 5u);
    test::TonePlayer a(pulse, test::TonePlayer::Options::sine(440));
    ObjectId process = kNoObject;
    ASSERT_TRUE(eventually([&] { return server->translatePidToProcessObject(a.pid(), process) == Status::ok && process != kNoObject; }));
    test::TapRecorder recorder(*server, {TapDescription::stereoMixdownOfProcesses({process})});
    ASSERT_TRUE(eventually([&] { auto l = test::channelOf(test::lastFrames(recorder.samples(), 2, 24000), 2, 0); return test::toneAmplitude(l, 48000, 440) > 0.48; }));
    auto left = test::channelOf(test::lastFrames(recorder.samples(), 2, 24000), 2, 0);
    EXPECT_NEAR(test::toneAmplitude(left, 48000, 440), 0.5, 0.05);
    EXPECT_NEAR(test::zeroCrossingFrequency(left, 48000), 440, 2);
    EXPECT_LT(test::worstStep(left, 48000, 440, 0.5), 1.05);
    auto all = test::channelOf(recorder.samples(), 2, 0);
    std::printf("total frames %zu cycles %llu\n", all.size(), (unsigned long long)recorder.cycles());
    // find silent runs
    size_t run = 0, runs = 0; bool started=false;
    size_t firstSig = 0; for (size_t i = 0; i < all.size(); ++i) if (std::fabs(all[i]) > 1e-6) { firstSig = i; break; }
    std::printf("first signal at %zu\n", firstSig);
    for (size_t i = 1; i < all.size(); ++i) if (std::fabs(all[i]-all[i-1]) > 0.03) std::printf("jump at %zu (%.3f -> %.3f) cycle-offset %zu\n", i, all[i-1], all[i], i % 512);
    for (size_t i = 0; i < all.size(); ++i) { if (std::fabs(all[i]) < 1e-6) { ++run; } else { if (started && run > 4) { ++runs; std::printf("gap of %zu at %zu\n", run, i); } started = true; run = 0; } }
}

} // namespace
} // namespace quavermint::hal::pulse
