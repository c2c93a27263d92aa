#include "app/vst/analysis/GeneratedTakes.h"
#include "app/vst/recorder/RecorderEngine.h"
#include "support/Eventually.h"
#include "support/ForeignUser.h"
#include "support/ForeignUserProcess.h"
#include "support/FunnelEventRecorder.h"
#include "support/FileMode.h"
#include "support/TempDir.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

class RecorderEngineTest : public testing::Test {
protected:
    RecorderEngine::Environment environment()
    {
        RecorderEngine::Environment e;
        e.appSupport = appSupport.path();
        e.millisecondClock = [this] { return nowMs; };
        e.localTime = [] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mon = 11;
            t.tm_mday = 16;
            t.tm_hour = 10;
            t.tm_min = 15;
            return t;
        };
        e.fileClock = [] { return fs::file_time_type::clock::now(); };
        e.hostDescription = [] { return std::string("Test Host"); };
        return e;
    }

    // Writes planar audio in blocks of 1024 frames as the record thread does, waiting for the disk
    // whenever the writer holds about two seconds, so that nothing is dropped.
    void feed(const std::vector<std::vector<float>>& planar)
    {
        const auto frames = static_cast<int>(planar[0].size());
        const int bytesPerFrame = engine->takeChannels() * 3;
        const auto twoSeconds = static_cast<int>(engine->takeSampleRate() * 2);
        for (int at = 0; at < frames; at += 1024) {
            const int n = std::min(1024, frames - at);
            std::vector<const float*> pointers;
            for (const auto& channel : planar) {
                pointers.push_back(channel.data() + at);
            }
            engine->write(juce::AudioBuffer<float>(const_cast<float* const*>(pointers.data()),
                                                   static_cast<int>(pointers.size()), n));
            if ((at / 1024) % (twoSeconds / 1024) == 0) {
                const auto written = engine->framesWrittenInTake();
                ASSERT_TRUE(test::eventually([&] {
                    std::error_code error;
                    const auto size = static_cast<std::int64_t>(fs::file_size(engine->currentTakeFile(), error));
                    return !error && size + 131072 >= written * bytesPerFrame;
                }));
            }
        }
    }

    static std::vector<std::vector<float>> tone(int channels, double rate, double seconds)
    {
        std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
        for (int ch = 0; ch < channels; ++ch) {
            out[static_cast<std::size_t>(ch)].resize(static_cast<std::size_t>(rate * seconds));
            for (std::size_t i = 0; i < out[static_cast<std::size_t>(ch)].size(); ++i) {
                out[static_cast<std::size_t>(ch)][i] =
                    static_cast<float>(0.5 * std::sin(2.0 * M_PI * (440.0 + 110.0 * ch) * static_cast<double>(i) / rate));
            }
        }
        return out;
    }

    std::unique_ptr<juce::AudioFormatReader> open(const fs::path& file)
    {
        juce::WavAudioFormat wav;
        return std::unique_ptr<juce::AudioFormatReader>(
            wav.createReaderFor(new juce::FileInputStream(juce::File(file.string())), true));
    }

    std::vector<fs::path> wavFilesIn(const fs::path& folder)
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == ".wav") {
                out.push_back(e.path());
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    test::TempDir appSupport{"qm-appsupport"};
    test::FunnelEventRecorder funnel;
    double nowMs = 100'000.0;
    std::unique_ptr<RecorderEngine> engine = std::make_unique<RecorderEngine>(environment());
};

