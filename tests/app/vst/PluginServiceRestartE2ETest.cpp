// The capture plug-in in our VST3 host, playing the capture into its track (Live-to-track), beside
// the real capture service on a private PulseAudio server where paplay plays a tone. The service is
// killed in the middle and a fresh one started, or paused for five seconds: the track carries the
// tone again within 3 s, without the host doing anything.
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "service/RunningServiceProbe.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PlayingTone.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHz = 1000.0;
constexpr std::uint32_t kRate = 48000;
constexpr double kTrackSeconds = 40.0; // longer than any case needs: the host is ended when it has enough

std::vector<float> readFloats(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PluginServiceRestart : public testing::Test {
protected:
    void SetUp() override
    {
        environment = pulse.clientEnvironment();
        environment.emplace_back("QUAVERMINT_AUDIO_BACKEND", "pulse");
        startService();
        std::filesystem::create_directories(appSupport());
        std::ofstream(appSupport() / ".vst-auto-output").flush();
        std::ofstream(appSupport() / ".vst-capture-mode") << "route";
    }

    void TearDown() override
    {
        for (auto* child : {host.get(), service.get()}) {
            if (child != nullptr && child->running()) {
                child->signal(SIGCONT);
                child->signal(SIGKILL);
                child->waitExit();
            }
        }
    }

    std::filesystem::path appSupport() const { return sandbox.home / "Library" / "Application Support" / "Quavermint"; }

    void startService()
    {
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QM_DAEMON_BINARY, environment));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }))
            << "the service listens on its control socket";
    }

    // The host plays one instance into its track; the tone has filled a second of it.
    void streamUntilTheToneArrives()
    {
        ChildProcess::Options options = sandbox.programOptions(QM_VST3_TEST_HOST, environment);
        options.args = {QM_VST3_TEST_HOST, "stream", QM_INSTRUMENT_BUNDLE, "instrument", std::to_string(kRate),
                        std::to_string(kTrackSeconds), track.string()};
        options.unsetEnv.insert(options.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        host = std::make_unique<ChildProcess>(std::move(options));
        ASSERT_TRUE(eventually([&] {
            const std::vector<float> recorded = readFloats(track);
            return recorded.size() / 2 >= toneOnsetFrame(recorded, 2, kRate, kToneHz, 0.2) + kRate;
        }, 60s)) << "the tone reached the track\n" << pluginLog();
    }

    // Frames in the track so far, once at least `frames` are there.
    std::size_t waitForFrames(std::size_t frames)
    {
        std::size_t have = 0;
        EXPECT_TRUE(eventually([&] {
            have = readFloats(track).size() / 2;
            return have >= frames;
        }, 60s)) << "the track has " << have << " of " << frames << " frames";
        return have;
    }

    // The track carries the tone again within `seconds` of `from` (a frame of the track).
    // `whileStreaming` looks at the service's side before the host ends.
    void expectToneBackWithin(int seconds, std::size_t from, const std::function<void()>& whileStreaming = {})
    {
        waitForFrames(from + 5 * kRate);
        if (whileStreaming) {
            whileStreaming();
        }
        host->signal(SIGKILL); // the track is judged as far as it got
        host->waitExit();
        const std::vector<float> recorded = readFloats(track);
        const std::optional<std::size_t> resumed = toneResumesAt(recorded, kRate, kToneHz, from, 0.2);
        ASSERT_TRUE(resumed.has_value()) << "the tone never came back\n" << pluginLog();
        EXPECT_LE(*resumed - from, std::size_t(seconds) * kRate) << "back " << double(*resumed - from) / kRate << " s later\n"
                                              << pluginLog();
    }

    std::string pluginLog() const
    {
        return host == nullptr ? std::string()
                               : readText(appSupport() / "Logs" /
                                          ("quavermint-plugin-" + std::to_string(host->pid()) + ".log"));
    }

    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    TempDir root{"qm-vst-restart"};
    ServiceSandbox sandbox{root.path(), "qm-vst-restart"};
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path track = root.path() / "track.f32";
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ChildProcess> host;
};

TEST_F(PluginServiceRestart, AfterTheServiceIsKilledAndStartedAgainTheTrackCarriesTheToneAgain)
{
    PlayingTone tone(pulse, kToneHz);
    streamUntilTheToneArrives();

    service->signal(SIGKILL);
    service->waitExit();
    const std::size_t killedAt = waitForFrames(0);
    waitForFrames(killedAt + kRate); // a second without a service
    startService();
    expectToneBackWithin(3, waitForFrames(0));
}

TEST_F(PluginServiceRestart, AServicePausedForFiveSecondsIsPlayedOnFromTheSameRing)
{
    PlayingTone tone(pulse, kToneHz);
    streamUntilTheToneArrives();
    SharedRingMapping ring = SharedRingMapping::open(sandbox.ringName);
    ASSERT_TRUE(ring);
    const auto ringBefore = SharedRingMapping::identityOf(sandbox.ringName);
    const int readersBefore = std::popcount(loadSlotMask(*ring));

    service->signal(SIGSTOP);
    const std::size_t pausedAt = waitForFrames(0);
    waitForFrames(pausedAt + 5 * kRate);
    service->signal(SIGCONT);
    // A hello the link sent into the paused service times out first, and the link tries again
    // 2 s later: the stream is back within that.
    expectToneBackWithin(6, waitForFrames(0), [&] {
        EXPECT_EQ(SharedRingMapping::identityOf(sandbox.ringName), ringBefore) << "the same ring";
        EXPECT_EQ(std::popcount(loadSlotMask(*ring)), readersBefore) << "no reader slot leaked";
    });
}

} // namespace
} // namespace quavermint::test
