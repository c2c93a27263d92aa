// The Quavermint program never loses a take: a full disk, a killed application, a sound server the
// application cannot reach, a damaged settings file, a service paused for ten seconds and another
// user's plants in a shared take folder, each with the real programs ("--record-test" beside the
// real capture service on a private PulseAudio server where paplay plays a tone).
#include "QuavermintProgramFixture.h"
#include "support/ForeignUserProcess.h"
#include "support/PlayingTone.h"
#include "support/SmallTmpfs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <iomanip>
#include <sstream>

namespace quavermint::test {
namespace {

namespace fs = std::filesystem;

// The header of a take as a player reads it, and the audio it announces.
struct TakeOnDisk {
    std::uint64_t fileBytes = 0;
    std::uint32_t riffSize = 0;
    std::uint32_t dataBytes = 0;
    std::uint16_t blockAlign = 0;
    std::vector<float> announced; // the 32-bit samples the header's data size covers

    static TakeOnDisk read(const fs::path& file)
    {
        const std::string bytes = readText(file);
        TakeOnDisk take;
        take.fileBytes = bytes.size();
        if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) {
            return take;
        }
        take.riffSize = le32(bytes, 4);
        take.dataBytes = le32(bytes, 40);
        take.blockAlign = le16(bytes, 32);
        const std::size_t covered = std::min<std::size_t>(take.dataBytes, bytes.size() - 44) / 4;
        take.announced.resize(covered);
        std::memcpy(take.announced.data(), bytes.data() + 44, covered * 4);
        return take;
    }
    double seconds() const { return double(dataBytes) / (48000.0 * 8); }
};

// The tone from its onset to the end of what the header announces, in every 50 ms window.
void expectToneThroughout(const std::vector<float>& samples)
{
    const std::size_t onset = toneOnsetFrame(samples, 2, 48000, kToneHz, 0.05);
    const std::size_t frames = samples.size() / 2;
    ASSERT_LT(onset + 24000, frames) << "the tone fills the take";
    EXPECT_TRUE(toneThroughout(samples, 48000, kToneHz, onset, frames - onset, 0.1))
        << "the tone from " << double(onset) / 48000 << " s to the end at " << double(frames) / 48000 << " s";
}

class QuavermintAppTakesE2E : public QuavermintProgramFixture {
protected:
    // "--record-test" with the program's environment changed by `change`.
    std::unique_ptr<ChildProcess> startRecordTestWith(int seconds,
                                                      const std::function<void(ChildProcess::Options&)>& change)
    {
        auto options = sandbox.programOptions(QM_APP_BINARY, environment());
        options.args.push_back("--record-test=" + std::to_string(seconds) + "," + (takes / "x.wav").string());
        change(options);
        return std::make_unique<ChildProcess>(options);
    }

