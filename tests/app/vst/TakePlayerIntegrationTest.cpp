// The take preview: through the host while it pulls the plug-in's audio, on an output device of its
// own when the host has not prepared the plug-in or does not pull within 250 ms, the warning path
// when no device can be opened, and the audio thread against the editor's changes. The preview's
// read-ahead thread is real; the output device and the millisecond counter are stand-ins.
#include "app/vst/TakePlayer.h"
#include "support/Eventually.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using quavermint::test::eventually;
using quavermint::test::LogLineCapture;

// What the stand-in device saw; the test pulls its source as the device's thread would.
struct DeviceLog {
    // When set, an open returns this text and leaves source and both counters untouched.
    std::optional<std::string> refuseWith; // open fails with this text
    // Borrowed from the player, not owned: set by a successful open and null again after close. A
    // test that pulls through it must have a device open.
    juce::AudioSource* source = nullptr;
    int opened = 0;
    int closed = 0;
};

// The player gets this from makeOutput and holds it as its output. What it sees goes into the
// fixture's log by reference, so a test can still read the counts after the player has let the
// output go.
class StandInOutput final : public IPreviewOutput {
public:
    explicit StandInOutput(DeviceLog& log) : log(log) {}
    // An empty result means the device is open; a text is the reason it is not, which the player
    // puts into its warning.
    std::optional<std::string> open(juce::AudioSource& source) override {
        if (log.refuseWith) {
            return log.refuseWith;
        }
        // Prepared before the source is published in the log, with the block size and rate that
        // the tests then pull: 256 frames at 48 kHz.
        source.prepareToPlay(256, 48000.0);
        log.source = &source;
        ++log.opened;
        return std::nullopt;
    }
    void close() override {
        // A close with nothing open does nothing, so the counter rises once for each successful
        // open that is ended, however often close is called.
        if (log.source != nullptr) {
            log.source->releaseResources();
            log.source = nullptr;
            ++log.closed;
        }
    }

private:
    DeviceLog& log;
};

// A disk that can stall: once stalled, the next read waits until it is let go.
class StallingDisk {
public:
    // This does not wait for a read. One that is already past the check finishes; the next one to
    // enter blocks.
    void stall() {
        std::lock_guard lock(mutex);
        stalled = true;
    }
    void letGo() {
        {
            std::lock_guard lock(mutex);
            stalled = false;
        }
        // Notified after the lock is released, so the woken reader can take the mutex straight
        // away.
        changed.notify_all();
    }
    // Polled by the test thread without the mutex, which is why the flag is atomic.
    bool holdsARead() const { return holding.load(); }
    void read() {
        std::unique_lock lock(mutex);
        if (stalled) {
            holding.store(true);
            // The wait gives up the mutex while it sleeps, so letGo can take it. The condition is
            // tested again on waking, so a spurious wake-up does not end the stall.
            changed.wait(lock, [this] { return !stalled; });
            holding.store(false);
        }
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    std::atomic<bool> holding{false};
};

// Ten seconds of 0.5 on both channels, read from a disk that may stall.
class StallingReader final : public juce::AudioFormatReader {
public:
    // There is no stream behind this reader, hence the null pointer; its samples are made up in
    // readSamples.
    explicit StallingReader(StallingDisk& disk) : juce::AudioFormatReader(nullptr, "stalling"), disk(disk) {
        sampleRate = 48000.0;
        bitsPerSample = 32;
        lengthInSamples = 480000;
        numChannels = 2;
        // JUCE hands over int pointers for both kinds of sample. This flag declares that they hold
        // floats, which is what the cast in readSamples relies on.
        usesFloatingPointData = true;
    }
    bool readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64,
                     int numSamples) override {
        // The stall comes before any sample is written, so the calling thread is held here with
        // its buffer still unfilled.
        disk.read();
        for (int channel = 0; channel < numDestChannels; ++channel) {
            // JUCE allows null entries for channels the caller does not want.
            if (destSamples[channel] != nullptr) {
                auto* out = reinterpret_cast<float*>(destSamples[channel]) + startOffsetInDestBuffer;
                std::fill(out, out + numSamples, 0.5f);
            }
        }
        return true;
    }

private:
    StallingDisk& disk;
};