TEST_F(RecorderEngineTest, ATakeIsA24BitWavWithExactlyTheAudioWritten)
{
    ASSERT_TRUE(engine->startRecording(2, 48000));
    EXPECT_TRUE(engine->isRecording());
    EXPECT_EQ(engine->currentTakeFile().parent_path(), appSupport / "Recordings" / ".quavermint-tmp");
    const auto audio = tone(2, 48000, 3.0);
    feed(audio);
    engine->stopRecording();
    ASSERT_EQ(engine->takes().size(), 1U);
    const TakeEntry& take = engine->takes()[0];
    EXPECT_EQ(take.file, appSupport / "Recordings" / "take-20261216-101500.wav");
    EXPECT_DOUBLE_EQ(take.lengthSeconds, 3.0);
    EXPECT_EQ(engine->selectedIndex(), 0);
    EXPECT_TRUE(engine->showingTakeWaveform);

    const auto reader = open(take.file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->bitsPerSample, 24U);
    EXPECT_EQ(reader->numChannels, 2U);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    ASSERT_EQ(reader->lengthInSamples, 144000);
    juce::AudioBuffer<float> back(2, 144000);
    reader->read(&back, 0, 144000, 0, true, true);
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 144000; i += 7) {
            ASSERT_NEAR(back.getSample(ch, i), audio[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)], 1.0 / 8388608.0)
                << ch << " " << i;
        }
    }
}

// A take's file replaced behind the engine's back by a WAV whose header JUCE's reader trusts (53,506
// channels): selecting the take shows no waveform instead of handing the file to the reader.
TEST_F(RecorderEngineTest, ATakeWhoseFileWasReplacedByAHostileWavShowsNoWaveform)
{
    for (int take = 0; take < 2; ++take) {
        ASSERT_TRUE(engine->startRecording(2, 48000));
        feed(tone(2, 48000, 0.5));
        engine->stopRecording();
    }
    ASSERT_EQ(engine->takes().size(), 2U);
    const fs::path file = engine->takes()[0].file;
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::size_t format = bytes.find("fmt ");
    ASSERT_NE(format, std::string::npos);
    bytes[format + 8 + 2] = '\x02'; // channels: 0xD102
    bytes[format + 8 + 3] = '\xD1';
    bytes[format + 8 + 12] = '\xD2'; // block align 210
    bytes[format + 8 + 13] = '\0';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    engine->selectTake(0);
    EXPECT_EQ(engine->selectedIndex(), 0);
    EXPECT_FALSE(engine->showingTakeWaveform);
    EXPECT_EQ(engine->thumbnail().getNumChannels(), 0);
    engine->selectTake(1);
    EXPECT_TRUE(engine->showingTakeWaveform) << "a take's own file still shows";
}

TEST_F(RecorderEngineTest, ATakeShorterThanSixSecondsIsListedButNotAnalysed)
{
    ASSERT_TRUE(engine->startRecording(1, 22050));
    feed({test::clickTrack(120, 22050, 5.9)});
    engine->stopRecording();
    ASSERT_EQ(engine->takes().size(), 1U);
    EXPECT_FALSE(engine->takes()[0].info.analysed);
    EXPECT_FALSE(engine->shownTakeInfo().analysed);
    EXPECT_TRUE(funnel.events().empty());
}

TEST_F(RecorderEngineTest, ALongerTakeIsAnalysedAndReported)
{
    std::ofstream(appSupport / ".vst-show-key") << "\n";
    const int generation = engine->infoGeneration.load();
    ASSERT_TRUE(engine->startRecording(1, 22050));
    feed({test::clickTrack(120, 22050, 8.0)});
    engine->stopRecording();
    ASSERT_EQ(engine->takes().size(), 1U);
    const TakeInfo& info = engine->takes()[0].info;
    EXPECT_TRUE(info.analysed);
    EXPECT_TRUE(info.tempoShown);
    EXPECT_EQ(info.tempoBpm, 120);
    EXPECT_EQ(engine->shownTakeInfo(), info);
    EXPECT_GT(engine->infoGeneration.load(), generation);
    const auto events = funnel.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "plugin.take.analysed");
    EXPECT_EQ(events[0].tag("length_s"), "6-15");
    EXPECT_EQ(events[0].tag("tempo_shown"), "1");
    EXPECT_EQ(events[0].tag("key_switch"), "on");
    EXPECT_EQ(events[0].tag("host"), "Test Host");
}