    std::size_t takeBytesNow() const
    {
        const auto files = takeFiles();
        return files.size() == 1 ? fs::file_size(files[0]) : 0;
    }
};

// The take's folder is on a disk that fills up after a second or so of audio: the take ends there,
// its file plays (a header that matches the whole frames on disk), and the record test fails.
TEST_F(QuavermintAppTakesE2E, AFullDiskLeavesAPlayableTakeAndFailsTheRecordTest)
{
    SmallTmpfs disk(400 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    takes = disk.path();
    PlayingTone tone(pulse, kToneHz);
    startService();
    EXPECT_NE(runRecordTest(3), 0) << "a take cut short is a failed record test";

    const auto files = takeFiles();
    ASSERT_EQ(files.size(), 1u);
    const TakeOnDisk take = TakeOnDisk::read(files[0]);
    ASSERT_GT(take.dataBytes, 300u * 1024) << "the disk was filled";
    EXPECT_EQ(take.dataBytes, take.fileBytes - 44) << "the header matches the file";
    EXPECT_EQ(take.riffSize, take.dataBytes + 36);
    EXPECT_EQ(take.dataBytes % take.blockAlign, 0u) << "whole frames";
    expectToneThroughout(take.announced);
    const auto log = trayLog();
    EXPECT_NE(log.find("RecordingEngine: writing " + files[0].string() + " failed (No space left on device)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Quavermint --record-test: the take was cut short (writing the take failed: No space left "
                       "on device); what was recorded until then is in " + files[0].string()),
              std::string::npos);
    EXPECT_NE(log.find("Tray: the take ended by itself - running the stop steps"), std::string::npos)
        << "the capture asked for the take was given back";
}

// The application is killed (SIGKILL) in the middle of a take: the file it leaves plays, holding
// the tone up to about a second before the kill.
TEST_F(QuavermintAppTakesE2E, AKilledApplicationLeavesATakeThatPlays)
{
    PlayingTone tone(pulse, kToneHz);
    startService();
    auto app = startRecordTest(20);
    waitForToneInTake();
    const std::size_t bytesThen = takeBytesNow();
    ASSERT_TRUE(eventually([&] { return takeBytesNow() >= bytesThen + 3 * 48000 * 8; }, 30s))
        << "three more seconds of the take";
    app->signal(SIGKILL);
    app->waitExit();
    const std::size_t bytesAtKill = takeBytesNow();

    const auto files = takeFiles();
    ASSERT_EQ(files.size(), 1u);
    const TakeOnDisk take = TakeOnDisk::read(files[0]);
    EXPECT_EQ(take.riffSize, take.dataBytes + 36);
    EXPECT_EQ(take.dataBytes % 8, 0u) << "whole frames";
    EXPECT_LE(take.dataBytes, bytesAtKill - 44);
    EXPECT_GE(take.dataBytes + 44 + 2 * 48000 * 8, bytesAtKill)
        << "the header is at most a checkpoint (and a pass) behind the audio on disk";
    expectToneThroughout(take.announced);
}

// The application cannot reach any sound server (the service has its own): it needs one only to
// explain silent takes, and records the tone all the same.
TEST_F(QuavermintAppTakesE2E, WithoutASoundServerOfItsOwnTheApplicationStillRecords)
{
    PlayingTone tone(pulse, kToneHz);
    startService();
    auto app = startRecordTestWith(2, [&](ChildProcess::Options& options) {
        ServiceSandbox::setEnv(options, "PULSE_SERVER", "unix:" + (root.path() / "no-sound-server").string());
    });
    EXPECT_EQ(app->waitExit(90s).value_or(-1), 0);
    expectOneTake(48000, 32, true);
    EXPECT_EQ(trayLog().find("no recorder"), std::string::npos);
}

// A settings file of 300,000 nested elements (damaged, or planted) is set aside instead of crashing
// every start; the take is recorded with the defaults.
TEST_F(QuavermintAppTakesE2E, ADamagedSettingsFileIsSetAsideAndTheTakeRecorded)
{
    fs::create_directories(appSupport());
    {
        std::ofstream out(appSupport() / "Quavermint.settings");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>";
        for (int i = 0; i < 300000; ++i) {
            out << "<VALUE>";
        }
    }
    PlayingTone tone(pulse, kToneHz);
    startService();
    EXPECT_EQ(runRecordTest(2), 0);
    expectOneTake(48000, 32, true);
    int setAside = 0;
    for (const auto& entry : fs::directory_iterator(appSupport())) {
        setAside += entry.path().filename().string().starts_with("Quavermint.settings.damaged-") ? 1 : 0;
    }
    EXPECT_EQ(setAside, 1);
}

// Wall-clock time of a log line's stamp "[YYYY-MM-DD HH:MM:SS.mmm]" (local time).
std::chrono::system_clock::time_point stampOf(const std::string& log, std::size_t lineAt)
{
    const std::size_t newline = log.rfind('\n', lineAt);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::tm parts{};
    std::istringstream text(log.substr(start + 1, 23));
    int millis = 0;
    char dot = 0;
    text >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S") >> dot >> millis;
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(millis);
}

// The service stops for ten seconds (SIGSTOP, then SIGCONT) in the middle of a take: the
// application keeps its connection and its capture, and records everything the service captures
// after the resume.
TEST_F(QuavermintAppTakesE2E, AServicePausedForTenSecondsLosesNothingAfterTheResume)
{
    PlayingTone tone(pulse, kToneHz);
    startService();
    auto app = startRecordTest(20);
    waitForToneInTake();
    service->signal(SIGSTOP);
    std::this_thread::sleep_for(10s); // the case itself: ten seconds of a stopped service
    const std::size_t bytesAtResume = takeBytesNow();
    const auto resumedAt = std::chrono::system_clock::now();
    service->signal(SIGCONT);
    EXPECT_EQ(app->waitExit(90s).value_or(-1), 0);

    const auto log = trayLog();
    EXPECT_EQ(log.find("the take's capture ended with the lost connection"), std::string::npos) << log;
    const auto stopLine = log.find("--record-test: doStopRecording");
    ASSERT_NE(stopLine, std::string::npos);
    const double secondsAfterResume = std::chrono::duration<double>(stampOf(log, stopLine) - resumedAt).count();
    ASSERT_GT(secondsAfterResume, 2.0);

    const auto files = takeFiles();
    ASSERT_EQ(files.size(), 1u);
    const Take take = readTake(files[0]);
    ASSERT_TRUE(take.sizesPatched);
    const std::size_t resumeFrame = (bytesAtResume - 44) / 8;
    const std::size_t frames = take.samples.size() / 2;
    ASSERT_GT(frames, resumeFrame);
    const double recordedAfter = double(frames - resumeFrame) / 48000;
    EXPECT_GT(recordedAfter, secondsAfterResume - 0.5)
        << "recorded " << recordedAfter << " s of the " << secondsAfterResume << " s after the resume";
    // The service first hands over what its sound server kept for it during the pause (where the
    // server's buffer ran over, a stretch of silence); once the tone is back it never breaks.
    const std::optional<std::size_t> back = toneResumesAt(take.samples, 48000, kToneHz, resumeFrame, 0.1);
    ASSERT_TRUE(back.has_value()) << "the tone came back after the resume";
    EXPECT_LT(*back - resumeFrame, 3u * 48000) << "back " << double(*back - resumeFrame) / 48000 << " s later";
    EXPECT_TRUE(toneThroughout(take.samples, 48000, kToneHz, *back, frames - *back, 0.1))
        << "no gap from " << double(*back) / 48000 << " s to the end at " << double(frames) / 48000 << " s";
}

// Another user of the machine plants links and open files at the take names of the coming minutes
// in a shared (1777) take folder: the take lands in a file of the user's own, and nothing outside
// it changes.
TEST_F(QuavermintAppTakesE2E, AnotherUsersPlantsInASharedTakeFolderNeverReceiveTheTake)
{
    if (!ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    takes = root.path() / "shared";
    fs::create_directory(takes);
    fs::permissions(takes, fs::perms::all | fs::perms::sticky_bit);
    const fs::path victim = root.path() / "album.wav";
    std::ofstream(victim) << "the user's album";

    // Every name a take of the next two minutes could get, with and without a counter.
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (std::time_t second = now; second < now + 120; ++second) {
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "recording_%Y-%m-%d_%H-%M-%S", std::localtime(&second));
        names.push_back((takes / (std::string(stamp) + ".wav")).string());
        names.push_back((takes / (std::string(stamp) + "-2.wav")).string());
    }
    ForeignUserProcess intruder([&] {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i % 2 == 0) {
                if (::symlink(victim.c_str(), names[i].c_str()) != 0) {
                    return false;
                }
                continue;
            }
            const int planted = ::open(names[i].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (planted < 0 || ::fchmod(planted, 0666) != 0) {
                return false;
            }
            ::close(planted);
        }
        return true;
    });
    ASSERT_TRUE(intruder.ready());

    PlayingTone tone(pulse, kToneHz);
    startService();
    EXPECT_EQ(runRecordTest(2), 0);

    EXPECT_EQ(readText(victim), "the user's album");
    std::vector<fs::path> ours;
    for (const auto& entry : fs::directory_iterator(takes)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        if (info.st_uid == ::geteuid()) {
            ours.push_back(entry.path());
            EXPECT_EQ(info.st_mode & 07777, 0600u) << entry.path();
        } else {
            EXPECT_TRUE(S_ISLNK(info.st_mode) || info.st_size == 0)
                << entry.path() << ": no take landed in a file the other user owns";
        }
    }
    ASSERT_EQ(ours.size(), 1u) << "one take, in a file of the user's own";
    const Take take = readTake(ours[0]);
    EXPECT_TRUE(take.sizesPatched);
    const std::size_t onset = toneOnsetFrame(take.samples, 2, 48000, kToneHz, 0.05);
    ASSERT_LT(onset + 24000, take.samples.size() / 2);
    EXPECT_TRUE(toneThroughout(take.samples, 48000, kToneHz, onset, take.samples.size() / 2 - onset, 0.1));
    EXPECT_EQ(intruder.stop(), 0);
}

} // namespace
} // namespace quavermint::test