// Each test gets a fresh player whose output, clock and file reader come from the fixture. The
// tests steer it by changing the fields below, then call play, poll and renderInto as the editor
// and the host would.
class Preview : public testing::Test {
protected:
    Preview() {
        TakePlayer::Environment environment;
        // The three functions capture the fixture and look at its fields when they are called, so
        // a test can switch the device, the time or the reader after the player has been built.
        environment.makeOutput = [this]() -> std::unique_ptr<IPreviewOutput> {
            return noDevice ? nullptr : std::make_unique<StandInOutput>(device);
        };
        // Time stands still until a test moves nowMs, so the 250 ms limit can be checked to the
        // millisecond.
        environment.milliseconds = [this] { return nowMs; };
        environment.openReader = [this](const juce::File& take) -> std::unique_ptr<juce::AudioFormatReader> {
            if (readFromStallingDisk) {
                return std::make_unique<StallingReader>(disk);
            }
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            // The caller owns what createReaderFor returns. It is null when no registered format
            // recognises the file.
            return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(take));
        };
        player = std::make_unique<TakePlayer>(environment);
    }

    // A take of `seconds` at 48 kHz: left holds `left`, right `right` (mono: `left` only).
    juce::File writeTake(const char* name, int channels, float left, float right, double seconds = 2.0) {
        const juce::File file = juce::File(folder.str()).getChildFile(name);
        juce::WavAudioFormat wav;
        // The writer owns the stream once it is created. Both go at the end of this function, so
        // the header is complete and the file closed before the caller plays it.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
            new juce::FileOutputStream(file), 48000.0, static_cast<unsigned>(channels), 24, {}, 0));
        const int frames = static_cast<int>(48000 * seconds);
        juce::AudioBuffer<float> audio(channels, frames);
        audio.clear();
        juce::FloatVectorOperations::fill(audio.getWritePointer(0), left, frames);
        if (channels > 1) {
            juce::FloatVectorOperations::fill(audio.getWritePointer(1), right, frames);
        }
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
        return file;
    }

    // Host blocks of `frames` on `channels` channels until the preview's audio arrives; the last one.
    juce::AudioBuffer<float> pullFromHost(int channels = 2, int frames = 256) {
        // Retried because the read-ahead fills on its own thread and the first blocks may come out
        // silent. The block is cleared before each try, since renderInto adds to what is there.
        // Testing the last frame makes sure the take reaches the end of the block; takes used with
        // this need a left level clearly above 0.1.
        juce::AudioBuffer<float> out(channels, frames);
        EXPECT_TRUE(eventually([&] {
            out.clear();
            player->renderInto(out);
            return std::abs(out.getSample(0, frames - 1)) > 0.1f;
        })) << "the read-ahead delivered the take";
        return out;
    }

    juce::AudioBuffer<float> pullFromDevice() {
        // Pulls as the device's thread would, so a device must be open: the source in the log is
        // null otherwise.
        juce::AudioBuffer<float> out(2, 256);
        EXPECT_TRUE(eventually([&] {
            out.clear();
            device.source->getNextAudioBlock(juce::AudioSourceChannelInfo(&out, 0, 256));
            return std::abs(out.getSample(0, 255)) > 0.1f;
        })) << "the device pulled the take";
        return out;
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // player goes before the disk, the device log, the folder and JUCE that it uses, and the log
    // capture outlasts them all.
    LogLineCapture log;
    juce::ScopedJuceInitialiser_GUI juce;
    quavermint::test::TempDir folder{"qm-take-preview"};
    DeviceLog device;
    bool noDevice = false;
    StallingDisk disk;
    bool readFromStallingDisk = false;
    std::uint32_t nowMs = 10'000;
    std::unique_ptr<TakePlayer> player;
};

