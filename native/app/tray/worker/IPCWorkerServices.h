#pragma once

// What the service link reaches outside itself, each replaceable so that tests run side by side
// with a scripted service, their own files and agents, and a clock of their own. A default-built
// value reaches this machine: the control socket and run folder with their environment overrides,
// the saved source selection under HOME, the audio-application list, the sound server's process
// snapshot, the process-wide launch agents and JUCE's millisecond counters.
#include "app/tray/worker/ServiceAgents.h"
#include "core/ipc/DriverIPCClient.h"
#include "platform/apps/AudioApp.h"
#include "platform/apps/AudioProcessSnapshot.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavermint {

struct IPCWorkerServices {
    IPCWorkerServices();

    ipc::DriverIPCClient::Settings client;           // where the service listens
    std::filesystem::path runFolder;                 // holds the plug-in's start-daemon marker
    std::string ringName;                            // the shared ring's name: tells a restarted service
    std::filesystem::path sourceSelectionFile;       // the saved capture source
    std::function<std::vector<AudioApp>()> listApps; // the audio applications, without icons
    std::function<AudioProcessSnapshot()> snapshotProcesses;
    // Whether a process sent to the service still runs (a zombie has ended; EPERM still runs).
    std::function<bool(std::uint32_t pid)> processRunning;
    std::shared_ptr<IServiceAgents> agents;
    std::function<std::uint32_t()> millisecondCounter; // outage timing (wraps like JUCE's)
    std::function<double()> hiResMilliseconds;         // measures the application scan
    // Pauses the worker (after asking the agent to start the service); empty: the thread's own
    // wait, which a request ends early.
    std::function<void(int milliseconds)> pause;
    // The outage report's "in_applications": this program runs from its installed place.
    std::function<bool()> runsFromInstalledPlace;
    std::filesystem::path serviceProgram; // the outage report's "daemon_binary" check
};

} // namespace quavermint
