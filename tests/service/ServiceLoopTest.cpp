/*
 * Runs the service loop pass by pass against a scripted capture side, a socket server in a
 * temporary folder and a clock the test sets, then looks at the ring's heartbeat, the settings
 * pushed to the capture side and the notices sent. A pass ticks the capture side, beats when a
 * second has gone by, looks at the selection file while capturing, and passes on the notice of a
 * capture that ended. The tests of waking use the real steady clock and eventfds instead, since
 * they check that a pass stops sleeping.
 */
#include "service/ServiceLoop.h"

#include "support/ControlTestClient.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/TextField.h"
#include "core/util/SourceSelection.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <functional>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// The capture side as the loop sees it, scripted by the test.
class FakeCaptureService final : public ICaptureService {
public:
    void registerHandlers(HandlerTable&) override {}
    void handleClientDisconnect(int) override {}
    bool isCapturing() const override { return capturing; }
    StopNotice tick() override
    {
        ++ticks;
        if (onTick) {
            onTick();
        }
        // Hands the notice over and leaves an empty one behind, so a scripted notice is delivered
        // by one tick only.
        return std::exchange(nextNotice, StopNotice{});
    }
    int wakeDescriptor() const override { return wake; }
    void takeWakeEvents() override
    {
        std::uint64_t count = 0;
        // Reading an eventfd yields 8 bytes and resets its counter to 0, which makes it unreadable
        // again. With wake at -1 nothing is read, and a read that fails on an empty counter is not
        // counted.
        wakesTaken += wake >= 0 && ::read(wake, &count, sizeof count) == sizeof count ? 1 : 0;
    }
    void setEchoCancellationEnabled(bool enabled) override { echo.push_back(enabled); }
    void setInputGain(float gain) override { gains.push_back(gain); }
    void shutdown() override {}

    bool capturing = false;
    StopNotice nextNotice;
    std::vector<bool> echo;
    std::vector<float> gains;
    int ticks = 0;
    std::function<void()> onTick;
    int wake = -1;
    int wakesTaken = 0;
};

// An eventfd counted up once.
class Signalled {
public:
    // Starts at 1 and so is readable at once; non-blocking, so a read after it was emptied fails
    // instead of hanging the test.
    Signalled() : fd(::eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Signalled() { ::close(fd); }
    Signalled(const Signalled&) = delete;
    Signalled& operator=(const Signalled&) = delete;
    const int fd;
};

class ServiceLoopTest : public testing::Test {
protected:
    ServiceLoopTest() { initSharedAudioBuffer(*ring); }

    // Builds the loop on the first call, so a test can start the server or set the ring before the
    // loop exists. Beats are counted from that moment.
    ServiceLoop& loop() {
        if (!loop_) {
            loop_.emplace(ServiceLoop::Parts{server, nullptr, capture, *ring, selectionFile,
                                             [this](const std::string& title, const std::string& text) {
                                                 notices.emplace_back(title, text);
                                             },
                                             [this] { return now; }, 0});
        }
        return *loop_;
    }

    void passAt(std::chrono::milliseconds sinceStart) {
        // The clock is set before loop() is called, so a loop first built here would start at this
        // time and not at 0 ms. Tests that count from 0 ms call loop() beforehand.
        now = start + sinceStart;
        loop().runPass();
    }

    void saveSelection(bool mix, bool aec, float gain) {
        SourceSelection selection;
        selection.mix = mix;
        selection.aec = aec;
        selection.inputUid = "mic-1"; // the input options are kept only with a device line
        selection.inputGain = gain;
        ASSERT_TRUE(saveSourceSelection(selection, selectionFile));
        // A distinct modification time for every save, whatever the file system's granularity.
        static int saves = 0;
        // The counter is static and goes on across tests: the first save of the process is stamped
        // 1 s ahead of now, the next one 2 s ahead.
        std::filesystem::last_write_time(selectionFile,
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++saves));
    }

    test::TempDir dir{"qm-loop"};
    IPCServer server{(dir / "ctl").string()};
    FakeCaptureService capture;
    std::unique_ptr<SharedAudioBuffer> ring = std::make_unique<SharedAudioBuffer>();
    std::filesystem::path selectionFile = dir / "source-selection";
    std::vector<std::pair<std::string, std::string>> notices;
    Time start = std::chrono::steady_clock::now();
    Time now = start;
    // The last member, so it is destroyed before the server, ring and capture side it works with.
    std::optional<ServiceLoop> loop_;
};

