/*
 * Merges two sources into one list of applications. The running applications go in first; then
 * each process object that produces output either marks an entry already listed or becomes an
 * entry itself. That order matters, because a playing process can only be credited to an entry
 * already in the index. One ListBuilder carries the list and its index through both passes, and
 * sorting comes last since it moves entries away from their indexed positions.
 */
#include "platform/apps/AudioAppList.h"

#include "platform/apps/CompanionBundleId.h"
#include "platform/apps/DeviceUidString.h"
#include "platform/apps/ProductBundleId.h"
#include "core/log/Log.h"
#include "platform/apps/ParentChain.h"
#include "core/util/TextFields.h"
#include "platform/hal/ISoundServer.h"
#include "platform/hal/backends/SoundServerFactory.h"
#include "platform/os/DesktopApplications.h"
#include "platform/os/ProcProcessTable.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/RunningApplications.h"

#include <algorithm>
#include <map>

namespace quavermint {
namespace {

using hal::ObjectId;

// The routing tools' companion: it re-plays other processes' audio and is no application.

// The list being built with its index from process id to position.
struct ListBuilder {
    std::vector<AudioApp> apps;
    // Holds positions, not pointers, so it survives the vector growing. Removing or reordering
    // entries would make it wrong.
    std::map<std::int32_t, std::size_t> indexByPid;

    bool has(std::int32_t pid) const { return indexByPid.count(pid) != 0; }
    void add(AudioApp app) {
        // The size before the push is the new entry's position: 0 for the first, 1 for the second.
        // A process id already present keeps its earlier position.
        indexByPid.emplace(app.pid, apps.size());
        apps.push_back(std::move(app));
    }
};

std::string processName(const os::IProcessTable& processes, std::int32_t pid) {
    return processes.processName(pid).value_or(std::string());
}

void addRunningApplications(const AudioAppSources& sources, ListBuilder& list) {
    for (const os::RunningApplication& application : sources.applications.runningApplications()) {
        // An application skipped here can still be listed by the second pass while it plays.
        if (!application.regular) {
            continue;
        }
        if (!application.bundleId.empty() && isProductBundleId(application.bundleId)) {
            continue;
        }
        if (application.pid == 0 || list.has(application.pid)) {
            continue;
        }
        AudioApp app;
        // Without a bundle id the process name becomes the key; when both are empty the
        // application is dropped.
        app.bundleId = application.bundleId.empty() ? processName(sources.processes, application.pid) : application.bundleId;
        if (app.bundleId.empty()) {
            continue;
        }
        app.name = application.name.empty() ? app.bundleId : application.name;
        app.pid = application.pid;
        list.add(std::move(app));
    }
}

// A process object that plays: credited to the first listed process of its chain, else listed.
void addPlayingProcess(const AudioAppSources& sources, ObjectId process, ListBuilder& list) {
    const hal::ISoundServer& server = *sources.soundServer;
    std::uint32_t running = 0;
    // A failed read counts as silent, so the process is not listed on a guess.
    if (server.getUInt32(process, hal::globalAddress(hal::Selector::processIsRunningOutput), running) !=
            hal::Status::ok ||
        running == 0) {
        return;
    }
    const std::string bundleId = deviceUidString(server, process, hal::Selector::processBundleId);
    if ((!bundleId.empty() && isProductBundleId(bundleId)) || util::equalsIgnoringAsciiCase(bundleId, kCompanionBundleId)) {
        return;
    }
    std::int32_t pid = 0;
    // Checked before the cast to unsigned below, which would turn a negative id into a huge one.
    if (server.getInt32(process, hal::globalAddress(hal::Selector::processPid), pid) != hal::Status::ok || pid < 1) {
        return;
    }
    const util::ParentChain chain =
        util::resolveParentChain(static_cast<std::uint32_t>(pid), std::string(), sources.processes);
    // With a chain of 412, 400 and only 400 listed, entry 400 is marked as playing and 412 gets no
    // entry.
    for (const std::int32_t member : chain.chain) {
        if (const auto it = list.indexByPid.find(member); it != list.indexByPid.end()) {
            list.apps[it->second].playing = true;
            return;
        }
    }
    AudioApp app;
    const std::string name = processName(sources.processes, pid);
    app.bundleId = bundleId.empty() ? name : bundleId;
    if (app.bundleId.empty()) {
        return;
    }
    // Key and name prefer different sources: the key takes the bundle id first, the name the
    // process name.
    app.name = name.empty() ? app.bundleId : name;
    app.pid = pid;
    app.playing = true;
    list.add(std::move(app));
}

void addPlayingProcesses(const AudioAppSources& sources, ListBuilder& list) {
    if (sources.soundServer == nullptr) {
        return;
    }
    hal::ObjectList processes;
    if (sources.soundServer->getObjectList(hal::kSystemObject, hal::globalAddress(hal::Selector::processObjectList),
                                           processes) != hal::Status::ok) {
        return;
    }
    for (const ObjectId process : processes) {
        if (process != hal::kNoObject) {
            addPlayingProcess(sources, process, list);
        }
    }
}

void sortForDisplay(std::vector<AudioApp>& apps) {
    std::stable_sort(apps.begin(), apps.end(), [](const AudioApp& a, const AudioApp& b) {
        // A playing "Zebra" comes before a silent "Alpha". Within a group "Zoo" precedes "apple",
        // as capitals have lower byte values; entries with equal names keep the order they were
        // added in.
        if (a.playing != b.playing) {
            return a.playing;
        }
        return a.name < b.name; // byte order: char_traits<char> compares as unsigned char
    });
}

} // namespace

std::vector<AudioApp> listAudioApps(bool withIcons, const AudioAppSources& sources) {
    ListBuilder list;
    addRunningApplications(sources, list);
    addPlayingProcesses(sources, list);
    // Runs after both passes so that entries added for playing processes are asked for an icon
    // too.
    if (withIcons) {
        for (AudioApp& app : list.apps) {
            app.iconPng = sources.applications.iconPng(app.pid);
        }
    }
    sortForDisplay(list.apps);
    // A member is not moved implicitly on return; without the move the whole list, icons included,
    // would be copied.
    return std::move(list.apps);
}

std::vector<AudioApp> listAudioApps(bool withIcons) {
    std::shared_ptr<hal::ISoundServer> server;
    try {
        server = hal::processSoundServer();
    } catch (const std::exception& error) {
        // Polled every 1.5 s by the picker: not worth a warning each time.
        QM_LOG_DEBUG("Audio apps: no sound server ({}); listing running applications only", error.what());
    }
    const os::IProcessTable& processes = os::systemProcessTable();
    const os::DesktopApplications applications(processes);
    // The sources hold only a plain pointer and references; the locals above keep the objects
    // alive until the call returns. A server that could not be reached is passed as null.
    return listAudioApps(withIcons, AudioAppSources{server.get(), processes, applications});
}

} // namespace quavermint
