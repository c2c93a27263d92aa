// The permission probe's tools on a simulated sound server: the system-mix measurement's outcome
// as the evidence reads it, and a service with no sound server yet.
#include "service/engine/AuthorizerProbeTools.h"

#include "platform/hal/SoundServerUnavailable.h"
#include "support/CaseName.h"
#include "support/SimWorldBuilder.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

// Waits that move the world's clock on, so a measurement costs no real time.
AudioCaptureAuthorizer::Options waitsOn(hal::sim::SimWorld& world, std::chrono::nanoseconds& waited)
{
    // The lambdas hold references to the world and to waited, so both must outlive the tools that
    // get these options; the tests declare them before the tools.
    AudioCaptureAuthorizer::Options options;
    options.pid = 4242;
    // This clock starts at 0 and moves only when sleepFor is called.
    options.now = [&waited] { return std::chrono::steady_clock::time_point(waited); };
    options.sleepFor = [&world, &waited](std::chrono::milliseconds duration) {
        // Both clocks move by the same amount: waited is what the measurement reads as time, and
        // the world is what plays and records during it.
        waited += duration;
        world.advance(duration);
    };
    return options;
}

struct MeasureCase {
    const char* why;
    bool captureAllowed;
    int result;
};

class SystemMixMeasurement : public testing::TestWithParam<MeasureCase> {};

TEST_P(SystemMixMeasurement, ReadsAsTheEvidenceExpects)
{
    const MeasureCase& c = GetParam();
    // The cases differ only in whether capture is allowed. The output device is there in both, so
    // the tone can play and silence has a meaning.
    std::shared_ptr<hal::sim::SimWorld> world =
        test::SimWorldBuilder().output("Speakers", "sim.speakers").captureAllowed(c.captureAllowed).build();
    std::chrono::nanoseconds waited{0};
    AuthorizerProbeTools tools([world] { return world; }, waitsOn(*world, waited));
    EXPECT_EQ(tools.measureSystemMixPermission(1.0, {}), c.result) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemMixMeasurement,
                         testing::Values(MeasureCase{"the tap hears the tone", true, PermissionProbeTools::kGranted},
                                         MeasureCase{"the tap hears silence while the tone plays", false,
                                                     PermissionProbeTools::kDenied}),
                         test::caseName<MeasureCase>);

TEST(AuthorizerProbeTools, ThePlayedToneIsCountedUntilStopped)
{
    std::shared_ptr<hal::sim::SimWorld> world = test::SimWorldBuilder().output("Speakers", "sim.speakers").build();
    std::chrono::nanoseconds waited{0};
    AuthorizerProbeTools tools([world] { return world; }, waitsOn(*world, waited));
    ASSERT_TRUE(tools.startProbeTone(1.0));
    // Moves the world alone while waited stays at 0, so the seconds played must follow the
    // simulated output and not the options' clock.
    world->advance(std::chrono::milliseconds(500));
    EXPECT_NEAR(tools.probeToneSecondsPlayed(), 0.5, 0.05);
    tools.stopProbeTone();
    // After the stop the count is back at 0 and the output queue is gone from the world.
    EXPECT_EQ(tools.probeToneSecondsPlayed(), 0.0);
    EXPECT_EQ(world->liveOutputQueues(), 0u);
}

TEST(AuthorizerProbeTools, WithoutASoundServerNoToneStartsAndTheMeasurementIsUndecided)
{
    int asked = 0;
    AuthorizerProbeTools tools([&asked]() -> std::shared_ptr<hal::ISoundServer> {
        // Counted before the throw, so failed requests are included. Four calls on the tools
        // follow, and four requests are expected.
        ++asked;
        throw hal::SoundServerUnavailable("no server");
    });
    EXPECT_FALSE(tools.startProbeTone(1.0));
    EXPECT_EQ(tools.probeToneSecondsPlayed(), 0.0);
    // With no tone started and no server to ask, this must return without letting the exception
    // out.
    tools.stopProbeTone();
    const int result = tools.measureSystemMixPermission(1.0, {});
    EXPECT_NE(result, PermissionProbeTools::kGranted);
    EXPECT_NE(result, PermissionProbeTools::kDenied);
    EXPECT_EQ(asked, 4) << "asked again each time: the sound server may come up later";
}

} // namespace
} // namespace quavermint
