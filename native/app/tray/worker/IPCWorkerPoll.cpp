// The worker's once-a-second status poll: hello on a new connection, the settings, the capture
// source, the status and at most one notification, all published into AppState.
#include "app/tray/worker/IPCWorker.h"

#include "app/tray/worker/RoutingToolNames.h"
#include "core/ipc/MessageType.h"
#include "core/ipc/ProtocolConstants.h"
#include "core/ipc/TextField.h"
#include "core/log/Log.h"
#include "core/util/SourceSelection.h"

#include <algorithm>
#include <cstring>

namespace quavermint {
namespace {

// Used only in the mismatch log below; the hello itself carries the numeric kProductVersion
// constants, so changing this text changes nothing the service sees.
constexpr const char* kTrayVersionText = "1.3.0";
constexpr const char* kTrayName = "Quavermint";

// Copies at most the record's size of the envelope's payload into a zeroed record.
template <class Record>
Record recordFrom(const ipc::NotificationEnvelope& envelope) {
    // Zeroed first so that a short payload leaves the remaining fields at zero: with an envelope
    // length of 8, only the first 8 bytes are filled. A longer payload is cut at the record's
    // size, so the copy cannot run past the record.
    Record record{};
    std::memcpy(&record, envelope.payload, std::min<std::size_t>(envelope.length, sizeof record));
    return record;
}

template <std::size_t N>
juce::String textOf(const char (&field)[N]) {
    return juce::String::fromUTF8(ipc::readTextField(field).c_str());
}

} // namespace

// Talks to the service first and takes AppState's lock only afterwards, so a slow reply does not
// hold up whoever else needs the lock. Any exchange can lose the connection, hence
// noteConnection() after each one: it clears `greeted`, and the next poll that finds a connection
// greets again.
void IPCWorker::pollDaemon() {
    if (!connectForPoll()) {
        return; // the outage is recorded and the connection fields are reset
    }
    // Must come before the two pushes: greeting marks both settings and the capture source as
    // unsent, so the pushes that follow send them in this same pass.
    if (!greeted) {
        greetService();
    }
    pushSettings();
    pushCaptureSourceIfChanged();

    ipc::StatusReplyPayload status{};
    const bool statusOk = client.queryStatus(status);
    noteConnection();
    ipc::NotificationEnvelope envelope{};
    const bool notified = client.checkNotification(envelope); // one per pass
    noteConnection();

    std::string tools;
    // The process list is read only while audio is being captured. In any other state the text
    // stays empty, and storing it below clears an earlier warning.
    if (statusOk && status.state == kCaptureStateCapturing) {
        tools = conflictingToolsText(services.snapshotProcesses());
    }
    SourceSelection selection; // read before the lock is taken: it is a file
    if (notified && envelope.type == ipc::toWire(ipc::MessageType::SourceUnavailableNotification)) {
        selection = loadSourceSelection(services.sourceSelectionFile);
    }

    // Held to the end of the function, so a reader sees the status and the notification change
    // together; applyNotification() relies on it.
    const juce::ScopedLock hold(state.lock);
    state.daemonRunning = true;
    state.connected = true;
    // A failed query leaves the figures of the last good poll in place instead of showing zeros.
    if (statusOk) {
        state.captureState = status.state;
        // Capturing proves that the source is back. This runs before the notification is handled,
        // so a notice arriving in the same pass raises the flag again and counts as a new one.
        if (status.state == kCaptureStateCapturing && state.sourceUnavailable) {
            state.sourceUnavailable = false;
            state.missingChosenApps.clear();
        }
        state.sampleRate = status.sampleRate;
        state.channels = status.channels;
        state.permissionOk = status.permissionOk != 0;
        // The reply only tells denied from not denied, so the second value covers both "granted"
        // and "unknown", as the log wording says.
        const std::uint32_t verdict = state.permissionOk ? kCapturePermissionNone : kCapturePermissionDenied;
        // Compared before the new verdict is stored, so the log gets a line on a change and not
        // once a second.
        if (verdict != state.capturePermission) {
            QM_LOG_INFO("IPCWorker: daemon capture-permission verdict={}",
                        verdict == kCapturePermissionDenied ? "DENIED" : "granted-or-unknown");
        }
        state.capturePermission = verdict;
        state.servicePeak = {status.peakLeft, status.peakRight};
        state.framesCaptured = status.framesCaptured;
        state.lastError = textOf(status.lastError);
        state.excludedPidCount = status.excludedPidCount;
        state.excludedHost = textOf(status.excludedHost);
        state.conflictingTools = juce::String::fromUTF8(tools.c_str());
    }
    if (notified) {
        // `selection` was loaded above for exactly this type. An input selection overrides chosen
        // applications, so chosen=true with inputOn=true also counts as an outdated notice.
        if (envelope.type == ipc::toWire(ipc::MessageType::SourceUnavailableNotification)
            && !(selection.chosen && !selection.inputOn)) {
            // Sent for an earlier source: the user has switched to system audio or an input since.
            QM_LOG_INFO("IPCWorker: ignoring a source-unavailable notice; the saved source is no longer chosen apps");
        } else if (envelope.type == ipc::toWire(ipc::MessageType::SourceUnavailableNotification)) {
            std::vector<std::string> names;
            for (const ChosenApp& app : selection.apps) {
                names.push_back(app.name.empty() ? app.key : app.name);
            }
            QM_LOG_WARN("IPCWorker: configured source unavailable for a client that named none ({} chosen app(s))",
                        names.size());
            // Must be read before the next line sets the flag: the first notice gives true, a
            // repeat while the source is still unavailable gives false.
            state.sourceUnavailableNew = !state.sourceUnavailable;
            state.sourceUnavailable = true;
            state.missingChosenApps = std::move(names);
        } else {
            applyNotification(envelope);
        }
    }
}

// Runs once per connection, from pollDaemon(). The marks are set before the hello is sent, so the
// settings are sent again even if the hello fails.
void IPCWorker::greetService() {
    QM_LOG_INFO("IPCWorker: connected to daemon");
    // A new connection may be a restarted service, which starts from its own defaults: teach it
    // every setting and the capture source again.
    feedbackProtectionDirty.store(true);
    levelCompensationDirty.store(true);
    lastPushOk = false;
    greeted = true; // a failed hello is not repeated before the next reconnection
    ipc::ClientHelloReplyPayload hello{};
    if (client.sendClientHello(ipc::ClientType::TrayApp, ipc::kProductVersionMajor, ipc::kProductVersionMinor,
                               ipc::kProductVersionPatch, kTrayName, hello)) {
        if (hello.severity != 0) {
            QM_LOG_WARN("IPCWorker: tray version mismatch \u2014 tray={} daemon={}.{}.{} severity={}",
                        kTrayVersionText, hello.serviceMajor, hello.serviceMinor, hello.servicePatch, hello.severity);
        } else {
            QM_LOG_INFO("IPCWorker: ClientHello OK, daemon version={}.{}.{}", hello.serviceMajor, hello.serviceMinor,
                        hello.servicePatch);
        }
    }
    noteConnection();
    // The hello itself may have lost the connection. Then the take's capture is not asked for
    // here; the next greeting does it.
    if (client.isConnected()) {
        resumeTakeCapture();
    }
}

// Clearing the mark before loading the value matters. If a setter runs between the two, its value
// is sent now and its mark causes one more, harmless send. Loading first could send the old value
// and then wipe the mark of the new one.
void IPCWorker::pushSettings() {
    if (feedbackProtectionDirty.exchange(false)) {
        const bool enabled = feedbackProtectionValue.load();
        if (client.setFeedbackProtectionEnabled(enabled)) {
            QM_LOG_INFO("IPCWorker: pushed FP={} to daemon", enabled);
        } else {
            // Marked again so that the next pass retries, with whatever value is current by then.
            feedbackProtectionDirty.store(true);
        }
        noteConnection();
    }
    if (levelCompensationDirty.exchange(false)) {
        const bool enabled = levelCompensationValue.load();
        if (client.setLevelCompensationEnabled(enabled)) {
            QM_LOG_INFO("IPCWorker: pushed levelComp={} to daemon", enabled);
        } else {
            levelCompensationDirty.store(true);
        }
        noteConnection();
    }
}

// Under AppState::lock: 0x203, 0x201 and the types the application does not act on.
void IPCWorker::applyNotification(const ipc::NotificationEnvelope& envelope) {
    switch (envelope.type) {
    case ipc::toWire(ipc::MessageType::VersionMismatchNotification): {
        const auto mismatch = recordFrom<ipc::VersionMismatchNotification>(envelope);
        const std::string host = ipc::readTextField(mismatch.hostName);
        QM_LOG_WARN("IPCWorker: version-mismatch broadcast \u2014 host='{}' daemon={}.{}.{} client={}.{}.{} "
                    "severity={}",
                    host, mismatch.serviceMajor, mismatch.serviceMinor, mismatch.servicePatch, mismatch.clientMajor,
                    mismatch.clientMinor, mismatch.clientPatch, mismatch.severity);
        state.versionMismatchPending = true;
        // The fallback keeps the sentence shown to the user readable when the notification names
        // no host.
        state.versionMismatchHost = host.empty() ? juce::String("your DAW") : juce::String::fromUTF8(host.c_str());
        state.versionMismatchDaemon = {mismatch.serviceMajor, mismatch.serviceMinor, mismatch.servicePatch};
        break;
    }
    case ipc::toWire(ipc::MessageType::CaptureStoppedNotification): {
        const auto stopped = recordFrom<ipc::CaptureStoppedNotification>(envelope);
        const std::string text = ipc::readTextField(stopped.text);
        // Leaves before captureEndedByDaemon is set as well, so a stop without text changes
        // nothing in AppState.
        if (text.empty()) {
            break; // nothing to tell the user
        }
        QM_LOG_WARN("IPCWorker: daemon notification: {}", text);
        state.daemonNotice = juce::String::fromUTF8(text.c_str());
        state.daemonNoticePending = true;
        state.captureEndedByDaemon = true;
        break;
    }
    // An unrecognised type is logged and dropped, so a service that sends more types than this
    // application knows does not disturb the poll.
    default:
        QM_LOG_INFO("IPCWorker: ignoring unknown notification type 0x{:04x}", envelope.type);
        break;
    }
}

} // namespace quavermint
