#pragma once

// The set-up the system-audio source's tests share: a simulated world, a clock that follows it, a
// process table, queues the test drives, a collecting sink, a fresh HOME and a fresh process-wide
// capture state. Tests of this folder include it; it is not a test program itself.

#include "core/pipeline/IMediaFilter.h"
#include "platform/capture/SystemAudioSourceCoreTaps.h"
#include "platform/hal/sim/SimWorld.h"
#include "platform/os/DispatchQueue.h"
#include "platform/os/ManualExecutor.h"
#include "support/CollectingSink.h"
#include "support/FakeProcessTable.h"
#include "support/SimCaptureClock.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quavermint::test {

class SystemAudioRig {
public:
    // The application-support folder exists, as it does once the service has started logging.
    SystemAudioRig() : clock(*world)
    {
        std::filesystem::create_directories(home.path() / "Library" / "Application Support" / "Quavermint");
    }

    ~SystemAudioRig()
    {
        if (source) {
            source->stop();
            source.reset();
        }
    }

    // --- the world ----------------------------------------------------------------------------
    hal::ObjectId addOutput(const std::string& name, const std::string& uid, std::uint32_t channels,
                            bool makeDefault = false, double rate = 48000.0)
    {
        hal::sim::DeviceSpec spec = hal::sim::DeviceSpec::output(name, uid, channels);
        spec.sampleRate = rate;
        return addOutput(spec, makeDefault);
    }

    hal::ObjectId addOutput(hal::sim::DeviceSpec spec, bool makeDefault)
    {
        const hal::ObjectId device = world->addDevice(std::move(spec));
        if (makeDefault) {
            world->setDefaultOutput(device);
        }
        world->drainNotifications();
        return device;
    }

    // A process playing a constant `level` on both of its channels (on the default output unless
    // `devices` says otherwise, landing on device channels `channels`); also entered in the
    // process table under `parent`.
    hal::ObjectId addPlayer(std::int32_t pid, const std::string& bundleId, float level,
                            std::vector<hal::ObjectId> devices = {}, std::vector<std::uint32_t> channels = {0, 1},
                            std::int32_t parent = 1)
    {
        hal::sim::ProcessSpec spec;
        spec.pid = pid;
        spec.parentPid = parent;
        spec.bundleId = bundleId;
        spec.playing = true;
        spec.outputDevices = std::move(devices);
        spec.channels = std::move(channels);
        spec.signal = hal::sim::Signal::constant(level);
        processes->add(pid, parent, "/usr/bin/" + bundleId);
        const hal::ObjectId object = world->addProcess(spec);
        world->drainNotifications();
        return object;
    }

    // --- the source ---------------------------------------------------------------------------
    SystemAudioServices services()
    {
        SystemAudioServices s;
        s.server = std::shared_ptr<hal::ISoundServer>(std::shared_ptr<void>(), world.get());
        s.processes = processes;
        s.clock = &clock;
        s.makeQueue = [this](const std::string& label, os::QualityOfService qos) -> std::shared_ptr<os::IDispatchQueue> {
            if (label == "com.quavermint.tap-rebuild") {
                return rebuildQueue;
            }
            if (label == "com.quavermint.tap-diag") {
                return diagQueue;
            }
            return std::make_shared<os::DispatchQueue>(label, qos);
        };
        s.processState = processState;
        s.selfPid = 4242;
        return s;
    }

    SystemAudioSourceCoreTaps& makeSource()
    {
        source = std::make_shared<SystemAudioSourceCoreTaps>(sink, services());
        source->setErrorCallback([this](IMediaFilter*, const MediaFilterError& error) {
            std::lock_guard lock(errorMutex);
            errors.push_back(error.code);
        });
        return *source;
    }

    std::vector<int> reportedErrors()
    {
        std::lock_guard lock(errorMutex);
        return errors;
    }

    void start()
    {
        source->start();
        nextRound = 1;
    }

    void runRebuilds() { rebuildQueue->runPending(); }
    void runReports() { diagQueue->runPending(); }

    // --- the watchdog -------------------------------------------------------------------------

    // Lets the watchdog run `seconds` once-a-second rounds: for each, waits until its round has
    // begun (it has read the clock), moves the world on by one second, and at the end waits until
    // the last round's checks are done (the next round has begun).
    void watchdogSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            awaitRound(nextRound);
            world->advance(std::chrono::seconds(1));
            ++nextRound;
        }
        awaitRound(nextRound);
    }

    void awaitRound(std::uint64_t round)
    {
        waitFor([&] { return source->watchdogRounds() >= round; }, "watchdog round");
    }

    // Waits (in real time, bounded) until `condition` holds; a test failure when it never does.
    static void waitFor(const std::function<bool()>& condition, const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Every float the sink received, and their largest magnitude from `skipFloats` on.
    std::vector<float> received() const { return sink->allFloats(); }

    ScopedHome home;
    std::unique_ptr<hal::sim::SimWorld> world = std::make_unique<hal::sim::SimWorld>();
    SimCaptureClock clock;
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    std::shared_ptr<os::ManualExecutor> rebuildQueue = std::make_shared<os::ManualExecutor>();
    std::shared_ptr<os::ManualExecutor> diagQueue = std::make_shared<os::ManualExecutor>();
    std::shared_ptr<CaptureProcessState> processState = std::make_shared<CaptureProcessState>();
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
    std::shared_ptr<SystemAudioSourceCoreTaps> source;
    std::uint64_t nextRound = 1;

private:
    std::mutex errorMutex;
    std::vector<int> errors;
};

} // namespace quavermint::test