TEST_F(Preview, PlaysThroughTheHostLeftToTheFirstChannelAndRightToTheOthers) {
    player->prepare(256, 48000.0);
    ASSERT_TRUE(player->play(writeTake("stereo.wav", 2, 0.5f, -0.25f)));
    EXPECT_EQ(player->mode(), TakePlayer::Mode::host);
    // Three channels show where the right side goes: 0.5 on the first, -0.25 on the second and the
    // third.
    const auto out = pullFromHost(3);
    EXPECT_NEAR(out.getSample(0, 255), 0.5f, 1e-3f);
    EXPECT_NEAR(out.getSample(1, 255), -0.25f, 1e-3f);
    EXPECT_NEAR(out.getSample(2, 255), -0.25f, 1e-3f);
    // Four times the limit passes, yet the pulls above have already tied the preview to the host.
    nowMs += 1000;
    player->poll();
    EXPECT_EQ(player->mode(), TakePlayer::Mode::host) << "pulled once: it stays with the host";
    EXPECT_EQ(device.opened, 0);
}

TEST_F(Preview, AMonoTakePlaysOnBothChannelsAndIsMixedIntoTheTracksInput) {
    player->prepare(256, 48000.0);
    ASSERT_TRUE(player->play(writeTake("mono.wav", 1, 0.5f, 0.0f)));
    juce::AudioBuffer<float> out(2, 256);
    // Each try starts again from 0.125, or the preview would pile up over the tries. The threshold
    // of 0.3 lies between the track alone (0.125) and the sum (0.125 + 0.5 = 0.625).
    ASSERT_TRUE(eventually([&] {
        for (int channel = 0; channel < 2; ++channel) {
            juce::FloatVectorOperations::fill(out.getWritePointer(channel), 0.125f, 256);
        }
        player->renderInto(out);
        return out.getSample(0, 255) > 0.3f;
    }));
    EXPECT_NEAR(out.getSample(0, 255), 0.625f, 1e-3f) << "added to what the track holds";
    EXPECT_NEAR(out.getSample(1, 255), 0.625f, 1e-3f);
}

TEST_F(Preview, WithoutAPreparedHostItPlaysOnItsOwnDeviceAtOnce) {
    // With no prepare before it, play opens the device itself instead of waiting for a poll.
    ASSERT_TRUE(player->play(writeTake("take.wav", 2, 0.5f, 0.5f)));
    EXPECT_EQ(player->mode(), TakePlayer::Mode::device);
    EXPECT_EQ(device.opened, 1);
    EXPECT_NEAR(pullFromDevice().getSample(0, 255), 0.5f, 1e-3f);
    player->stop();
    EXPECT_EQ(device.closed, 1);
    EXPECT_EQ(player->mode(), TakePlayer::Mode::idle);
    EXPECT_EQ(player->currentFile(), juce::File());
}

TEST_F(Preview, MovesToItsOwnDeviceWhenTheHostPullsNothingFor250Ms) {
    player->prepare(256, 48000.0);
    ASSERT_TRUE(player->play(writeTake("take.wav", 2, 0.5f, 0.5f)));
    // The limit is exclusive: from the start at 10,000, a poll at 10,250 keeps the host and one at
    // 10,251 moves to the device.
    nowMs += 250;
    player->poll();
    EXPECT_EQ(player->mode(), TakePlayer::Mode::host) << "250 ms is not yet too long";
    nowMs += 1;
    player->poll();
    EXPECT_EQ(player->mode(), TakePlayer::Mode::device) << "251 ms is";
    EXPECT_EQ(device.opened, 1);
    EXPECT_NEAR(pullFromDevice().getSample(0, 255), 0.5f, 1e-3f);

    // After the move a late host block must stay silent, or the take would be heard twice.
    juce::AudioBuffer<float> host(2, 256);
    host.clear();
    player->renderInto(host);
    EXPECT_EQ(host.getMagnitude(0, 256), 0.0f) << "the host no longer gets the preview";
}