TEST_F(RecorderEngineTest, AnEmptyTakeLeavesNoFileAndNoEntry)
{
    ASSERT_TRUE(engine->startRecording(2, 48000));
    const fs::path staged = engine->currentTakeFile();
    EXPECT_TRUE(fs::exists(staged));
    engine->stopRecording();
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(engine->takes().empty());
    EXPECT_TRUE(wavFilesIn(appSupport / "Recordings").empty());
}

struct FormatCase {
    const char* why;
    int channels;
    double rate;
    int expectedChannels;
    double expectedRate;
    int writerFrames;
};
class RecorderFormat : public RecorderEngineTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(RecorderFormat, DefaultsChannelsAndRate)
{
    const FormatCase& c = GetParam();
    ASSERT_TRUE(engine->startRecording(c.channels, c.rate));
    EXPECT_EQ(engine->takeChannels(), c.expectedChannels) << c.why;
    EXPECT_EQ(engine->takeSampleRate(), c.expectedRate) << c.why;
    EXPECT_EQ(engine->writerBufferFrames(), c.writerFrames) << c.why;
    feed(tone(c.expectedChannels, c.expectedRate, 0.1));
    engine->stopRecording();
    ASSERT_EQ(engine->takes().size(), 1U);
    const auto reader = open(engine->takes()[0].file);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(static_cast<int>(reader->numChannels), c.expectedChannels) << c.why;
    EXPECT_EQ(reader->sampleRate, c.expectedRate) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Requests, RecorderFormat, testing::Values(
    FormatCase{"0 channels record mono", 0, 44100, 1, 44100, 176400},
    FormatCase{"6 channels record stereo", 6, 48000, 2, 48000, 192000},
    FormatCase{"rate 0 records at 48 kHz", 2, 0, 2, 48000, 192000},
    FormatCase{"8 kHz buffers 32,768 frames", 1, 8000, 1, 8000, 32768}));

TEST_F(RecorderEngineTest, TwoTakesInOneSecondAreNumbered)
{
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(engine->startRecording(2, 48000));
        feed(tone(2, 48000, 0.1));
        engine->stopRecording();
    }
    ASSERT_EQ(engine->takes().size(), 2U);
    EXPECT_EQ(engine->takes()[0].file.filename(), "take-20261216-101500.wav");
    EXPECT_EQ(engine->takes()[1].file.filename(), "take-20261216-101500(2).wav");
    EXPECT_EQ(engine->nextTakeId(), 3);
}

TEST_F(RecorderEngineTest, AShortHostResetIsBridgedWithSilenceWhereItHappened)
{
    ASSERT_TRUE(engine->startRecording(1, 8000));
    feed(tone(1, 8000, 1.0));
    engine->suspend();
    EXPECT_TRUE(engine->isSuspended());
    nowMs += 1200;
    engine->resume();
    EXPECT_FALSE(engine->isSuspended());
    EXPECT_TRUE(engine->bridgePendingGap());
    EXPECT_FALSE(engine->bridgePendingGap());
    feed(tone(1, 8000, 1.0));
    engine->stopRecording();

    ASSERT_EQ(engine->takes().size(), 1U);
    EXPECT_DOUBLE_EQ(engine->takes()[0].gapBridgedAtSeconds, 1.0);
    EXPECT_DOUBLE_EQ(engine->takes()[0].lengthSeconds, 3.2);
    const auto reader = open(engine->takes()[0].file);
    ASSERT_EQ(reader->lengthInSamples, 25600);
    juce::AudioBuffer<float> back(1, 25600);
    reader->read(&back, 0, 25600, 0, true, true);
    EXPECT_GT(back.getMagnitude(0, 0, 8000), 0.4f);
    EXPECT_EQ(back.getMagnitude(0, 8000, 9600), 0.0f);
    EXPECT_GT(back.getMagnitude(0, 17600, 8000), 0.4f);
}

