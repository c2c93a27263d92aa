/*
 * Drives a MediaPipeline with filters that do no media work: they note start and stop in one
 * shared journal and report codes on demand. addFilter hooks a filter up to the pipeline, so
 * reports count even before start(), and stop() unhooks it. A report is logged, the first code
 * other than 0 is kept, and a waiter is told through the shared condition and, if set, the wake
 * descriptor. The last two tests check the sink defaults and the audio format record on their own.
 */
#include "core/pipeline/BaseMediaFilter.h"
#include "core/pipeline/IMediaSink.h"
#include "core/pipeline/MediaPipeline.h"
#include "support/LogLineCapture.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quavermint {
namespace {

// Records its start/stop calls into a shared journal and reports errors on demand.
class JournalFilter final : public BaseMediaFilter {
public:
    JournalFilter(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}

    void start() override
    {
        // Noted before the throw, so a failed start still shows in the journal.
        journal.push_back("start " + name);
        if (failStart) {
            throw std::runtime_error("cannot start " + name);
        }
    }
    void stop() override { journal.push_back("stop " + name); }
    void report(int code) { reportError({code}); }

    bool failStart = false;

private:
    std::string name;
    // Not owned: the journal has to outlive each filter that writes to it.
    std::vector<std::string>& journal;
};

class Pipeline : public testing::Test {
protected:
    // The tests wait on the same condition and mutex that the pipeline reports through.
    std::shared_ptr<std::condition_variable> condition = std::make_shared<std::condition_variable>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::vector<std::string> journal;
    test::LogLineCapture log;

