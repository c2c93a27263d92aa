/*
 * Supplies the defaults with which the service link reaches the real machine. Paths, names and
 * client settings are worked out once, when the value is constructed, while the stored functions
 * look at the machine each time they are called. The two local helpers back two of those
 * functions.
 */
#include "app/tray/worker/IPCWorkerServices.h"

#include "core/log/Log.h"
#include "core/util/MachineNames.h"
#include "core/util/SourceSelection.h"
#include "platform/apps/AudioAppList.h"
#include "platform/hal/backends/SoundServerFactory.h"
#include "platform/os/ProcessLiveness.h"

#include <juce_core/juce_core.h>

// The build fixes where the application and the service are installed.
#ifndef QM_APP_PROGRAM
#error "QM_APP_PROGRAM must name the menu-bar application's installed path"
#endif
#ifndef QM_SERVICE_PROGRAM
#error "QM_SERVICE_PROGRAM must name the capture service's installed path"
#endif

namespace quavermint {
namespace {

AudioProcessSnapshot snapshotThisMachine() {
    // Getting the sound server may throw; the routing-tool check then gets a default snapshot
    // instead of an exception on the worker's thread.
    try {
        return snapshotAudioProcesses(*hal::processSoundServer());
    } catch (const std::exception& error) {
        QM_LOG_DEBUG("IPCWorker: no sound server for the routing-tool check ({})", error.what());
        return {};
    }
}

bool runsFromInstalledPlace() {
    const juce::File self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    // The match is exact text, so a copy started from another folder gives false.
    return self.getFullPathName().toStdString() == QM_APP_PROGRAM;
}

} // namespace

// The pause function is not set here and so stays empty. The calls qualified with quavermint::
// need it, because the plain names would mean the members being initialised.
IPCWorkerServices::IPCWorkerServices()
    : client(ipc::DriverIPCClient::Settings::fromEnvironment()),
      runFolder(runDir()),
      ringName(quavermint::ringName()),
      sourceSelectionFile(sourceSelectionPath()),
      listApps([] { return listAudioApps(false); }),
      snapshotProcesses(snapshotThisMachine),
      processRunning(os::isProcessRunning),
      agents(processServiceAgents()),
      millisecondCounter(juce::Time::getMillisecondCounter),
      hiResMilliseconds(juce::Time::getMillisecondCounterHiRes),
      runsFromInstalledPlace(quavermint::runsFromInstalledPlace),
      serviceProgram(QM_SERVICE_PROGRAM) {}

} // namespace quavermint