TEST_F(RecorderEngineTest, AHostThatStaysAwayEndsTheTakeAtTheRelease)
{
    ASSERT_TRUE(engine->startRecording(1, 8000));
    feed(tone(1, 8000, 1.5));
    engine->suspend();
    nowMs += 3000;
    engine->timerCallback(); // what the 3000 ms timer does
    EXPECT_FALSE(engine->isRecording());
    ASSERT_EQ(engine->takes().size(), 1U);
    EXPECT_DOUBLE_EQ(engine->takes()[0].autoEndedAtSeconds, 1.5);
    EXPECT_DOUBLE_EQ(engine->autoEndedAtSeconds, 1.5);
    nowMs += 2000;
    engine->resume();
    EXPECT_FALSE(engine->bridgePendingGap());
}

TEST_F(RecorderEngineTest, BlocksWithTooFewChannelsOrWithoutATakeAreDropped)
{
    engine->write(juce::AudioBuffer<float>(2, 512));
    ASSERT_TRUE(engine->startRecording(2, 48000));
    juce::AudioBuffer<float> mono(1, 512);
    mono.clear();
    engine->write(mono);
    EXPECT_EQ(engine->framesWrittenInTake(), 0);
    EXPECT_EQ(engine->framesDroppedInTake(), 0);
    juce::AudioBuffer<float> stereo(2, 512);
    stereo.clear();
    engine->write(stereo);
    EXPECT_EQ(engine->framesWrittenInTake(), 512);
}

TEST_F(RecorderEngineTest, StaleTakesGoAtConstruction)
{
    engine.reset();
    const fs::path staging = appSupport / "Recordings" / ".quavermint-tmp";
    fs::create_directories(staging);
    const auto now = fs::file_time_type::clock::now();
    std::ofstream(staging / "take-old.wav") << "x";
    std::ofstream(staging / "take-old.wav.asd") << "x";
    std::ofstream(staging / "take-new.wav") << "x";
    fs::last_write_time(staging / "take-old.wav", now - std::chrono::hours(7));
    fs::last_write_time(staging / "take-new.wav", now - std::chrono::hours(5));
    engine = std::make_unique<RecorderEngine>(environment());
    EXPECT_FALSE(fs::exists(staging / "take-old.wav"));
    EXPECT_FALSE(fs::exists(staging / "take-old.wav.asd"));
    EXPECT_TRUE(fs::exists(staging / "take-new.wav"));
}

TEST_F(RecorderEngineTest, TheLiveWaveformFollowsTheRecording)
{
    ASSERT_TRUE(engine->startRecording(2, 48000));
    feed(tone(2, 48000, 0.5));
    engine->updateLiveWaveform();
    EXPECT_EQ(engine->thumbnail().getNumChannels(), 2);
    EXPECT_NEAR(engine->thumbnail().getTotalLength(), 0.5, 0.02);
    EXPECT_DOUBLE_EQ(engine->lengthSeconds(), 0.5);
    engine->stopRecording();
}

TEST_F(RecorderEngineTest, DeletingUnusedTakesAtClose)
{
    engine->deleteUnusedTakesAtClose = true;
    ASSERT_TRUE(engine->startRecording(2, 48000));
    feed(tone(2, 48000, 0.1));
    engine->stopRecording();
    const fs::path take = engine->takes()[0].file;
    engine.reset();
    EXPECT_FALSE(fs::exists(take));
}



TEST_F(RecorderEngineTest, TakesAndTheStagingFolderAreTheUsersOnly)
{
    ASSERT_TRUE(engine->startRecording(2, 48000));
    EXPECT_EQ(test::modeOf(appSupport / "Recordings" / ".quavermint-tmp"), 0700U);
    EXPECT_EQ(test::modeOf(engine->currentTakeFile()), 0600U) << "while it is written";
    feed(tone(2, 48000, 0.5));
    engine->stopRecording();
    ASSERT_EQ(engine->takes().size(), 1U);
    EXPECT_EQ(test::modeOf(engine->takes()[0].file), 0600U) << "in the recordings folder";
}

