#pragma once

// The capture service program (QuavermintDaemon) on the simulated sound server: the test writes a
// scenario (devices, processes and what they play), starts the service on it with names and
// folders of its own, and talks to it with the protocol's own client and a ring reader.
#include "service/RunningServiceProbe.h"
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedRingMapping.h"
#include "core/ipc/DriverIPCClient.h"
#include "core/util/SourceSelection.h"
#include "support/ChildProcess.h"
#include "support/ServiceSandbox.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

// Pieces of scenarios.
namespace scenario {

inline nlohmann::json output(const std::string& uid, double rate = 48000.0, bool isDefault = true)
{
    return {{"name", "Speakers " + uid}, {"uid", uid}, {"output", {2}}, {"rate", rate}, {"defaultOutput", isDefault}};
}

inline nlohmann::json microphone(const std::string& uid, double hz, double rate = 48000.0)
{
    return {{"name", "Microphone " + uid}, {"uid", uid},   {"input", {1}},
            {"rate", rate},                {"defaultInput", true},
            {"inputSignal", {{"sine", hz}, {"amplitude", 0.25}}}};
}

inline nlohmann::json player(std::int32_t pid, const std::string& bundleId, double hz, double amplitude = 0.25)
{
    return {{"pid", pid},      {"parent", 1},
            {"bundleId", bundleId}, {"name", bundleId},
            {"playing", true}, {"signal", {{"sine", hz}, {"amplitude", amplitude}}}};
}

} // namespace scenario

// A real process that just stays alive: a chosen application's pid must name a running process.
class LiveProcess {
public:
    LiveProcess() : child(ChildProcess::Options{{"/bin/sleep", "600"}, {}, {}, false, false}) {}
    std::uint32_t pid() const { return static_cast<std::uint32_t>(child.pid()); }
    void end()
    {
        child.signal(SIGKILL);
        child.waitExit();
    }

private:
    ChildProcess child;
};

class SimCaptureService {
public:
    explicit SimCaptureService(const nlohmann::json& world)
    {
        std::filesystem::create_directories(appSupport());
        scenarioFile = root.path() / "scenario.json";
        std::ofstream(scenarioFile) << world.dump(2);
    }

    ~SimCaptureService()
    {
        if (service && service->running()) {
            service->signal(SIGKILL);
            service->waitExit();
        }
        SharedRingMapping::unlink(ringName);
    }

    // Starts the service and waits until it answers on its socket.
    bool start()
    {
        ChildProcess::Options o =
            sandbox.programOptions(QM_DAEMON_BINARY, {{"QUAVERMINT_AUDIO_BACKEND", "sim:" + scenarioFile.string()}});
        for (const auto& [name, value] : extraEnv) {
            ServiceSandbox::setEnv(o, name, value);
        }
        service = std::make_unique<ChildProcess>(o);
        return eventually([&] { return !service->running() || serviceAnswersAt(socketPath, 200); }) &&
               service->running();
    }

    // SIGTERM; the exit status. The log is complete afterwards.
    int stop()
    {
        service->signal(SIGTERM);
        return service->waitExit().value_or(-1);
    }

    ipc::DriverIPCClient::Settings settings() const
    {
        ipc::DriverIPCClient::Settings s;
        s.controlSocketPath = socketPath;
        s.xpcServiceName = xpcName;
        s.replyTimeoutMs = 5000; // generous: sanitizer builds answer slowly
        return s;
    }

    // A client on the control socket (or, with `xpc`, on the sandbox endpoint), connected and
    // known to the service (it has answered the client once, so later broadcasts reach it).
    std::unique_ptr<ipc::DriverIPCClient> client(bool xpc = false) const
    {
        auto c = std::make_unique<ipc::DriverIPCClient>(settings());
        const bool connected = xpc ? c->connectXpc() : c->connect();
        EXPECT_TRUE(connected && c->heartbeat()) << (xpc ? "sandbox endpoint" : "control socket");
        return c;
    }

    SharedRingMapping ring() const { return SharedRingMapping::open(ringName); }

    std::filesystem::path appSupport() const { return home / "Library" / "Application Support" / "Quavermint"; }

    void saveSelection(const SourceSelection& selection) const
    {
        ASSERT_TRUE(saveSourceSelection(selection, appSupport() / "source-selection"));
    }

    // The service's log file (lines below warning level are flushed every few seconds; complete
    // once the service has ended).
    std::string log() const
    {
        std::ifstream in(appSupport() / "Logs" / "quavermint-daemon.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool running() { return service && service->running(); }

    // Set on top of the service's environment (replacing a variable of the same name).
    std::vector<std::pair<std::string, std::string>> extraEnv;

    TempDir root{"qm-sim-service"};
    ServiceSandbox sandbox{root.path(), "qm-sim"};
    const std::filesystem::path& home = sandbox.home;
    const std::string& socketPath = sandbox.socketPath;
    const std::string& ringName = sandbox.ringName;
    const std::string& xpcName = sandbox.xpcName;
    std::filesystem::path scenarioFile;
    std::unique_ptr<ChildProcess> service;
};

// Reads `frames` frames of the running capture from a reader slot of its own (interleaved floats).
inline std::vector<float> recordRing(SharedAudioBuffer& ring, std::size_t frames)
{
    RingReader reader = claimReaderSlot(ring, ringStampNow());
    EXPECT_TRUE(reader.holdsSlot());
    const std::size_t frameBytes = ringFormat(ring).frameBytes();
    std::vector<float> samples(frames * frameBytes / sizeof(float));
    std::size_t got = 0;
    const bool filled = eventually([&] {
        auto* bytes = reinterpret_cast<std::byte*>(samples.data()) + got;
        const RingRead read =
            readSharedAudioBuffer(ring, reader, std::span<std::byte>(bytes, samples.size() * sizeof(float) - got),
                                  frameBytes);
        EXPECT_EQ(read.lostBytes, 0u) << "the reader kept up";
        got += read.bytes;
        stampReaderSlot(ring, reader, ringStampNow());
        return got == samples.size() * sizeof(float);
    });
    EXPECT_TRUE(filled) << "the ring carried " << got << " of " << samples.size() * sizeof(float) << " bytes";
    releaseReaderSlot(ring, reader);
    return samples;
}

inline std::string text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The notifications a client has received so far (the service sends them before its reply to a
// later request of the same client, so a heartbeat first makes them all arrive).
inline std::vector<ipc::NotificationEnvelope> notificationsOf(ipc::DriverIPCClient& client)
{
    EXPECT_TRUE(client.heartbeat());
    std::vector<ipc::NotificationEnvelope> received;
    ipc::NotificationEnvelope envelope{};
    while (client.checkNotification(envelope)) {
        received.push_back(envelope);
    }
    return received;
}

} // namespace quavermint::test
