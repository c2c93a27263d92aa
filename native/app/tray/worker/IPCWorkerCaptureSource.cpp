// Keeps the service's capture source (what a client that names none gets) equal to the saved
// source selection: sent when the mode, the chosen applications, their gains or their processes
// change, after every failed send and after every new connection.
#include "app/tray/worker/IPCWorker.h"

#include "app/tray/worker/RunningPid.h"
#include "core/log/Log.h"
#include "core/util/SourceSelection.h"

namespace quavermint {
namespace {

// Element by element as floats, so a NaN counts as a change.
bool gainsDiffer(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        return true;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) {
            return true;
        }
    }
    return false;
}

} // namespace

void IPCWorker::pushCaptureSourceIfChanged() {
    if (!client.isConnected()) {
        lastPushOk = false;
        return;
    }
    const SourceSelection selection = loadSourceSelection(services.sourceSelectionFile);
    std::vector<std::string> keys;
    std::vector<float> gains;
    for (const ChosenApp& app : selection.apps) {
        keys.push_back(app.key);
        gains.push_back(app.gain);
    }
    const bool chosen = selection.chosen;
    const bool selectionChanged =
        chosen != lastPushedChosen || keys != lastPushedKeys || selection.inputOn != lastPushedInputOn;
    const bool gainsChanged = lastPushOk && gainsDiffer(gains, lastPushedGains);
    bool pidGone = false;
    if (!selectionChanged && chosen && !lastPushedPids.empty()) {
        for (const std::uint32_t pid : lastPushedPids) {
            if (pid == 0 || !services.processRunning(pid)) {
                pidGone = true;
                break;
            }
        }
    }

    if (chosen && lastPushedPids.size() != keys.size()) {
        // Some chosen application had no process at the last push: look again only every fifth
        // pass, unless something else asks for a send (a failed or never acknowledged one included).
        if (!selectionChanged && !gainsChanged && lastPushOk && unresolvedRetryCount++ < kUnresolvedRetryPasses) {
            return;
        }
        unresolvedRetryCount = 0;
    } else {
        unresolvedRetryCount = 0;
        if (!selectionChanged && !gainsChanged && !pidGone && lastPushOk) {
            return;
        }
    }

    std::vector<std::uint32_t> pids;
    std::vector<float> sentGains;
    if (chosen && !selection.apps.empty()) {
        const double scanStart = services.hiResMilliseconds();
        const std::vector<AudioApp> apps = services.listApps();
        const double scanMs = services.hiResMilliseconds() - scanStart;
        if (scanMs > kSlowAppScanMs) {
            QM_LOG_WARN("IPCWorker: app scan for the capture source took {:.0f} ms", scanMs);
        }
        for (const ChosenApp& app : selection.apps) {
            if (const auto pid = runningPidOf(apps, app.key)) {
                pids.push_back(*pid);
                sentGains.push_back(app.gain);
            }
        }
    }
    const bool changed = selectionChanged || gainsChanged;
    const bool acknowledged = client.setCaptureSource(chosen, pids, sentGains, selection.inputOn, changed);
    noteConnection();
    if (!acknowledged) {
        lastPushOk = false; // the rest stays: the next pass sends again
        return;
    }
    if (selectionChanged || pidGone || !lastPushOk || pids != lastPushedPids) {
        QM_LOG_INFO("IPCWorker: pushed capture source mode={} apps={} pids={}",
                    selection.inputOn ? "input" : chosen ? "chosen" : "system", keys.size(), pids.size());
    }
    lastPushedChosen = chosen;
    lastPushedInputOn = selection.inputOn;
    lastPushedKeys = std::move(keys);
    lastPushedPids = std::move(pids);
    lastPushedGains = std::move(gains);
    lastPushOk = true;
}

} // namespace quavermint
