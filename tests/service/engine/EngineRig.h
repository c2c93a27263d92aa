#pragma once

// The capture engine and its handlers in the test's own process: a ring on the heap, a service
// context that records what it is asked to send and show, a simulated sound server running in real
// time with the real pipeline builders, probe tools the test scripts and process states it stages.
// Tests of this folder include it; it is not a test program itself.
#include "FakePermissionProbeTools.h"

#include "service/IServiceContext.h"
#include "service/engine/CaptureEngine.h"
#include "service/engine/MessageHandlers.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ipc/Message.h"
#include "platform/capture/CaptureClock.h"
#include "platform/os/DispatchQueue.h"
#include "support/FakeProcessTable.h"
#include "support/SimWorldBuilder.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

// The service's process as the handlers see it, recording instead of sending.
class RecordingServiceContext final : public IServiceContext {
public:
    struct Sent {
        std::uint32_t type;
        std::vector<std::uint8_t> payload;
        int exceptClient;
    };

    RecordingServiceContext() : storage(std::make_unique<SharedAudioBuffer>()) { initSharedAudioBuffer(*storage); }

    SharedAudioBuffer& ring() override { return *storage; }
    const std::string& ringName() const override { return name; }
    void broadcast(const std::uint8_t* message, std::size_t length, int exceptClient) override
    {
        const ipc::MessageHeader header = ipc::readHeader(message);
        sent.push_back({header.type, std::vector<std::uint8_t>(message + ipc::kHeaderSize, message + length),
                        exceptClient});
    }
    std::size_t socketClientCount() const override { return socketClients; }
    void notifyUser(const std::string& title, const std::string& text) override { notices.push_back(title + "|" + text); }

    std::string name = "/qm-engine-test-ring";
    std::size_t socketClients = 0;
    std::vector<Sent> sent;
    std::vector<std::string> notices;

private:
    std::unique_ptr<SharedAudioBuffer> storage;
};

class EngineRig {
public:
    // A speaker (48 kHz default output), a microphone ("sim.mic", 3 kHz) and two players.
    EngineRig()
        : world(SimWorldBuilder()
                    .output("Speakers", "sim.speakers")
                    .input("Microphone", "sim.mic", 1, false, hal::sim::Signal::sine(3000.0, 0.25f))
                    .process(kAppA, "com.a", true, hal::sim::Signal::sine(440.0, 0.25f))
                    .process(kAppB, "com.b", true, hal::sim::Signal::sine(1000.0, 0.25f))
                    .realtime()
                    .build())
    {
        processes->add(kAppA, 1, "/usr/bin/a");
        processes->add(kAppB, 1, "/usr/bin/b");
        world->translateUidToDevice("sim.mic", mic);
    }

    static constexpr std::int32_t kAppA = 70001;
    static constexpr std::int32_t kAppB = 70002;
    static constexpr std::int32_t kNotPlaying = 70003; // alive, but has no audio session

    SystemAudioServices services()
    {
        SystemAudioServices s;
        s.server = std::shared_ptr<hal::ISoundServer>(std::shared_ptr<void>(), world.get());
        s.processes = processes;
        s.clock = captureClock;
        s.makeQueue = [](const std::string& label, os::QualityOfService qos) -> std::shared_ptr<os::IDispatchQueue> {
            return std::make_shared<os::DispatchQueue>(label, qos);
        };
        s.processState = processState;
        s.selfPid = 4242;
        return s;
    }

    CaptureEngine::Environment environment()
    {
        CaptureEngine::Environment e;
        e.audioServices = [this] { return services(); };
        e.defaultOutputRate = [this] { return defaultRate; };
        e.processState = [this](std::uint32_t pid) {
            std::lock_guard lock(goneMutex);
            return gone.count(pid) != 0 || pid == 0 ? ProcessState::gone : ProcessState::running;
        };
        e.openProcessHandle = openProcessHandle;
        e.probeTools = tools;
        e.appSupportDir = dir.path() / "Quavermint";
        e.clock = [this] { return now; };
        e.ringName = context.name;
        return e;
    }

    CaptureEngine& engine()
    {
        if (!engine_) {
            engine_ = std::make_unique<CaptureEngine>(&context.ring(), environment());
        }
        return *engine_;
    }

    MessageHandlers& handlers()
    {
        if (!handlers_) {
            MessageHandlers::Environment e;
            e.engine = environment();
            e.selectionFile = dir.path() / "source-selection";
            e.routingTools = [this] { return routingTools; };
            handlers_ = std::make_unique<MessageHandlers>(context, std::move(e));
        }
        return *handlers_;
    }

    void markGone(std::uint32_t pid)
    {
        std::lock_guard lock(goneMutex);
        gone.insert(pid);
    }

    // Shuts the capture down before the world goes.
    ~EngineRig()
    {
        if (handlers_) {
            handlers_->shutdown();
        }
        if (engine_) {
            engine_->shutdown();
        }
        handlers_.reset();
        engine_.reset();
    }

    TempDir dir{"qm-engine"};
    std::unique_ptr<hal::sim::SimWorld> world;
    hal::ObjectId mic = hal::kNoObject;
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    std::shared_ptr<CaptureProcessState> processState = std::make_shared<CaptureProcessState>();
    std::shared_ptr<FakePermissionProbeTools> tools = std::make_shared<FakePermissionProbeTools>();
    RecordingServiceContext context;
    std::uint32_t defaultRate = 48000;
    // The players' ids are made up: no pidfd unless a test gives one.
    os::ProcessExitWatch::OpenHandle openProcessHandle = [](std::uint32_t) { return -1; };
    std::uint32_t routingTools = 0;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Where the capture sources read time and sleep; replaced before a capture starts.
    ICaptureClock* captureClock = &steadyCaptureClock();

private:
    std::mutex goneMutex;
    std::set<std::uint32_t> gone;
    std::unique_ptr<CaptureEngine> engine_;
    std::unique_ptr<MessageHandlers> handlers_;
};

// A request for the system mix (or, with pids, chosen apps) at 48 kHz stereo.
inline CaptureRequest request(int clientId, std::vector<std::uint32_t> pids = {})
{
    CaptureRequest r;
    r.clientId = clientId;
    r.sampleRate = 48000;
    r.channels = 2;
    r.chosen = !pids.empty();
    r.chosenPids = pids;
    r.gains.assign(pids.size(), 1.0f);
    return r;
}

inline std::string textOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

} // namespace quavermint::test
