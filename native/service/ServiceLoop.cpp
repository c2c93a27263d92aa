#include "service/ServiceLoop.h"

#include "core/ipc/Message.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/TextField.h"
#include "core/log/Log.h"
#include "core/util/SourceSelection.h"

#include <system_error>

namespace quavermint {

ServiceLoop::ServiceLoop(Parts parts) : parts(std::move(parts)) {
    const auto now = this->parts.clock();
    lastSelectionCheck = now;
    lastHeartbeat = now;
}

void ServiceLoop::run(const std::atomic<bool>& running) {
    while (running.load()) {
        runPass();
    }
}

void ServiceLoop::runPass() {
    const std::vector<int> xpcFds = parts.xpc != nullptr ? parts.xpc->descriptors() : std::vector<int>{};
    parts.server.poll(parts.pollMs, xpcFds);
    if (parts.xpc != nullptr) {
        parts.xpc->drain();
    }
    const auto now = parts.clock();
    watchSelection(now);
    beat(now);
    const StopNotice notice = parts.capture.tick();
    if (notice.notify) {
        announceStop(notice);
    }
}

void ServiceLoop::watchSelection(std::chrono::steady_clock::time_point now) {
    if (!parts.capture.isCapturing() || now - lastSelectionCheck < kSelectionCheckInterval) {
        return;
    }
    lastSelectionCheck = now;
    std::error_code error;
    const auto mtime = std::filesystem::last_write_time(parts.selectionFile, error);
    if (error || mtime == lastSelectionMtime) {
        return;
    }
    const SourceSelection selection = loadSourceSelection(parts.selectionFile);
    parts.capture.setEchoCancellationEnabled(selection.aec && selection.mix);
    parts.capture.setInputGain(selection.inputGain);
    lastSelectionMtime = mtime;
}

void ServiceLoop::beat(std::chrono::steady_clock::time_point now) {
    if (now - lastHeartbeat < kHeartbeatInterval) {
        return;
    }
    const std::uint32_t beats = beatSharedAudioBuffer(parts.ring); // a late pass still beats once
    if (beats % kHeartbeatLogEvery == 0) {
        QM_LOG_INFO("heartbeat={} clients={}", beats, parts.server.clientCount());
    }
    lastHeartbeat = now;
}

void ServiceLoop::announceStop(const StopNotice& notice) {
    ipc::CaptureStoppedNotification stopped{};
    stopped.code = notice.code;
    ipc::writeTextField(stopped.text, notice.text);
    const ipc::MessageBuffer message = ipc::buildMessage(ipc::MessageType::CaptureStoppedNotification, stopped);
    parts.server.broadcast(message.data(), message.size);
    if (parts.server.clientCount() == 0 && parts.notifyUser) {
        parts.notifyUser("Quavermint", notice.text);
    }
}

} // namespace quavermint