    std::shared_ptr<JournalFilter> filter(const std::string& name)
    {
        return std::make_shared<JournalFilter>(name, journal);
    }
};

TEST_F(Pipeline, StartsFromSinkToSourceAndStopsInAddedOrder)
{
    MediaPipeline pipeline(condition, mutex);
    pipeline.addFilter(filter("source"));
    pipeline.addFilter(filter("transform"));
    pipeline.addFilter(filter("sink"));

    pipeline.start();
    pipeline.stop();

    // Starting at the far end means each stage is running before the one added ahead of it.
    EXPECT_EQ(journal, (std::vector<std::string>{"start sink", "start transform", "start source", "stop source",
                                                 "stop transform", "stop sink"}));
}

TEST_F(Pipeline, EmptyPipelineStartsAndStops)
{
    MediaPipeline pipeline(condition, mutex);
    pipeline.start();
    pipeline.stop();
    EXPECT_EQ(pipeline.firstErrorCode(), 0);
}

TEST_F(Pipeline, FailingStartLeavesEarlierAddedFiltersUnstarted)
{
    MediaPipeline pipeline(condition, mutex);
    auto transform = filter("transform");
    transform->failStart = true;
    pipeline.addFilter(filter("source"));
    pipeline.addFilter(transform);
    pipeline.addFilter(filter("sink"));

    EXPECT_THROW(pipeline.start(), std::runtime_error);
    // The source was added first, so its turn never came. There is no stop entry either: start()
    // lets the exception out without stopping the sink it had started.
    EXPECT_EQ(journal, (std::vector<std::string>{"start sink", "start transform"}));
}

TEST_F(Pipeline, FirstNonZeroCodeIsKeptAndEveryReportIsLogged)
{
    MediaPipeline pipeline(condition, mutex);
    auto source = filter("source");
    auto mic = filter("mic");
    pipeline.addFilter(source);
    pipeline.addFilter(mic);

    source->report(513);
    mic->report(2);

    // 513 came first and stays; the later 2 is logged but not stored.
    EXPECT_EQ(pipeline.firstErrorCode(), 513);
    EXPECT_EQ(log.count("Pipeline stopped because the recorded application went away (handled)", spdlog::level::warn), 1);
    EXPECT_EQ(log.count("Pipeline error from filter: 2", spdlog::level::err), 1);
}

// Handled ends (0, 512, 513, 514) never reach the crash reporter; every other code does, once per report.
TEST_F(Pipeline, OnlyErrorCodesAreSentToTheCrashReporter)
{
    MediaPipeline pipeline(condition, mutex);
    auto source = filter("source");
    pipeline.addFilter(source);

    // 0 leaves the stored code alone, so 512 is the first to be kept; only 2 and 7 give a capture.
    for (int code : {0, 512, 513, 514, 2, 7}) {
        source->report(code);
    }

    EXPECT_EQ(log.count("Sentry captureError"), 2);
    EXPECT_EQ(log.count("Sentry captureError: Pipeline filter error (0x2)", spdlog::level::err), 1);
    EXPECT_EQ(log.count("Sentry captureError: Pipeline filter error (0x7)", spdlog::level::err), 1);
    EXPECT_EQ(pipeline.firstErrorCode(), 512);
}

TEST_F(Pipeline, CompletedReportWakesWaitersButStoresNothing)
{
    MediaPipeline pipeline(condition, mutex);
    auto source = filter("source");
    pipeline.addFilter(source);

    // The reporter needs the shared mutex, which this thread gives up only inside wait_for: the
    // notification therefore reaches this waiter.
    std::unique_lock lock(*mutex);
    std::thread reporter([&] { source->report(0); });
    // Code 0 changes no state a predicate could test, so the wake-up itself is what is checked.
    const std::cv_status status = condition->wait_for(lock, std::chrono::seconds(30));
    // wait_for returns holding the mutex; joining before letting go could leave the reporter
    // waiting for it forever.
    lock.unlock();
    reporter.join();

    EXPECT_EQ(status, std::cv_status::no_timeout);
    EXPECT_EQ(pipeline.firstErrorCode(), 0);
    EXPECT_EQ(log.count("Pipeline filter completed successfully", spdlog::level::info), 1);

    source->report(514); // a later non-zero code is still stored
    EXPECT_EQ(pipeline.firstErrorCode(), 514);
    EXPECT_EQ(log.count("Pipeline stopped because the microphone went away (handled)", spdlog::level::warn), 1);
}

TEST_F(Pipeline, ReportWakesAWaiterOnTheSharedCondition)
{
    MediaPipeline pipeline(condition, mutex);
    auto source = filter("source");
    pipeline.addFilter(source);

    std::unique_lock lock(*mutex);
    std::thread reporter([&] { source->report(512); });
    // The predicate runs with the mutex held, so firstErrorCode() must not lock it. It also sees
    // through spurious wake-ups.
    const bool signalled =
        condition->wait_for(lock, std::chrono::seconds(30), [&] { return pipeline.firstErrorCode() != 0; });
    lock.unlock();
    reporter.join();

    EXPECT_TRUE(signalled);
    EXPECT_EQ(pipeline.firstErrorCode(), 512);
    EXPECT_EQ(log.count("Pipeline stopped for a device reconfiguration (handled, not an error)", spdlog::level::warn), 1);
}

TEST_F(Pipeline, EveryReportCountsUpTheWakeDescriptor)
{
    // Non-blocking, so the read of a zero counter fails at once where it would otherwise hang.
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(wake, 0);
    MediaPipeline pipeline(condition, mutex);
    pipeline.setErrorWakeDescriptor(wake);
    auto source = filter("source");
    pipeline.addFilter(source);
    std::uint64_t count = 0;
    EXPECT_LT(::read(wake, &count, sizeof count), 0) << "nothing reported yet";

    source->report(2);
    source->report(513);
    ASSERT_EQ(::read(wake, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    // One read takes the whole sum and resets it; the handled 513 counts as much as the error 2.
    EXPECT_EQ(count, 2u);
    ::close(wake);
}

TEST_F(Pipeline, StopDetachesCallbacksSoLateReportsGoNowhere)
{
    // Held outside the block so that the filter outlives its pipeline.
    auto source = filter("source");
    {
        MediaPipeline pipeline(condition, mutex);
        pipeline.addFilter(source);
        pipeline.start();
        pipeline.stop();
        source->report(7);
        EXPECT_EQ(pipeline.firstErrorCode(), 0);
    }
    // The pipeline is gone; a late IO callback must not reach it.
    source->report(9);
    EXPECT_FALSE(log.contains("Pipeline error from filter"));
}

// A sink that only takes IMediaSink's defaults.
class DefaultSink final : public IMediaSink {
public:
    void start() override {}
    void stop() override {}
    void push(int, const std::shared_ptr<MediaPacketSample>&) override {}
};

TEST(MediaSinkDefaults, IgnoreCallbackAndRefuseFormats)
{
    DefaultSink sink;
    bool called = false;
    sink.setErrorCallback([&](IMediaFilter*, const MediaFilterError&) { called = true; });
    // A default sink turns down even a plain PCM format; one that can adapt has to override this.
    EXPECT_FALSE(sink.reconfigureInput(MediaFormat{MediaFormat::kRawPcm, AudioDescription::float32(48000, 2)}));
    EXPECT_FALSE(called);
}

TEST(AudioDescriptionRecord, Float32StereoAt48k)
{
    const AudioDescription d = AudioDescription::float32(48000, 2);
    // 4 bytes a sample times 2 channels is 8 a frame; 8 times 48,000 is 384,000 a second.
    EXPECT_EQ(d, (AudioDescription{48000, 2, 32, SampleFormat::Float, 8, 384000}));
}

} // namespace
} // namespace quavermint
