#pragma once

// The Quavermint program as its tests run it: its own X server with a window manager, the real
// capture service beside it on a private PulseAudio server, a sandboxed home with the settings the
// program finds at its first start, and readers for its takes, its log and its funnel spool.

#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "service/RunningServiceProbe.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/ToneAnalysis.h"
#include "support/TonePlayer.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

using namespace std::chrono_literals;

inline constexpr double kToneHz = 1000.0;

inline std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
inline std::uint16_t le16(const std::string& bytes, std::size_t at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

struct Take {
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool sizesPatched = false;
    std::vector<float> samples; // interleaved
    double seconds() const { return channels == 0 || rate == 0 ? 0.0 : double(samples.size()) / channels / rate; }
};

inline Take readTake(const std::filesystem::path& file)
{
    const auto bytes = readText(file);
    Take take;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) {
        return take;
    }
    take.format = le16(bytes, 20);
    take.channels = le16(bytes, 22);
    take.rate = le32(bytes, 24);
    take.bits = le16(bytes, 34);
    take.sizesPatched = le32(bytes, 4) == bytes.size() - 8 && le32(bytes, 40) == bytes.size() - 44;
    const std::size_t step = take.bits / 8;
    for (std::size_t at = 44; step > 0 && at + step <= bytes.size(); at += step) {
        if (take.bits == 32) {
            float sample = 0;
            std::memcpy(&sample, bytes.data() + at, 4);
            take.samples.push_back(sample);
        } else if (take.bits == 24) {
            const std::int32_t raw = (std::int32_t(std::uint8_t(bytes[at])) | (std::int32_t(std::uint8_t(bytes[at + 1])) << 8)
                                      | (std::int32_t(std::int8_t(bytes[at + 2])) << 16));
            take.samples.push_back(float(raw) / 8388607.0f);
        } else {
            take.samples.push_back(float(std::int16_t(le16(bytes, at))) / 32767.0f);
        }
    }
    return take;
}

class QuavermintProgramFixture : public testing::Test {
protected:
    explicit QuavermintProgramFixture(XvfbDisplay::Options displayOptions = {}) : display(displayOptions) {}

    std::filesystem::path appSupport() const { return sandbox.home / "Library" / "Application Support" / "Quavermint"; }

    // Settings the program finds at its first start (the properties file it reads).
    void writeSettings(const std::vector<std::pair<std::string, std::string>>& values)
    {
        std::filesystem::create_directories(appSupport());
        std::ofstream out(appSupport() / "Quavermint.settings");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
        for (const auto& [name, value] : values) {
            out << "  <VALUE name=\"" << name << "\" val=\"" << value << "\"/>\n";
        }
        out << "</PROPERTIES>\n";
    }

    std::vector<std::pair<std::string, std::string>> environment() const
    {
        auto env = pulse.clientEnvironment();
        env.emplace_back("QUAVERMINT_AUDIO_BACKEND", "pulse");
        env.emplace_back("DISPLAY", display.name());
        // Telemetry is armed, and every upload fails at once, so the spool keeps the events.
        env.emplace_back("QUAVERMINT_TELEMETRY_HOST", "127.0.0.1:1");
        return env;
    }