TEST_F(Preview, NoDeviceIsAWarningAndAnIdlePlayer) {
    device.refuseWith = "ALSA: no such device";
    EXPECT_FALSE(player->play(writeTake("take.wav", 2, 0.5f, 0.5f)));
    EXPECT_EQ(player->mode(), TakePlayer::Mode::idle);
    EXPECT_EQ(log.count("TakePlayer: no output device for preview: ALSA: no such device"), 1);

    // With a prepared host, play succeeds without a device. The failure shows up only in the poll
    // that tries to move, so it ends in an idle player, not in a false return.
    player->prepare(256, 48000.0);
    ASSERT_TRUE(player->play(writeTake("take2.wav", 2, 0.5f, 0.5f)));
    nowMs += 251;
    player->poll();
    EXPECT_EQ(player->mode(), TakePlayer::Mode::idle) << "the move to the device failed";
    // The shorter text matches the earlier warning as well, so the count runs on through the test.
    EXPECT_EQ(log.count("TakePlayer: no output device for preview"), 2);

    // The third way to have no device: makeOutput returns null. Preparing with zeros takes the
    // host away again, so play turns to the device at once and returns false.
    noDevice = true;
    player->prepare(0, 0.0);
    EXPECT_FALSE(player->play(writeTake("take3.wav", 2, 0.5f, 0.5f)));
    EXPECT_EQ(log.count("TakePlayer: no output device for preview"), 3);
}

TEST_F(Preview, AHostBlockLargerThanPreparedGetsNothing) {
    // The host promises 128 frames and then asks for 256. The block is left as it was, and it does
    // not count as a pull either, so the device takes over after 251 ms.
    player->prepare(128, 48000.0);
    ASSERT_TRUE(player->play(writeTake("take.wav", 2, 0.5f, 0.5f)));
    juce::AudioBuffer<float> big(2, 256);
    big.clear();
    player->renderInto(big);
    EXPECT_EQ(big.getMagnitude(0, 256), 0.0f);
    nowMs += 251;
    player->poll();
    EXPECT_EQ(player->mode(), TakePlayer::Mode::device) << "an unmixed block is no pull";
}

TEST_F(Preview, ASecondTakeStopsTheFirstAndStartsFromItsBeginning) {
    ASSERT_TRUE(player->play(writeTake("first.wav", 2, 0.5f, 0.5f)));
    const juce::File second = writeTake("second.wav", 2, -0.5f, -0.5f);
    ASSERT_TRUE(player->play(second));
    EXPECT_EQ(player->currentFile(), second);
    // The first take's device is closed and another opened, so one close stands against two opens.
    EXPECT_EQ(device.closed, 1);
    EXPECT_EQ(device.opened, 2);
    juce::AudioBuffer<float> out(2, 256);
    ASSERT_TRUE(eventually([&] {
        out.clear();
        device.source->getNextAudioBlock(juce::AudioSourceChannelInfo(&out, 0, 256));
        // The sign tells the takes apart: the first holds 0.5, the second -0.5.
        return out.getSample(0, 255) < -0.1f;
    }));
}

TEST_F(Preview, TheEndOfTheTakeMakesItIdleAtTheNextPoll) {
    // 0.05 s are 2,400 frames, used up within the tenth block of 256.
    ASSERT_TRUE(player->play(writeTake("short.wav", 2, 0.5f, 0.5f, 0.05)));
    juce::AudioBuffer<float> out(2, 256);
    ASSERT_TRUE(eventually([&] {
        out.clear();
        device.source->getNextAudioBlock(juce::AudioSourceChannelInfo(&out, 0, 256));
        // Poll comes after the pull in the same pass. Once it makes the player idle, close has set
        // the source to null, but the condition is then true and nothing pulls again.
        player->poll();
        return player->mode() == TakePlayer::Mode::idle;
    }));
    EXPECT_EQ(device.closed, 1);
}

TEST_F(Preview, AFileThatIsNoAudioIsRefused) {
    // The name ends in .wav, so it is the content that must lead to the refusal. The last check
    // does the same for a file that does not exist.
    const juce::File text = juce::File(folder.str()).getChildFile("notes.wav");
    text.replaceWithText("not a take");
    EXPECT_FALSE(player->play(text));
    EXPECT_EQ(player->mode(), TakePlayer::Mode::idle);
    EXPECT_FALSE(player->play(juce::File(folder.str()).getChildFile("gone.wav")));
}