TEST_F(ServiceLoopTest, BeatsOnceASecondAndALatePassBeatsOnlyOnce) {
    ASSERT_TRUE(server.start());
    loop();
    struct Step {
        std::chrono::milliseconds at;
        std::uint32_t heartbeat;
    };
    // The late pass at 3700 ms has missed the beats of 2000 and 3000 ms and still beats once. The
    // next beat is due one second after that pass, not on the old grid: 4600 ms gives none, 4700
    // ms gives the third.
    for (const Step step : {Step{999ms, 0}, Step{1000ms, 1}, Step{1500ms, 1}, Step{3700ms, 2}, Step{4600ms, 2},
                            Step{4700ms, 3}}) {
        passAt(step.at);
        EXPECT_EQ(loadHeartbeat(*ring), step.heartbeat) << "at " << step.at.count() << " ms";
    }
}

TEST_F(ServiceLoopTest, LogsTheHeartbeatEvery300Beats) {
    ASSERT_TRUE(server.start());
    test::LogLineCapture log;
    // The pass at 1000 ms makes it 299, which is not logged; the one at 2000 ms makes it 300.
    ring->heartbeat = 298;
    loop();
    passAt(1000ms);
    EXPECT_EQ(log.count("heartbeat="), 0);
    passAt(2000ms);
    EXPECT_EQ(log.find("heartbeat="), "heartbeat=300 clients=0");
}

TEST_F(ServiceLoopTest, WatchesTheSelectionOnlyWhileCapturingAtMostEvery100Ms) {
    ASSERT_TRUE(server.start());
    saveSelection(true, true, 0.5f);
    loop();
    passAt(5000ms);
    EXPECT_TRUE(capture.gains.empty()) << "idle: not watched";

    capture.capturing = true;
    passAt(5010ms); // the check went stale while idle: checks at once
    EXPECT_EQ(capture.echo, std::vector<bool>{true}) << "mix and aec both set";
    EXPECT_EQ(capture.gains, std::vector<float>{0.5f});

    passAt(5200ms);
    EXPECT_EQ(capture.gains.size(), 1u) << "unchanged file: nothing re-applied";

    // aec stays true while mix goes false, so the loop has to push false for echo cancellation.
    saveSelection(false, true, 0.25f);
    passAt(5250ms);
    EXPECT_EQ(capture.gains.size(), 1u) << "less than 100 ms since the last check";
    // Exactly 100 ms after the check at 5200 ms, which is enough; the pass at 5250 ms did not
    // count as a check.
    passAt(5300ms);
    EXPECT_EQ(capture.echo, (std::vector<bool>{true, false})) << "aec without mix is off";
    EXPECT_EQ(capture.gains, (std::vector<float>{0.5f, 0.25f}));

    std::filesystem::remove(selectionFile);
    passAt(5400ms);
    EXPECT_EQ(capture.gains.size(), 2u) << "a missing file skips the pass";
}

TEST_F(ServiceLoopTest, TheFirstCheckOfTheFirstCaptureAppliesAnUnchangedSelection) {
    ASSERT_TRUE(server.start());
    saveSelection(false, false, 1.0f);
    capture.capturing = true;
    loop();
    passAt(100ms);
    EXPECT_EQ(capture.gains, std::vector<float>{1.0f});
}

TEST_F(ServiceLoopTest, ACaptureThatEndedByItselfIsBroadcastToSocketClientsOnly) {
    ASSERT_TRUE(server.start());
    test::ControlTestClient client(server.path());
    loop();
    passAt(10ms); // accepts the client
    ASSERT_EQ(server.clientCount(), 1u);

    capture.nextNotice = StopNotice{2, "Recording stopped because the app you were recording has closed.", true};
    passAt(20ms);
    const auto message = client.receive();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->header().type, 0x201u);
    EXPECT_EQ(message->header().payloadLength, 196u);
    const auto stopped = ipc::readPayload<ipc::CaptureStoppedNotification>(message->payload(), 196);
    EXPECT_EQ(stopped.code, 2u);
    EXPECT_EQ(ipc::readTextField(stopped.text), "Recording stopped because the app you were recording has closed.");
    EXPECT_TRUE(notices.empty()) << "a socket client is there to tell the user";
}

