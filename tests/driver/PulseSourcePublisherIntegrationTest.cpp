// The publisher against a real (private) PulseAudio server: the source appears under its name and
// goes with the publisher, a recording program starts and stops it, what the host writes is what
// the program records, renames reach the server while the program records, and a source left
// behind by an earlier host is replaced; and against a private PipeWire, whose server lists the
// source a moment after it loaded it.
#include "core/util/PrivateFolder.h"
#include "driver/FileGrowth.h"
#include "driver/host/PulseSourcePublisher.h"
#include "support/ChildProcess.h"
#include "support/PrivatePipeWireServer.h"
#include "support/PrivatePulseServer.h"
#include "support/TempDir.h"
#include "support/TonePlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

#if QUAVERMINT_TSAN
// libpulse is not built with ThreadSanitizer: its own atomics are invisible to it, so accesses inside
// it look unordered. Races are looked for in our instrumented code; the locks libpulse takes through
// pthreads still order our accesses.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace quavermint::test {
namespace {

using driverhost::PublishError;
using driverhost::PulseSourcePublisher;
using testing::HasSubstr;
using testing::Not;

std::string uniqueSourceName() {
    static std::atomic<int> counter{0};
    return "qm_input_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// What the listener callback reported, for waiting on it.
class ListenerLog {
public:
    driverhost::ISourcePublisher::ListenerCallback callback() {
        return [this](bool listening) {
            std::lock_guard lock(mutex);
            states.push_back(listening);
            changed.notify_all();
        };
    }
    // Bounded: only keeps a broken test from hanging.
    bool waitFor(bool listening, std::size_t count = 1) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<std::size_t>(std::count(states.begin(), states.end(), listening)) >= count;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> states;
};

class PulsePublisher : public testing::Test {
protected:
    void SetUp() override { util::ensurePrivateFolder(folder.path() / "host"); }

    PulseSourcePublisher::Settings settings() const {
        PulseSourcePublisher::Settings result;
        result.sourceName = name;
        result.folder = folder.path() / "host";
        return result;
    }
    std::string sources() const { return pulse.pactl({"list", "sources"}); }
    std::string modules() const { return pulse.pactl({"list", "modules", "short"}); }
    int sourcesNamed() const {
        const std::string listed = sources();
        const std::string needle = "Name: " + name + "\n";
        int count = 0;
        for (std::size_t at = listed.find(needle); at != std::string::npos; at = listed.find(needle, at + 1)) {
            ++count;
        }
        return count;
    }

    // parec recording the source into a file of the test's folder.
    std::unique_ptr<ChildProcess> record(const std::filesystem::path& file) const {
        ChildProcess::Options options;
        options.args = {"/usr/bin/parec", "--device=" + name, "--raw", "--format=float32le", "--rate=48000",
            "--channels=2", "--latency-msec=20", file.string()};
        options.env = pulse.clientEnvironment();
        return std::make_unique<ChildProcess>(options);
    }

    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    TempDir folder{"qm-publisher"};
    std::string name = uniqueSourceName();
};

TEST_F(PulsePublisher, TheSourceAppearsUnderItsDescriptionAndGoesWithThePublisher) {
    {
        PulseSourcePublisher publisher(settings());
        publisher.publish("Quavermint Input", nullptr);
        const std::string listed = sources();
        EXPECT_THAT(listed, HasSubstr("Name: " + name));
        EXPECT_THAT(listed, HasSubstr("Description: Quavermint Input"));
        EXPECT_THAT(listed, HasSubstr("float32le 2ch 48000Hz"));
        EXPECT_THAT(modules(), HasSubstr(publisher.commandSocketPath().string())) << "the rename socket is ours";
    }
    EXPECT_THAT(sources(), Not(HasSubstr("Name: " + name)));
    EXPECT_THAT(modules(), Not(HasSubstr((folder.path() / "host").string())));
}

TEST_F(PulsePublisher, ARecordingProgramStartsAndStopsItAndRecordsWhatIsWrittenSampleExact) {
    ListenerLog listeners; // outlives the publisher, whose server thread calls it
    PulseSourcePublisher publisher(settings());
    publisher.publish("Quavermint Input", listeners.callback());

    const std::filesystem::path file = folder.path() / "recorded.raw";
    auto parec = record(file);
    ASSERT_TRUE(listeners.waitFor(true)) << "recording runs the source";

    // 100 ms of frames no stage can produce by chance, written in 10 ms pieces.
    std::vector<float> audio;
    for (int i = 0; i < 4800; ++i) {
        audio.push_back(float(i + 1) / 100000.0f);
        audio.push_back(-float(i + 1) / 100000.0f);
    }
    for (std::size_t at = 0; at < audio.size(); at += 960) {
        publisher.write(std::span<const float>(audio).subspan(at, 960));
    }
    ASSERT_TRUE(waitForFileSize(file, audio.size() * sizeof(float)));
    parec->signal(SIGINT);
    parec->waitExit();
    ASSERT_TRUE(listeners.waitFor(false)) << "the source idles when the recorder goes";

    const std::vector<float> recorded = readFloats(file);
    EXPECT_NE(std::search(recorded.begin(), recorded.end(), audio.begin(), audio.end()), recorded.end())
        << "the frames arrive whole, in order and unchanged";
    EXPECT_EQ(publisher.droppedBytes(), 0u);
}

TEST_F(PulsePublisher, RenamesReachTheServerWhileAProgramRecords) {
    ListenerLog listeners; // outlives the publisher, whose server thread calls it
    PulseSourcePublisher publisher(settings());
    publisher.publish("Quavermint Input", listeners.callback());
    auto parec = record(folder.path() / "recorded.raw");
    ASSERT_TRUE(listeners.waitFor(true));

    EXPECT_TRUE(publisher.setDescription("Quavermint Input (no source)"));
    EXPECT_THAT(sources(), HasSubstr("Description: Quavermint Input (no source)"));
    EXPECT_TRUE(parec->running()) << "the recording goes on";
    EXPECT_TRUE(publisher.setDescription("Quavermint Input"));
    EXPECT_THAT(sources(), Not(HasSubstr("(no source)")));

    EXPECT_FALSE(publisher.setDescription("Quavermint' device.class='x")) << "no text that could carry more";
    EXPECT_THAT(sources(), HasSubstr("Description: Quavermint Input"));
}

TEST_F(PulsePublisher, ASourceAnEarlierHostLeftBehindIsReplaced) {
    PulseSourcePublisher first(settings());
    const std::string pipe = first.pipePath().string();
    // What a host that was killed leaves: its pipe source, loaded with its pipe's path.
    pulse.pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + pipe});
    ASSERT_THAT(sources(), HasSubstr("Name: " + name));