// A take whose header is not a take's (a file replaced in the takes folder) never reaches JUCE's
// reader, which trusts the header's channel count.
TEST_F(Preview, AFileWithAHostileHeaderIsNotPlayed) {
    const juce::File take = writeTake("take.wav", 2, 0.5f, 0.5f);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(take.loadFileAsData(bytes));
    const int format = static_cast<int>(std::string(static_cast<const char*>(bytes.getData()), bytes.getSize()).find("fmt "));
    // A failed search gives npos, which becomes -1 in the cast, so this also stops the test before
    // it writes outside the data.
    ASSERT_GT(format, 0);
    // Skips the chunk's name and its size, four bytes each. From there the channel count is at
    // bytes 2 and 3 and the block align at 12 and 13, low byte first: 0xD102 is 53,506.
    auto* header = static_cast<unsigned char*>(bytes.getData()) + format + 8;
    header[2] = 0x02; // 53,506 channels with a block align of 210
    header[3] = 0xD1;
    header[12] = 210;
    header[13] = 0;
    ASSERT_TRUE(take.replaceWithData(bytes.getData(), bytes.getSize()));

    player->prepare(256, 48000.0);
    EXPECT_FALSE(player->play(take));
    EXPECT_EQ(player->mode(), TakePlayer::Mode::idle);
    EXPECT_EQ(log.count("TakePlayer: not playing"), 1);
}

// The preview thread is held in a read by a stalled disk: the host's audio thread takes what the
// read-ahead holds, then silence, and never waits for the disk.
TEST_F(Preview, AStalledDiskNeverHoldsUpTheHostsAudioThread) {
    // Set before play, because openReader chooses the reader then. The file's own samples are not
    // read; the 0.5 comes from StallingReader.
    readFromStallingDisk = true;
    player->prepare(256, 48000.0);
    ASSERT_TRUE(player->play(writeTake("take.wav", 2, 0.5f, 0.5f)));
    // Waits until audio flows, so the stall hits a later read and not the start of the take.
    pullFromHost();

    disk.stall(); // the next read, as soon as a block makes room for it
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, 256);
        // 400 blocks of 256 are 102,400 frames, a little over two seconds at 48 kHz.
        for (int block = 0; block < 400; ++block) { // more than the read-ahead holds
            out.clear();
            player->renderInto(out);
            blocks.fetch_add(1);
        }
    });
    // Both results are kept and checked only after the join. The disk has to be let go first, or a
    // waiting thread would never end, and holdsARead must be asked before that, while the read is
    // still held.
    const bool kept = eventually([&] { return blocks.load() == 400; });
    const bool stalled = disk.holdsARead();
    disk.letGo();
    audio.join();
    EXPECT_TRUE(stalled) << "the preview thread was held in a read";
    EXPECT_TRUE(kept) << "the audio thread waited for the disk after " << blocks.load() << " blocks";
}

// The editor starts and stops previews while the audio thread renders: the audio thread takes the
// preview only from its FIFO. ThreadSanitizer watches this test.
TEST_F(Preview, TheAudioThreadRendersWhileTheEditorChangesThePreview) {
    player->prepare(256, 48000.0);
    const juce::File take = writeTake("take.wav", 2, 0.5f, 0.5f, 0.5);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, 256);
        while (!done.load()) {
            out.clear();
            player->renderInto(out);
        }
    });
    // Stopping only in rounds 0, 3, 6 and so on gives both changes: round 1 starts from an idle
    // player, round 2 replaces a running preview.
    for (int round = 0; round < 50; ++round) {
        // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that is still
        // running, which ends the program.
        EXPECT_TRUE(player->play(take));
        if (round % 3 == 0) {
            player->stop();
        }
    }
    done.store(true);
    audio.join();
}

} // namespace