    void startService()
    {
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QM_DAEMON_BINARY, environment()));
        ASSERT_TRUE(eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); }, 20s));
    }

    // Starts "Quavermint --record-test=<seconds>,<takes>/x.wav".
    std::unique_ptr<ChildProcess> startRecordTest(int seconds)
    {
        auto options = sandbox.programOptions(QM_APP_BINARY, environment());
        options.args.push_back("--record-test=" + std::to_string(seconds) + "," + (takes / "x.wav").string());
        return std::make_unique<ChildProcess>(options);
    }

    // Runs the record test to its end; its exit status.
    int runRecordTest(int seconds) { return startRecordTest(seconds)->waitExit(90s).value_or(-1); }

    // Waits until the take being written holds a second of the tone (a new recording on a real
    // sound server starts after the server's own latency).
    void waitForToneInTake()
    {
        ASSERT_TRUE(eventually([&] {
            const auto files = takeFiles();
            if (files.size() != 1) {
                return false;
            }
            // The header is written at the end: until then the data are 32-bit stereo at 48 kHz after it.
            const std::string bytes = readText(files[0]);
            std::vector<float> samples(bytes.size() > 44 ? (bytes.size() - 44) / 4 : 0);
            std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
            return toneOnsetFrame(samples, 2, 48000, kToneHz, 0.1) + 48000 <= samples.size() / 2;
        }, 60s)) << "the tone reached the take";
    }

    std::vector<std::filesystem::path> takeFiles() const
    {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(takes)) {
            for (const auto& entry : std::filesystem::directory_iterator(takes)) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    std::string trayLog() const { return readText(appSupport() / "Logs" / "quavermint-tray.log"); }
    std::string funnelSpool() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(appSupport())) {
            if (entry.path().extension() == ".ndjson") {
                all += readText(entry.path());
            }
        }
        return all;
    }

    // The one take, checked for its name, format and length; then the tone in it (or silence).
    void expectOneTake(std::uint32_t rate, std::uint16_t bits, bool tone)
    {
        const auto files = takeFiles();
        ASSERT_EQ(files.size(), 1u) << "exactly one take";
        EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                     std::regex(R"(recording_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.wav)")))
            << files[0].filename();
        const Take take = readTake(files[0]);
        EXPECT_EQ(take.format, bits == 32 ? 3 : 1);
        EXPECT_EQ(take.bits, bits);
        EXPECT_EQ(take.channels, 2);
        EXPECT_EQ(take.rate, rate);
        EXPECT_TRUE(take.sizesPatched);
        // The take begins with the capture's first audio, which a loaded machine delivers some
        // hundred milliseconds after the start.
        EXPECT_GT(take.seconds(), 1.2);
        EXPECT_LT(take.seconds(), 2.4);
        if (!tone) {
            // Nothing plays: no tone, and no more than the service's own faint permission check.
            EXPECT_LT(toneAmplitude(channelOf(take.samples, 2, 0), rate, kToneHz), 0.005);
            EXPECT_LT(rms(take.samples), 0.02);
            return;
        }
        const std::size_t onset = toneOnsetFrame(take.samples, 2, rate, kToneHz, 0.05);
        ASSERT_LT(onset + rate / 2, take.samples.size() / 2) << "the tone fills the take";
        const std::vector<float> toneSamples(take.samples.begin() + std::ptrdiff_t(onset * 2), take.samples.end());
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            const auto one = channelOf(toneSamples, 2, channel);
            EXPECT_NEAR(zeroCrossingFrequency(one, rate), kToneHz, 5.0);
            EXPECT_GT(toneAmplitude(one, rate, kToneHz), 0.1);
        }
    }

    void expectRunLogged()
    {
        const auto log = trayLog();
        const std::vector<std::string> lines = {
            "Quavermint tray app starting", "--record-test: 2 s -> " + (takes / "x.wav").string(),
            "--record-test: doStartRecording", "--record-test: doStopRecording", "--record-test: quitting",
            "Quavermint tray app shutting down", "Quavermint tray app exited cleanly"};
        for (const auto& line : lines) {
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }

    void TearDown() override
    {
        if (service != nullptr && service->running()) {
            service->signal(SIGTERM);
            service->waitExit(10s);
        }
    }

    PrivatePulseServer pulse;
    XvfbDisplay display;
    TempDir root{"qm-app-e2e"};
    ServiceSandbox sandbox{root.path(), "qm-app-e2e"};
    std::filesystem::path takes = root.path() / "my takes"; // a blank in the path
    std::unique_ptr<ChildProcess> service;
};

} // namespace quavermint::test
