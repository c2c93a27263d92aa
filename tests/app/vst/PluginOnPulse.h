#pragma once

// The capture plug-in in our VST3 host, playing the capture into its track (Live-to-track, output
// on), beside the real capture service on a private PulseAudio server: what the plug-in's
// end-to-end checks share. The host writes the track to a file as it goes (qm_vst3_test_host
// "stream"); the checks read it while it grows and judge the signal. Header-only.
#include "HostedTrack.h"
#include "service/RunningServiceProbe.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quavermint::test {

class PluginOnPulse : public testing::Test {
protected:
    void SetUp() override {
        environment = pulse.clientEnvironment();
        environment.emplace_back("QUAVERMINT_AUDIO_BACKEND", "pulse");
        startService();
        std::filesystem::create_directories(appSupport());
        std::ofstream(appSupport() / ".vst-auto-output").flush();
        std::ofstream(appSupport() / ".vst-capture-mode") << "route";
    }

    void TearDown() override {
        for (auto* child : {host.get(), service.get()}) {
            if (child != nullptr && child->running()) {
                child->signal(SIGCONT);
                child->signal(SIGKILL);
                child->waitExit();
            }
        }
    }

    std::filesystem::path appSupport() const {
        return sandbox.home / "Library" / "Application Support" / "Quavermint";
    }

    void startService() {
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QM_DAEMON_BINARY, environment));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }))
            << "the service listens on its control socket";
    }

    // The host plays one prepared instance into its track, in blocks of `block` at `rate`.
    void startHost(double rate, double seconds, int block = 512) {
        hostRate = rate;
        ChildProcess::Options options = sandbox.programOptions(QM_VST3_TEST_HOST, environment);
        options.args = {QM_VST3_TEST_HOST, "stream", QM_INSTRUMENT_BUNDLE, "instrument", std::to_string(rate),
                        std::to_string(seconds), track.string(), std::to_string(block)};
        options.unsetEnv.insert(options.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        host = std::make_unique<ChildProcess>(std::move(options));
    }

    // The track carries a tone of `hz` and has a second of it; the first frame of the tone.
    std::size_t waitForTone(double hz) {
        std::size_t onset = 0;
        EXPECT_TRUE(eventually([&] {
            const std::vector<float> recorded = readFloats(track);
            onset = toneOnsetFrame(recorded, 2, hostRate, hz, 0.2);
            return recorded.size() / 2 >= onset + static_cast<std::size_t>(hostRate);
        }, std::chrono::seconds(60))) << "the tone reached the track\n" << pluginLog();
        return onset;
    }

    // Frames in the track so far, once at least `frames` are there.
    std::size_t waitForFrames(std::size_t frames) {
        std::size_t have = 0;
        EXPECT_TRUE(eventually([&] {
            have = readFloats(track).size() / 2;
            return have >= frames;
        }, std::chrono::seconds(60))) << "the track has " << have << " of " << frames << " frames";
        return have;
    }

    // The host ran to its end (its own checks passed); the whole track.
    std::vector<float> finishedTrack() {
        const auto status = host->waitExit(std::chrono::minutes(2));
        EXPECT_TRUE(status.has_value()) << "the host did not finish";
        EXPECT_EQ(status.value_or(-1), 0) << "the host's checks failed (its reasons are above)";
        return readFloats(track);
    }

    std::string pluginLog() const {
        return host == nullptr ? std::string()
                               : readFile(appSupport() / "Logs" /
                                          ("quavermint-plugin-" + std::to_string(host->pid()) + ".log"));
    }

    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    TempDir root{"qm-vst-pulse"};
    ServiceSandbox sandbox{root.path(), "qm-vst-pulse"};
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path track = root.path() / "track.f32";
    double hostRate = 48000.0;
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ChildProcess> host;
};

} // namespace quavermint::test
