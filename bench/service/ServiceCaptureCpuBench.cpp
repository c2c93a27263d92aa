// CPU time of the capture service per second of captured audio, beside parec recording the same
// monitor in the same run. Both run on a private PulseAudio server while a tone plays; the service
// captures the system mix (which is that monitor's audio) into its ring.
#include "service/RunningServiceProbe.h"
#include "core/ipc/DriverIPCClient.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/TonePlayer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

// User plus system CPU seconds a process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which ends at the last ')': state is field 3, utime 14, stime 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::stol(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The service capturing the system mix while a tone plays, and parec recording the default
// sink's monitor beside it.
class CaptureRun {
public:
    CaptureRun() {
        auto environment = pulse.clientEnvironment();
        environment.emplace_back("QUAVERMINT_AUDIO_BACKEND", "pulse");
        service = std::make_unique<ChildProcess>(sandbox.programOptions(QUAVERMINT_SERVICE_PATH, environment));
        if (!eventually([&] { return serviceAnswersAt(sandbox.socketPath, 200); })) {
            throw std::runtime_error("the service does not listen");
        }
        ipc::DriverIPCClient::Settings settings;
        settings.controlSocketPath = sandbox.socketPath;
        settings.xpcServiceName = "qm-bench-unused";
        client = std::make_unique<ipc::DriverIPCClient>(settings);
        ipc::StartCaptureReplyPayload reply{};
        if (!client->connect() || !client->startCapture(48000, 2, 512, reply) || reply.status != 0) {
            throw std::runtime_error("the service refused the capture: "
                                     + std::string(reply.message, strnlen(reply.message, sizeof reply.message)));
        }
        ChildProcess::Options recorder;
        recorder.args = {"/usr/bin/parec", std::string("--device=") + PrivatePulseServer::kDefaultSink + ".monitor",
                         "--raw", "--format=float32le", "--rate=48000", "--channels=2", "/dev/null"};
        recorder.env = pulse.clientEnvironment();
        parec = std::make_unique<ChildProcess>(recorder);
    }

    ~CaptureRun() {
        for (ChildProcess* child : {parec.get(), service.get()}) {
            if (child != nullptr && child->running()) {
                child->signal(SIGTERM);
                child->waitExit();
            }
        }
    }

    pid_t servicePid() const { return service->pid(); }
    pid_t parecPid() const { return parec->pid(); }

private:
    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    TonePlayer tone{pulse, TonePlayer::Options::sine(1000.0)};
    TempDir root{"qm-bench"};
    ServiceSandbox sandbox{root.path(), "qm-bench"};
    std::unique_ptr<ChildProcess> service;
    std::unique_ptr<ipc::DriverIPCClient> client;
    std::unique_ptr<ChildProcess> parec;
};

void BM_ServiceCaptureAgainstParec(benchmark::State& state) {
    std::unique_ptr<CaptureRun> run;
    try {
        run = std::make_unique<CaptureRun>();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::this_thread::sleep_for(500ms); // past start-up
    double serviceCpu = 0;
    double parecCpu = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        const double serviceBefore = cpuSeconds(run->servicePid());
        const double parecBefore = cpuSeconds(run->parecPid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1s); // one second of audio is captured meanwhile
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        serviceCpu += cpuSeconds(run->servicePid()) - serviceBefore;
        parecCpu += cpuSeconds(run->parecPid()) - parecBefore;
        audioSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["service_cpu_ms_per_audio_s"] = 1000.0 * serviceCpu / audioSeconds;
    state.counters["parec_cpu_ms_per_audio_s"] = 1000.0 * parecCpu / audioSeconds;
}
BENCHMARK(BM_ServiceCaptureAgainstParec)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint::test