// The recordings folder the user chose is shared with other local users (a 1777 folder such as a
// studio's common takes folder), and another user got there first.
class SharedRecordingsFolder : public RecorderEngineTest {
protected:
    void SetUp() override
    {
        if (!test::ForeignUserProcess::available()) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        engine.reset();
        ::chmod(shared.path().c_str(), 01777);
        std::ofstream(appSupport / ".vst-recordings-dir") << shared.str();
        for (const char* album : {"01 Overture.wav", "02 Theme.wav", "03 Coda.wav"}) {
            std::ofstream(music / album) << "the user's album";
            fs::last_write_time(music / album, fs::file_time_type::clock::now() - std::chrono::hours(30));
        }
    }

    // Runs `plant` as the other user, in a process of its own.
    void asOtherUser(const std::function<int()>& plant)
    {
        ASSERT_EQ(test::runAsUser(test::ForeignUserProcess::nobodyUid(), nobodyGid(), plant), 0);
    }
    static gid_t nobodyGid() { return ::getpwnam("nobody")->pw_gid; }

    std::vector<std::string> musicFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(music.path())) {
            names.push_back(entry.path().filename().string() + "=" + (entry.is_regular_file() ? "file" : "other"));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path staging() const { return shared / ".quavermint-tmp"; }

    test::TempDir shared{"qm-shared-takes"};
    test::TempDir music{"qm-users-music"};
};

TEST_F(SharedRecordingsFolder, ALinkInPlaceOfTheStagingFolderIsNeitherCleanedNorRecordedThrough)
{
    const auto before = musicFiles();
    const std::string link = staging().string();
    const std::string target = music.str();
    asOtherUser([&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });

    engine = std::make_unique<RecorderEngine>(environment()); // cleans up stale takes
    EXPECT_FALSE(engine->startRecording(2, 48000));
    EXPECT_FALSE(engine->isRecording());
    EXPECT_EQ(musicFiles(), before) << "no album deleted, no take written among them";
}

TEST_F(SharedRecordingsFolder, AStagingFolderAnotherUserMadeIsNotRecordedInto)
{
    const std::string folder = staging().string();
    const std::string planted = (staging() / "take-old.wav").string();
    asOtherUser([&] {
        if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0) {
            return 1;
        }
        const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && ::close(fd) == 0 ? 0 : 2;
    });
    fs::last_write_time(planted, fs::file_time_type::clock::now() - std::chrono::hours(30));

    engine = std::make_unique<RecorderEngine>(environment());
    EXPECT_FALSE(engine->startRecording(2, 48000)) << "the other user could read and replace the take";
    std::vector<fs::path> inside;
    for (const auto& entry : fs::directory_iterator(staging())) {
        inside.push_back(entry.path());
    }
    EXPECT_EQ(inside, std::vector<fs::path>{planted}) << "their file stays, nothing of ours is added";
}

// Files and links the other user planted at the names the take will take in the shared folder.
TEST_F(SharedRecordingsFolder, AFinishedTakeTakesTheNextFreeNameAndReplacesNothing)
{
    const std::string link = (shared / "take-20261216-101500.wav").string();
    const std::string album = (music / "01 Overture.wav").string();
    const std::string planted = (shared / "take-20261216-101500(2).wav").string();
    asOtherUser([&] {
        if (::symlink(album.c_str(), link.c_str()) != 0) {
            return 1;
        }
        const int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && ::close(fd) == 0 ? 0 : 2;
    });
    const auto before = musicFiles();

    engine = std::make_unique<RecorderEngine>(environment());
    ASSERT_TRUE(engine->startRecording(2, 48000));
    feed(tone(2, 48000, 0.5));
    engine->stopRecording();

    ASSERT_EQ(engine->takes().size(), 1U);
    EXPECT_EQ(engine->takes()[0].file, shared / "take-20261216-101500(3).wav");
    EXPECT_EQ(test::modeOf(engine->takes()[0].file), 0600U);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::file_size(planted), 0U) << "no take landed in the other user's file";
    EXPECT_EQ(musicFiles(), before);
    std::ifstream in(album);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's album");
}

} // namespace
} // namespace quavermint
