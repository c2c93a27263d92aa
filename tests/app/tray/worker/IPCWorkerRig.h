#pragma once

// An IPC worker wired to a scripted fake service on a temporary socket, a scripted launchctl behind
// real launch-agent code, files of its own and a clock the test moves. The worker's thread is not
// started: tests drive one pass at a time with runPass() on their own thread, so no pass races the
// test and nothing waits for a timer.
#include "app/tray/worker/IPCWorker.h"

#include "app/tray/agents/FakeLaunchctl.h"
#include "core/ipc/MessageType.h"
#include "core/util/SourceSelection.h"
#include "support/FakeControlServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quavermint::test {

class NoUpdates final : public juce::AsyncUpdater {
public:
    void handleAsyncUpdate() override {}
};

inline const std::string kServiceLabel = "com.quavermint.daemon";

class IPCWorkerRig {
public:
    IPCWorkerRig() {
        std::filesystem::create_directories(home);
        launch_agent::LaunchAgentsSetup setup;
        setup.launchctl = launchctl;
        setup.homeFolder = [this] { return home; };
        setup.uid = ::getuid();
        setup.programs = {"/usr/local/bin/QuavermintDaemon", "/usr/local/bin/Quavermint", (dir / "logs").string()};
        setup.fallbackFolder = dir / "fallback";
        setup.sleep = [](std::chrono::milliseconds) {};
        setup.funnelEvent = [](const std::string&, const std::vector<std::pair<std::string, std::string>>&) {};
        agents = std::make_unique<launch_agent::LaunchAgents>(setup);
        startService();
    }

    IPCWorkerServices services() {
        IPCWorkerServices s;
        s.client.controlSocketPath = socketPath;
        s.client.xpcServiceName = "qm-worker-test-xpc-" + std::to_string(::getpid());
        s.client.replyTimeoutMs = 5000; // generous: sanitizer builds answer slowly
        s.runFolder = runFolder;
        s.ringName = ringName;
        s.sourceSelectionFile = selectionFile;
        s.listApps = [this] { return apps; };
        s.snapshotProcesses = [this] { return snapshot; };
        s.processRunning = [this](std::uint32_t pid) { return !ended.contains(pid); };
        s.agents = serviceAgentsOf(*agents);
        s.millisecondCounter = [this] { return nowMs; };
        s.hiResMilliseconds = [this] {
            hiResMs += scanCostMs;
            return hiResMs;
        };
        s.pause = [this](int ms) { pauses.push_back(ms); };
        s.runsFromInstalledPlace = [] { return false; };
        s.serviceProgram = dir / "QuavermintDaemon";
        return s;
    }

    IPCWorker& worker() {
        if (!worker_) {
            worker_ = std::make_unique<IPCWorker>(state, updates, services());
        }
        return *worker_;
    }

    void pass() { worker().runPass(); }

    // The service goes away (its socket file with it) and, with startService, comes back.
    void stopService() { service.reset(); }
    void startService() { service = std::make_unique<FakeControlServer>(socketPath); }

    void saveSelection(const SourceSelection& selection) { ASSERT_TRUE(saveSourceSelection(selection, selectionFile)); }

    // Requests of `type` the current service received, in order.
    std::vector<FakeControlServer::Request> requestsOf(ipc::MessageType type) const {
        std::vector<FakeControlServer::Request> found;
        for (const auto& request : service->requests()) {
            if (request.header.type == ipc::toWire(type)) {
                found.push_back(request);
            }
        }
        return found;
    }

    template <class Record>
    static Record payloadOf(const FakeControlServer::Request& request) {
        Record record{};
        std::memcpy(&record, request.payload.data(), std::min(request.payload.size(), sizeof record));
        return record;
    }

    int launchctlCalls(const std::string& line) const {
        return static_cast<int>(std::count(launchctl->calls.begin(), launchctl->calls.end(), line));
    }
    std::string serviceTarget() const { return "gui/" + std::to_string(::getuid()) + "/" + kServiceLabel; }

    TempDir dir{"qm-worker"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path runFolder = dir / "run";
    std::filesystem::path selectionFile = dir / "source-selection";
    std::string socketPath = (dir / "ctl").string();
    std::string ringName = "/qm-worker-test-ring-" + std::to_string(::getpid()) + "-" + dir.path().filename().string();
    std::unique_ptr<FakeControlServer> service;
    std::shared_ptr<FakeLaunchctl> launchctl = std::make_shared<FakeLaunchctl>();
    std::unique_ptr<launch_agent::LaunchAgents> agents;

    // What the worker's services answer; touched only on the test's thread.
    std::vector<AudioApp> apps;
    AudioProcessSnapshot snapshot;
    std::set<std::uint32_t> ended;
    std::uint32_t nowMs = 1000;
    double hiResMs = 0.0;
    double scanCostMs = 0.0;
    std::vector<int> pauses;

    AppState state;
    NoUpdates updates;

private:
    std::unique_ptr<IPCWorker> worker_;
};

inline AudioApp app(const std::string& key, std::int32_t pid) { return AudioApp{key, key + " app", pid, true, {}}; }

} // namespace quavermint::test
