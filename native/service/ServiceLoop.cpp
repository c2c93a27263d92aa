/*
 * Runs the service as a chain of passes on one thread. Each pass rebuilds the descriptor list,
 * sleeps in the server's poll, takes the wake events, and only then reads the clock for the timed
 * work. The selection watch and the heartbeat each keep their own last time, and waitMs() turns
 * those times into the next sleep. Settings flow from the selection file to the capture side, and
 * a stop notice flows back from its tick() to the clients.
 */
#include "service/ServiceLoop.h"

#include "core/ipc/Message.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/TextField.h"
#include "core/log/Log.h"
#include "core/util/SourceSelection.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace quavermint {

namespace {
// Room for the sandbox endpoint's peers and our own descriptors before a pass must grow the list.
constexpr std::size_t kWakeDescriptorRoom = 32;
} // namespace

// The parameter hides the member and is moved from first, so everything after that must go through
// this->parts.
ServiceLoop::ServiceLoop(Parts parts) : parts(std::move(parts)), selectionWatch(this->parts.selectionFile) {
    const auto now = this->parts.clock();
    lastSelectionCheck = now;
    lastHeartbeat = now;
    wakeDescriptors.reserve(kWakeDescriptorRoom);
}

void ServiceLoop::run(const std::atomic<bool>& running) {
    while (running.load()) {
        runPass();
    }
}

void ServiceLoop::runPass() {
    collectWakeDescriptors();
    parts.server.poll(waitMs(), wakeDescriptors);
    takeWakeEvents();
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

int ServiceLoop::waitMs() const {
    if (parts.pollMs <= 0) {
        return 0;
    }
    const auto now = parts.clock();
    auto due = lastHeartbeat + kHeartbeatInterval;
    // A timed check is needed only for a pending change or a folder without a watch; otherwise the
    // watch's descriptor ends the sleep.
    if (parts.capture.isCapturing() && (selectionMaybeChanged || !selectionWatch.watching())) {
        due = std::min(due, lastSelectionCheck + kSelectionCheckInterval);
    }
    // Rounded up, so 0.4 ms left sleeps 1 ms instead of spinning on zero. With the heartbeat due
    // in 700 ms and a check in 40 ms the result is 40; an overdue time is negative and becomes 0.
    const auto untilDue = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(untilDue, 0, parts.pollMs));
}

void ServiceLoop::collectWakeDescriptors() {
    wakeDescriptors.clear();
    if (parts.xpc != nullptr) {
        parts.xpc->appendDescriptors(wakeDescriptors);
    }
    for (const int fd : {selectionWatch.descriptor(), parts.capture.wakeDescriptor(), parts.stopFd}) {
        if (fd >= 0) {
            wakeDescriptors.push_back(fd);
        }
    }
}

void ServiceLoop::takeWakeEvents() {
    if (parts.stopFd >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(parts.stopFd, &count, sizeof count);
    }
    parts.capture.takeWakeEvents();
    if (selectionWatch.takeChanges()) {
        selectionMaybeChanged = true;
    }
}

void ServiceLoop::watchSelection(std::chrono::steady_clock::time_point now) {
    // While no capture runs the changed flag stays set, so a selection saved in the meantime is
    // applied once one does.
    if (!parts.capture.isCapturing() || now - lastSelectionCheck < kSelectionCheckInterval) {
        return;
    }
    lastSelectionCheck = now;
    if (!selectionMaybeChanged) {
        return; // the folder's watch reported nothing since the last look
    }
    // Without a working watch the flag stays set, and every check falls back to comparing the
    // file's time.
    selectionMaybeChanged = !selectionWatch.watching();
    std::error_code error;
    // Taken before the load: a save that lands in between leaves the older time stored, so it
    // still counts as new at a later check.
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
    selectionWatch.retry();
    const std::uint32_t beats = beatSharedAudioBuffer(parts.ring); // a late pass still beats once
    if (beats % kHeartbeatLogEvery == 0) {
        QM_LOG_INFO("heartbeat={} clients={}", beats, parts.server.clientCount());
    }
    // Counted from this pass, not from the missed due time, so a delay is not made up with a burst
    // of beats.
    lastHeartbeat = now;
}

void ServiceLoop::announceStop(const StopNotice& notice) {
    ipc::CaptureStoppedNotification stopped{};
    stopped.code = notice.code;
    ipc::writeTextField(stopped.text, notice.text);
    const ipc::MessageBuffer message = ipc::buildMessage(ipc::MessageType::CaptureStoppedNotification, stopped);
    parts.server.broadcast(message.data(), message.size);
    // With no client connected the broadcast reaches nobody, so the user is told directly.
    if (parts.server.clientCount() == 0 && parts.notifyUser) {
        parts.notifyUser("Quavermint", notice.text);
    }
}

} // namespace quavermint
