// What the capture service costs beside the sound server's own recording client, measured side by
// side in one run on a private PulseAudio server:
//   - CPU time and wake-ups (context switches of all threads; and apart, only the switches where a
//     thread slept, as a busy machine also preempts threads that run) per second of audio, the
//     service against parec recording the same monitor: the system mix, one application, and a
//     44.1 kHz capture from the 48 kHz server (parec also at 44.1 kHz);
//   - tone onset after a second of silence: when the tone reaches the ring against when it reaches
//     parec on the monitor, and when it reaches "Quavermint Input" against the monitor.
// The machine's per-process CPU figures are noisy: every figure is given as min and median of the
// runs (one run per benchmark iteration), and the server and the clients
// keep to cores of their own (see CorePlacement).
#include "service/RunningServiceProbe.h"
#include "core/ipc/DriverIPCClient.h"
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedRingMapping.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/PrivatePulseServer.h"
#include "support/ProcessCpu.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"
#include "support/TonePlayer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr double kToneHz = 1000.0;
constexpr std::uint32_t kServerRate = 48000;
constexpr std::uint32_t kResampledRate = 44100;
// parec asks for fragments of about one service cycle (512 frames at 48 kHz), as a low-latency
// recorder would.
constexpr const char* kParecLatency = "--latency-msec=10";
// A sample above this is the tone (the null sink's monitor is exact silence otherwise).
constexpr float kLoud = 0.05f;

// Where the scheduler places each process changes from run to run, and on a virtual machine a
// wake-up that crosses cores costs far more than one that does not: left free, a client's CPU
// figure doubles or halves between runs of one tree. So the server (with the player that feeds it)
// runs on the first core the bench may use, and the two clients measured side by side, the service
// and parec, on the second: each pays for its wake-ups from the server alike. With one core allowed,
// everything shares it. A child takes the affinity of the thread that starts it.
class CorePlacement {
public:
    CorePlacement() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE && cores_.size() < 2; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    cores_.push_back(cpu);
                }
            }
        }
    }
    void forServer() const { runOn(0); }
    void forClients() const { runOn(1); }

private:
    void runOn(std::size_t index) const {
        if (cores_.empty()) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cores_[std::min(index, cores_.size() - 1)], &one);
        sched_setaffinity(0, sizeof one, &one);
    }

    std::vector<int> cores_;
};

const CorePlacement& corePlacement() {
    static const CorePlacement placement; // taken before the bench moves itself
    return placement;
}

struct Switches {
    double voluntary = 0;    // the thread slept and was woken
    double involuntary = 0;  // the thread was preempted while it ran (a busy machine, a woken server thread)
};

// Context switches of every live thread of a process so far.
Switches switchesOf(pid_t pid) {
    Switches switches;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:")) {
                switches.voluntary += std::stod(line.substr(line.find(':') + 1));
            } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
                switches.involuntary += std::stod(line.substr(line.find(':') + 1));
            }
        }
    }
    return switches;
}

struct Usage {
    double cpu = 0;
    double wakeUps = 0;    // every context switch counts as one wake-up of that thread
    double sleepWakes = 0; // only those where the thread slept
};

