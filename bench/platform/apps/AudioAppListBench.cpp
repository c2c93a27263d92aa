/*
 * Times two lookups: listing audio applications over a simulated sound system with fake process
 * and application tables, and listing the running applications of the real machine. The first has
 * a fixed, repeatable load set by its argument; the second depends on what happens to be running,
 * so its figures compare only on the same machine in a similar state.
 */
#include "platform/apps/AudioAppList.h"

#include "platform/hal/sim/SimWorld.h"
#include "platform/os/DesktopApplications.h"
#include "platform/os/ProcProcessTable.h"
#include "support/FakeProcessTable.h"
#include "support/FakeRunningApplications.h"

#include <benchmark/benchmark.h>

namespace quavermint {
namespace {

// A busy desktop: `apps` applications, each with two helpers one of which plays, and a DAW.
void ListOnABusyDesktop(benchmark::State& state) {
    const auto apps = static_cast<std::int32_t>(state.range(0));
    hal::sim::SimWorld world;
    world.setDefaultOutput(world.addDevice(hal::sim::DeviceSpec::output("Speakers", "sim.speakers")));
    test::FakeProcessTable processes;
    test::FakeRunningApplications applications;
    processes.add(1, 0, "/sbin/init");
    processes.add(2, 1, "/opt/REAPER/reaper");
    applications.add(os::RunningApplication{2, "reaper", "REAPER", "reaper", true});
    for (std::int32_t i = 0; i < apps; ++i) {
        // Steps of 10 leave room for the three pids of each application: i = 39 takes 1390 to
        // 1392, clear of pids 1 and 2.
        const std::int32_t pid = 1000 + 10 * i;
        processes.add(pid, 1, "/usr/bin/app" + std::to_string(i));
        processes.add(pid + 1, pid, "/usr/bin/app" + std::to_string(i));
        // The playing helper is a grandchild of the registered application, so its pid matches no
        // application directly and the link runs through two parents.
        processes.add(pid + 2, pid + 1, "/usr/bin/app" + std::to_string(i));
        applications.add(os::RunningApplication{pid, "org.example.App" + std::to_string(i), "App " + std::to_string(i),
                                                "app" + std::to_string(i), true});
        hal::sim::ProcessSpec helper;
        helper.pid = pid + 2;
        helper.bundleId = "app" + std::to_string(i);
        helper.playing = true;
        world.addProcess(helper);
    }
    const AudioAppSources sources{&world, processes, applications};
    for (auto _ : state) {
        benchmark::DoNotOptimize(listAudioApps(false, sources));
    }
}
// With 40 applications the process table holds 122 entries, 40 of them playing.
BENCHMARK(ListOnABusyDesktop)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

// The running applications of this machine: every process in /proc against the desktop entries.
void RunningApplicationsOfThisMachine(benchmark::State& state) {
    const os::DesktopApplications applications(os::systemProcessTable());
    for (auto _ : state) {
        benchmark::DoNotOptimize(applications.runningApplications());
    }
}
BENCHMARK(RunningApplicationsOfThisMachine)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint
