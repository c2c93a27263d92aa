#pragma once

// Header-only so that the shared test-support library needs neither the capture nor the
// sound-server library: tests that include it link quavermint_capture and quavermint_hal_sim.
#include "platform/capture/SystemAudioServices.h"
#include "platform/hal/sim/SimWorld.h"
#include "platform/os/DispatchQueue.h"
#include "platform/os/ManualExecutor.h"
#include "support/FakeProcessTable.h"
#include "support/SimCaptureClock.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace quavermint::test {

// What a capture built by the service's code works with, on a simulated sound server the test
// drives: the world, a clock that follows it, a process table of the test's own, the tap-rebuild
// and report queues as manual executors (runRebuilds / runReports), a fresh process-wide capture
// state and a fresh HOME with the application-support folder the capture-path files go to.
//
//     SimCaptureServices sim(SimWorldBuilder().output("Speakers", "sim.speakers").build());
//     sim.addPlayer(501, "com.spotify.client", 0.1f);
//     auto source = std::make_shared<SystemAudioSourceCoreTaps>(sink, sim.services());
//
// Everything built on services() (sources, their units, taps and listeners) must be stopped and
// released before this object goes.
class SimCaptureServices final {
public:
    explicit SimCaptureServices(std::unique_ptr<hal::sim::SimWorld> simWorld)
        : world(std::move(simWorld)), clock(*world)
    {
        std::filesystem::create_directories(home.path() / "Library" / "Application Support" / "Quavermint");
    }

    SimCaptureServices(const SimCaptureServices&) = delete;
    SimCaptureServices& operator=(const SimCaptureServices&) = delete;

    // The world as the shared sound server (not owned: this object keeps it).
    SystemAudioServices services()
    {
        SystemAudioServices s;
        s.server = std::shared_ptr<hal::ISoundServer>(std::shared_ptr<void>(), world.get());
        s.processes = processes;
        s.clock = &clock;
        s.makeQueue = [rebuild = rebuildQueue, diag = diagQueue](const std::string& label, os::QualityOfService qos)
            -> std::shared_ptr<os::IDispatchQueue> {
            if (label == "com.quavermint.tap-rebuild") {
                return rebuild;
            }
            if (label == "com.quavermint.tap-diag") {
                return diag;
            }
            return std::make_shared<os::DispatchQueue>(label, qos);
        };
        s.processState = processState;
        s.selfPid = 4242;
        return s;
    }

    // A process playing a constant `level` on both channels of the default output, also entered in
    // the process table (child of pid 1).
    hal::ObjectId addPlayer(std::int32_t pid, const std::string& bundleId, float level)
    {
        hal::sim::ProcessSpec spec;
        spec.pid = pid;
        spec.parentPid = 1;
        spec.bundleId = bundleId;
        spec.playing = true;
        spec.channels = {0, 1};
        spec.signal = hal::sim::Signal::constant(level);
        processes->add(pid, 1, "/usr/bin/" + bundleId);
        const hal::ObjectId object = world->addProcess(spec);
        world->drainNotifications();
        return object;
    }

    // The device with this UID, kNoObject when none.
    hal::ObjectId device(const std::string& uid) const
    {
        hal::ObjectId id = hal::kNoObject;
        world->translateUidToDevice(uid, id);
        return id;
    }

    void runRebuilds() { rebuildQueue->runPending(); }
    void runReports() { diagQueue->runPending(); }

    ScopedHome home;
    std::unique_ptr<hal::sim::SimWorld> world;
    SimCaptureClock clock;
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    std::shared_ptr<os::ManualExecutor> rebuildQueue = std::make_shared<os::ManualExecutor>();
    std::shared_ptr<os::ManualExecutor> diagQueue = std::make_shared<os::ManualExecutor>();
    std::shared_ptr<CaptureProcessState> processState = std::make_shared<CaptureProcessState>();
};

} // namespace quavermint::test