TEST_F(ServiceLoopTest, WithNoSocketClientTheUserIsNotified) {
    ASSERT_TRUE(server.start());
    loop();
    // Longer than the 196-byte payload of the socket notification could carry; the text for the
    // user must arrive uncut.
    const std::string longText(300, 'x');
    capture.nextNotice = StopNotice{2, longText, true};
    passAt(10ms);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Quavermint");
    EXPECT_EQ(notices[0].second, longText);
    EXPECT_EQ(server.clientCount(), 0u);

    passAt(20ms);
    EXPECT_EQ(notices.size(), 1u) << "only when tick says so";
}

// Between heartbeats the loop sleeps, yet answers at once to each of its descriptors: a pass that
// did not wake would only end with the heartbeat a second later.
TEST_F(ServiceLoopTest, APassWakesForTheCaptureSideAndTheStopDescriptor) {
    ASSERT_TRUE(server.start());
    Signalled captureNews;
    capture.wake = captureNews.fd;
    // A loop of its own, on the real clock and with 60'000 where loop() passes 0, so that a pass
    // really sleeps.
    ServiceLoop awake(ServiceLoop::Parts{server, nullptr, capture, *ring, selectionFile, {},
                                         [] { return std::chrono::steady_clock::now(); }, 60'000});
    awake.runPass();
    EXPECT_EQ(loadHeartbeat(*ring), 0u) << "woke long before the heartbeat was due";
    EXPECT_EQ(capture.wakesTaken, 1) << "the capture side emptied its descriptor";
    EXPECT_EQ(capture.ticks, 1) << "and was asked for news";

    // With the capture side's descriptor gone, it is left to the stop descriptor to end the next
    // sleep.
    capture.wake = -1;
    Signalled stop;
    ServiceLoop stopping(ServiceLoop::Parts{server, nullptr, capture, *ring, selectionFile, {},
                                            [] { return std::chrono::steady_clock::now(); }, 60'000, stop.fd});
    stopping.runPass();
    EXPECT_EQ(loadHeartbeat(*ring), 0u) << "woke long before the heartbeat was due";
    std::uint64_t count = 0;
    // The descriptor is non-blocking, so this read fails once the loop has taken the count; an
    // untouched one would yield 8 bytes.
    EXPECT_LT(::read(stop.fd, &count, sizeof count), 0) << "the stop descriptor was emptied";
}

TEST_F(ServiceLoopTest, WhileCapturingASavedSelectionWakesTheLoop) {
    ASSERT_TRUE(server.start());
    capture.capturing = true;
    ServiceLoop loop(ServiceLoop::Parts{server, nullptr, capture, *ring, selectionFile, {},
                                        [] { return std::chrono::steady_clock::now(); }, 60'000});
    saveSelection(false, false, 1.0f);
    // A pass may also end for another reason, such as a heartbeat, so passes are repeated until
    // the file has been applied.
    while (capture.gains.empty()) {
        loop.runPass(); // the first look is due after 100 ms, then it reads the file
    }
    EXPECT_EQ(capture.gains, std::vector<float>{1.0f});

    saveSelection(false, false, 0.5f);
    while (capture.gains.size() < 2) {
        loop.runPass();
    }
    EXPECT_EQ(capture.gains, (std::vector<float>{1.0f, 0.5f}));
}

TEST_F(ServiceLoopTest, RunStopsWhenTheFlagFalls) {
    ASSERT_TRUE(server.start());
    std::atomic<bool> running{false};
    loop().run(running); // tested before the first pass: returns at once
    EXPECT_EQ(capture.ticks, 0);

    running = true;
    // Falls from inside tick(), so the flag is already down when run() tests it before a second
    // pass.
    capture.onTick = [&running] { running = false; }; // the flag falls during a pass
    loop().run(running);
    EXPECT_EQ(capture.ticks, 1) << "the pass ends, and no other follows";
}

} // namespace
} // namespace quavermint