Usage usageOf(pid_t pid) {
    const Switches switches = switchesOf(pid);
    return {processCpuSeconds(pid), switches.voluntary + switches.involuntary, switches.voluntary};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void reportMinMedian(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    if (values.empty()) {
        return;
    }
    state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
    state.counters[name + "_med"] = median(values);
}

std::string replyMessage(const ipc::StartCaptureReplyPayload& reply) {
    return std::string(reply.message, strnlen(reply.message, sizeof reply.message));
}

// The capture service on the private server, with a control client of its own.
class ServiceUnderTest {
public:
    ServiceUnderTest(PrivatePulseServer& pulse, std::vector<std::pair<std::string, std::string>> extraEnvironment = {})
        : environment_(pulse.clientEnvironment()) {
        environment_.emplace_back("QUAVERMINT_AUDIO_BACKEND", "pulse");
        environment_.insert(environment_.end(), extraEnvironment.begin(), extraEnvironment.end());
        service_ = std::make_unique<ChildProcess>(sandbox_.programOptions(QUAVERMINT_SERVICE_PATH, environment_));
        if (!eventually([&] { return serviceAnswersAt(sandbox_.socketPath, 200); })) {
            throw std::runtime_error("the service does not listen");
        }
        ipc::DriverIPCClient::Settings settings;
        settings.controlSocketPath = sandbox_.socketPath;
        settings.xpcServiceName = "qm-bench-unused";
        client_ = std::make_unique<ipc::DriverIPCClient>(settings);
        if (!client_->connect()) {
            throw std::runtime_error("cannot connect to the service");
        }
    }

    ~ServiceUnderTest() {
        for (ChildProcess* child : {host_.get(), service_.get()}) {
            if (child != nullptr && child->running()) {
                child->signal(SIGTERM);
                child->waitExit();
            }
        }
    }

    ServiceUnderTest(const ServiceUnderTest&) = delete;
    ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

    void captureSystemMix(std::uint32_t rate) {
        ipc::StartCaptureReplyPayload reply{};
        if (!client_->startCapture(rate, 2, 512, reply) || reply.status != 0) {
            throw std::runtime_error("the service refused the capture: " + replyMessage(reply));
        }
    }

    void captureApplication(pid_t pid) {
        ipc::StartCaptureReplyPayload reply{};
        if (!client_->startCapture(kServerRate, 2, 512, reply, {}, "bench", true, {static_cast<std::uint32_t>(pid)})
            || reply.status != 0) {
            throw std::runtime_error("the service refused the capture: " + replyMessage(reply));
        }
    }

    // Starts the driver host, which publishes "Quavermint Input" from the ring.
    void publishInput() {
        auto environment = environment_;
        environment.emplace_back("QUAVERMINT_DRIVER_MARKER", (sandbox_.home / "driver-loaded").string());
        environment.emplace_back("QUAVERMINT_DRIVER_LOG", (sandbox_.home / "driver.log").string());
        ChildProcess::Options options = sandbox_.programOptions(QUAVERMINT_DRIVER_HOST_PATH, environment);
        options.args.insert(options.args.end(), {"--driver", QUAVERMINT_DRIVER_MODULE_PATH, "--ready"});
        options.pipeStdout = true;
        host_ = std::make_unique<ChildProcess>(options);
        if (host_->readLine().value_or("") != "ready") {
            throw std::runtime_error("the driver host did not publish its source");
        }
    }

    pid_t pid() const { return service_->pid(); }
    const ServiceSandbox& sandbox() const { return sandbox_; }

private:
    TempDir root_{"qm-bench"};
    ServiceSandbox sandbox_{root_.path(), "qm-bench"};
    std::vector<std::pair<std::string, std::string>> environment_;
    std::unique_ptr<ChildProcess> service_;
    std::unique_ptr<ChildProcess> host_;
    std::unique_ptr<ipc::DriverIPCClient> client_;
};

// parec recording one source (or one sink input through its sink's monitor) into a file.
std::unique_ptr<ChildProcess> startParec(const PrivatePulseServer& pulse, const std::vector<std::string>& what,
                                         std::uint32_t rate, const std::filesystem::path& file) {
    ChildProcess::Options recorder;
    recorder.args = {"/usr/bin/parec"};
    recorder.args.insert(recorder.args.end(), what.begin(), what.end());
    recorder.args.insert(recorder.args.end(), {"--raw", "--format=float32le", "--rate=" + std::to_string(rate),
                                               "--channels=2", kParecLatency, file.string()});
    recorder.env = pulse.clientEnvironment();
    return std::make_unique<ChildProcess>(recorder);
}

// The index of the one sink input that plays on the server.
std::string onlySinkInput(const PrivatePulseServer& pulse) {
    std::string index;
    if (!eventually([&] {
            const std::string streams = pulse.pactl({"list", "short", "sink-inputs"});
            index = streams.substr(0, streams.find_first_of(" \t\n"));
            return !index.empty();
        })) {
        throw std::runtime_error("the tone does not play");
    }
    return index;
}

void stopChild(std::unique_ptr<ChildProcess>& child) {
    if (child && child->running()) {
        child->signal(SIGTERM);
        child->waitExit();
    }
    child.reset();
}

// --- CPU and wake-ups -----------------------------------------------------------------------------------

enum class CostCase { systemMix = 0, oneApplication = 1, resampled = 2 };

void BM_CaptureCostAgainstParec(benchmark::State& state) {
    const auto costCase = static_cast<CostCase>(state.range(0));
    corePlacement().forServer();
    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    std::unique_ptr<TonePlayer> tone;
    std::unique_ptr<ServiceUnderTest> service;
    std::unique_ptr<ChildProcess> parec;
    TempDir scratch{"qm-bench-parec"};
    try {
        tone = std::make_unique<TonePlayer>(pulse, TonePlayer::Options::sine(kToneHz));
        corePlacement().forClients();
        service = std::make_unique<ServiceUnderTest>(pulse);
        const std::uint32_t rate = costCase == CostCase::resampled ? kResampledRate : kServerRate;
        std::vector<std::string> what{std::string("--device=") + PrivatePulseServer::kDefaultSink + ".monitor"};
        if (costCase == CostCase::oneApplication) {
            what.push_back("--monitor-stream=" + onlySinkInput(pulse));
            service->captureApplication(tone->pid());
        } else {
            service->captureSystemMix(rate);
        }
        parec = startParec(pulse, what, rate, "/dev/null");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::this_thread::sleep_for(1s); // past start-up
    std::vector<double> serviceCpu, parecCpu, cpuRatio, serviceWakes, parecWakes, wakeRatio;
    std::vector<double> serviceSleepWakes, parecSleepWakes, sleepWakeRatio;
    for (auto _ : state) {
        const Usage serviceBefore = usageOf(service->pid());
        const Usage parecBefore = usageOf(parec->pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s); // two seconds of audio are captured meanwhile
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Usage serviceAfter = usageOf(service->pid());
        const Usage parecAfter = usageOf(parec->pid());
        serviceCpu.push_back(1000.0 * (serviceAfter.cpu - serviceBefore.cpu) / seconds);
        parecCpu.push_back(1000.0 * (parecAfter.cpu - parecBefore.cpu) / seconds);
        cpuRatio.push_back(parecCpu.back() > 0 ? serviceCpu.back() / parecCpu.back() : 0.0);
        serviceWakes.push_back((serviceAfter.wakeUps - serviceBefore.wakeUps) / seconds);
        parecWakes.push_back((parecAfter.wakeUps - parecBefore.wakeUps) / seconds);
        wakeRatio.push_back(parecWakes.back() > 0 ? serviceWakes.back() / parecWakes.back() : 0.0);
        serviceSleepWakes.push_back((serviceAfter.sleepWakes - serviceBefore.sleepWakes) / seconds);
        parecSleepWakes.push_back((parecAfter.sleepWakes - parecBefore.sleepWakes) / seconds);
        sleepWakeRatio.push_back(parecSleepWakes.back() > 0 ? serviceSleepWakes.back() / parecSleepWakes.back()
                                                            : 0.0);
        state.SetIterationTime(seconds);
    }
    reportMinMedian(state, "service_cpu_ms_per_s", serviceCpu);
    reportMinMedian(state, "parec_cpu_ms_per_s", parecCpu);
    reportMinMedian(state, "cpu_x_parec", cpuRatio);
    reportMinMedian(state, "service_wakeups_per_s", serviceWakes);
    reportMinMedian(state, "parec_wakeups_per_s", parecWakes);
    reportMinMedian(state, "wakeups_x_parec", wakeRatio);
    reportMinMedian(state, "service_sleep_wakeups_per_s", serviceSleepWakes);
    reportMinMedian(state, "parec_sleep_wakeups_per_s", parecSleepWakes);
    reportMinMedian(state, "sleep_wakeups_x_parec", sleepWakeRatio);
    stopChild(parec);
}
BENCHMARK(BM_CaptureCostAgainstParec)
    ->ArgName("case(0=system_mix,1=one_app,2=44k_from_48k)")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// --- tone onset -----------------------------------------------------------------------------------------

// Notes when the first loud sample after arm() reaches a recorder. Polled by one thread.
class OnsetWatch {
public:
    void arm() {
        armed_ = true;
        arrival_.reset();
    }
    // A batch of samples that arrived now.
    void arrived(const float* samples, std::size_t count, SteadyTime now) {
        if (!armed_ || arrival_) {
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (std::fabs(samples[i]) > kLoud) {
                arrival_ = now;
                return;
            }
        }
    }
    std::optional<SteadyTime> arrival() const { return arrival_; }

private:
    bool armed_ = false;
    std::optional<SteadyTime> arrival_;
};

// Reads what a recorder appends to its file as it arrives.
class GrowingFile {
public:
    explicit GrowingFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~GrowingFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;

    void poll(OnsetWatch& watch, SteadyTime now) {
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) {
                return;
            }
        }
        const ssize_t got = ::read(fd_, reinterpret_cast<char*>(buffer_.data()) + pending_,
                                   buffer_.size() * sizeof(float) - pending_);
        if (got <= 0) {
            return;
        }
        const std::size_t bytes = pending_ + static_cast<std::size_t>(got);
        watch.arrived(buffer_.data(), bytes / sizeof(float), now);
        pending_ = bytes % sizeof(float);
        std::memmove(buffer_.data(), reinterpret_cast<char*>(buffer_.data()) + bytes - pending_, pending_);
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::vector<float> buffer_ = std::vector<float>(64 * 1024);
    std::size_t pending_ = 0;
};

// Reads the ring as a client would, in its own reader slot.
class RingWatch {
public:
    explicit RingWatch(const std::string& name) : mapping_(SharedRingMapping::open(name)) {
        if (!mapping_) {
            throw std::runtime_error("cannot open the ring");
        }
        reader_ = claimReaderSlot(*mapping_, ringStampNow());
    }
    ~RingWatch() { releaseReaderSlot(*mapping_, reader_); }
    RingWatch(const RingWatch&) = delete;
    RingWatch& operator=(const RingWatch&) = delete;

    void poll(OnsetWatch& watch, SteadyTime now) {
        const RingRead read = readSharedAudioBuffer(*mapping_, reader_, chunk_, 2 * sizeof(float));
        stampReaderSlot(*mapping_, reader_, ringStampNow());
        watch.arrived(reinterpret_cast<const float*>(chunk_.data()), read.bytes / sizeof(float), now);
    }

private:
    SharedRingMapping mapping_;
    RingReader reader_;
    std::vector<std::byte> chunk_ = std::vector<std::byte>(256 * 1024);
};

void BM_ToneOnsetAgainstMonitor(benchmark::State& state) {
    corePlacement().forServer();
    PrivatePulseServer& pulse = PrivatePulseServer::shared();
    corePlacement().forClients();
    TempDir scratch{"qm-bench-onset"};
    const std::filesystem::path monitorFile = scratch.path() / "monitor.raw";
    const std::filesystem::path inputFile = scratch.path() / "input.raw";
    std::unique_ptr<ServiceUnderTest> service;
    std::unique_ptr<ChildProcess> monitorParec;
    std::unique_ptr<ChildProcess> inputParec;
    std::unique_ptr<RingWatch> ring;
    try {
        service = std::make_unique<ServiceUnderTest>(pulse);
        service->captureSystemMix(kServerRate);
        service->publishInput();
        monitorParec = startParec(pulse, {std::string("--device=") + PrivatePulseServer::kDefaultSink + ".monitor"},
                                  kServerRate, monitorFile);
        inputParec = startParec(pulse, {"--device=quavermint_input"}, kServerRate, inputFile);
        if (!eventually([&] { return static_cast<bool>(SharedRingMapping::open(service->sandbox().ringName)); })) {
            throw std::runtime_error("the service made no ring");
        }
        ring = std::make_unique<RingWatch>(service->sandbox().ringName);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    GrowingFile monitor(monitorFile);
    GrowingFile input(inputFile);
    OnsetWatch monitorOnset, inputOnset, ringOnset;
    std::vector<double> ringLate, inputLate;
    int missed = 0;
    for (auto _ : state) {
        // A second of silence, read away as it comes.
        const auto quietUntil = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < quietUntil) {
            const auto now = std::chrono::steady_clock::now();
            monitor.poll(monitorOnset, now);
            input.poll(inputOnset, now);
            ring->poll(ringOnset, now);
            std::this_thread::sleep_for(1ms);
        }
        for (OnsetWatch* watch : {&monitorOnset, &inputOnset, &ringOnset}) {
            watch->arm();
        }
        const auto started = std::chrono::steady_clock::now();
        TonePlayer tone(pulse, TonePlayer::Options::sine(kToneHz));
        while (std::chrono::steady_clock::now() - started < 3s
               && !(monitorOnset.arrival() && inputOnset.arrival() && ringOnset.arrival())) {
            const auto now = std::chrono::steady_clock::now();
            monitor.poll(monitorOnset, now);
            input.poll(inputOnset, now);
            ring->poll(ringOnset, now);
            std::this_thread::sleep_for(1ms);
        }
        tone.quit();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!monitorOnset.arrival() || !inputOnset.arrival() || !ringOnset.arrival()) {
            ++missed;
            continue;
        }
        const auto ms = [](auto duration) { return std::chrono::duration<double, std::milli>(duration).count(); };
        ringLate.push_back(ms(*ringOnset.arrival() - *monitorOnset.arrival()));
        inputLate.push_back(ms(*inputOnset.arrival() - *monitorOnset.arrival()));
    }
    reportMinMedian(state, "ring_after_parec_ms", ringLate);
    reportMinMedian(state, "input_after_monitor_ms", inputLate);
    state.counters["missed_onsets"] = missed;
    ring.reset();
    stopChild(inputParec);
    stopChild(monitorParec);
}
BENCHMARK(BM_ToneOnsetAgainstMonitor)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quavermint::test