    first.publish("Quavermint Input", nullptr);
    EXPECT_THAT(sources(), HasSubstr("Description: Quavermint Input"));
    EXPECT_EQ(sourcesNamed(), 1);
}

TEST_F(PulsePublisher, ASourceOfThatNameThatIsNotOursIsLeftAlone) {
    std::string module = pulse.pactl({"load-module", "module-null-source", "source_name=" + name});
    module.erase(module.find_last_not_of(" \n") + 1);
    {
        PulseSourcePublisher publisher(settings());
        EXPECT_THROW(publisher.publish("Quavermint Input", nullptr), PublishError);
    }
    EXPECT_EQ(sourcesNamed(), 1) << "still there";
    pulse.pactl({"unload-module", module});
}

TEST_F(PulsePublisher, FoldersAndNamesThatCouldCarryArgumentsAreRefused) {
    PulseSourcePublisher::Settings spaced = settings();
    spaced.folder = folder.path() / "with space";
    EXPECT_THROW(PulseSourcePublisher{spaced}, PublishError);
    PulseSourcePublisher::Settings named = settings();
    named.sourceName = "x file=/etc/passwd";
    EXPECT_THROW(PulseSourcePublisher{named}, PublishError);
}

// PipeWire's server answers the loading of the pipe source before it lists the source to the
// loading client, the more often the busier it is with other programs' streams; a host that
// looked only once then ended with "the pipe source did not appear". Hosts start, one after
// another, beside two players and a recorder of their sink.
TEST(PulsePublisherOnPipeWire, TheSourceIsThereWhenPublishReturnsAlsoWhileTheServerIsBusy) {
    PrivatePipeWireServer pipewire;
    const ScopedEnv server("PULSE_SERVER", pipewire.address().c_str());
    TonePlayer first(pipewire, TonePlayer::Options::sine(440).withLatency(50));
    TonePlayer second(pipewire, TonePlayer::Options::sine(640).withLatency(50).atRate(44100));
    ChildProcess::Options recorder;
    recorder.args = {"/usr/bin/parec", "--device=" + std::string(PrivatePipeWireServer::kDefaultSink) + ".monitor",
        "--raw", "--latency-msec=20", "/dev/null"};
    recorder.env = pipewire.clientEnvironment();
    ChildProcess parec(recorder);
    TempDir folder{"qm-publisher"};
    util::ensurePrivateFolder(folder.path() / "host");
    PulseSourcePublisher::Settings settings;
    settings.sourceName = uniqueSourceName();
    settings.folder = folder.path() / "host";

    for (int start = 1; start <= 30; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        PulseSourcePublisher publisher(settings);
        ASSERT_NO_THROW(publisher.publish("Quavermint Input", nullptr));
        EXPECT_THAT(pipewire.pactl({"list", "short", "sources"}), HasSubstr(settings.sourceName));
    }
}

} // namespace
} // namespace quavermint::test
