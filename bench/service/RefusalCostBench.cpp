// What another user's connection to the sandbox endpoint costs the service: CPU of the thread that
// serves the listener (as the service's loop does: poll, then drain) per refused connection,
// beside the CPU the flooding process spends per connection it makes. A refusal should cost the
// service about what the connection costs the flood, not several times more (as a log line per
// refusal, flushed to the rotating files, once made it). The service's logging is set up as in
// the service, in a scratch folder. Needs root: the flood runs as "nobody".
#include "service/DaemonXpcListener.h"

#include "core/ipc/XpcPacket.h"
#include "core/log/Logging.h"
#include "support/ForeignUser.h"
#include "support/ForeignUserProcess.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

namespace quavermint::test {
namespace {

constexpr int kConnectionsPerRun = 20'000;

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double seconds(const timeval& value) { return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6; }

void SandboxEndpointRefusal(benchmark::State& state) {
    if (!ForeignUserProcess::available()) {
        state.SkipWithError("needs root to act as another user");
        return;
    }
    const auto previous = spdlog::default_logger();
    const TempDir logs("qm-bench-refusal");
    initLogging(logs.str(), "quavermint-daemon.log");
    const std::string name = "qm-bench-refusal-" + std::to_string(::getpid());
    auto xpc = DaemonXpcListener::start(name, "/unused", nullptr, nullptr);
    if (!xpc) {
        spdlog::set_default_logger(previous);
        state.SkipWithError("cannot listen");
        return;
    }
    double serviceCpu = 0;
    double floodCpu = 0;
    long long refused = 0;
    for (auto _ : state) {
        const pid_t flood = startAsAnotherUser([&] {
            sockaddr_un address;
            const std::size_t length = ipc::makeAbstractAddress(name, address);
            for (int i = 0; i < kConnectionsPerRun; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length));
                ::close(fd);
            }
            return 0;
        });
        const double before = threadCpuSeconds();
        rusage usage{};
        int status = 0;
        const int listeningFd = xpc->descriptors().front();
        while (::wait4(flood, &status, WNOHANG, &usage) == 0) {
            pollfd listening{listeningFd, POLLIN, 0};
            ::poll(&listening, 1, 10);
            xpc->drain();
        }
        xpc->drain(); // the last ones queued
        serviceCpu += threadCpuSeconds() - before;
        floodCpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
        refused += kConnectionsPerRun;
    }
    state.counters["service_us_per_refusal"] = serviceCpu / static_cast<double>(refused) * 1e6;
    state.counters["flood_us_per_connection"] = floodCpu / static_cast<double>(refused) * 1e6;
    spdlog::set_default_logger(previous);
}

BENCHMARK(SandboxEndpointRefusal)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace quavermint::test
