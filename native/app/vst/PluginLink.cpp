/*
 * Keeps one plug-in instance in step with the capture service, one pass at a time on the link
 * thread. A pass settles the capture lease, carries out the posted request, then polls the service
 * or tries to reconnect; the poll is what starts a capture that should be running and maps its
 * ring. Starts share one path: refresh the host's process chain, resolve the saved source, decide
 * whether the service can deliver it, send, publish the reply. Results go to the shared
 * PluginCaptureState, while the backoff counters, the lease identity and the mapping stay with
 * this object and are used without locks.
 */
#include "app/vst/PluginLink.h"

#include "app/vst/CaptureLease.h"
#include "app/vst/PluginBuild.h"
#include "app/vst/RingHandover.h"
#include "core/ipc/CaptureStatus.h"
#include "core/log/Log.h"
#include "core/ring/RingAtomics.h"
#include "core/ring/RingReaderSlot.h"
#include "core/telemetry/Sentry.h"
#include "core/util/MachineNames.h"
#include "core/util/PrivateFolder.h"
#include "core/util/SourceSelection.h"
#include "core/util/AppSupportPaths.h"
#include "platform/apps/AudioAppList.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// Frees a consumer slot of 1..15 under whatever stamp it carries now.
void releaseSlotAsStamped(quavermint::SharedAudioBuffer& ring, int slot) {
    // The value -1 for "no slot" ends here too, so a caller can pass on whatever it exchanged out
    // of the state.
    if (slot < 1 || slot >= quavermint::kRingSlots) {
        return;
    }
    quavermint::RingReader reader;
    reader.slot = slot;
    reader.stamp = quavermint::ring_detail::atomicField(ring.slotHeartbeat[slot]).load();
    quavermint::releaseReaderSlot(ring, reader);
}

using quavermint::ipc::StartCaptureReplyPayload;
using quavermint::ipc::StatusReplyPayload;

constexpr const char* kStartDaemonMarker = "start-daemon-request";

std::string joinIds(const std::vector<std::uint32_t>& ids) {
    std::ostringstream text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        text << (i == 0 ? "" : ",") << ids[i];
    }
    return text.str();
}

std::string quotedName(const std::string& name) {
    return "\"" + (name.empty() ? std::string("<none>") : name) + "\"";
}

using quavermint::ipc::CaptureStatus;

bool hasStatus(std::uint32_t status, CaptureStatus wanted) {
    return status == static_cast<std::uint32_t>(wanted);
}

// "Already capturing" means the capture this instance wants runs: a success too.
bool startSucceeded(std::uint32_t status) {
    return hasStatus(status, CaptureStatus::Ok) || hasStatus(status, CaptureStatus::AlreadyCapturing);
}

// The menu-bar application, started in the background as a session of its own, from an argument
// vector. The installed program's path is a build setting.
constexpr const char* kApplicationPath = QUAVERMINT_APPLICATION_PATH;

// True says no more than that the process was started. Whether the service comes up is found out
// by the polling in startDaemonNow. A missing or non-executable program is turned down before
// anything is spawned.
bool launchInstalledApplication() {
    const char* program = kApplicationPath;
    if (::access(program, X_OK) != 0) {
        return false;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* const arguments[] = {const_cast<char*>(program), nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, program, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0;
}

} // namespace

PluginLink::Services PluginLink::Services::standard() {
    Services services;
    services.client = quavermint::ipc::DriverIPCClient::Settings::fromEnvironment();
    services.appSupportFolder = quavermint::appSupportDir();
    services.runFolder = quavermint::runDir();
    services.ringName = quavermint::ringName();
    services.listApps = [] { return quavermint::listAudioApps(false); };
    services.parentChain = [](const std::string& hint) {
        return quavermint::util::resolveParentChain(static_cast<std::uint32_t>(::getpid()), hint);
    };
    services.hostDescription = [] { return juce::String(juce::PluginHostType().getHostDescription()).toStdString(); };
    services.nowMs = [] { return leaseClockNowMs(); };
    services.launchApplication = [] { return launchInstalledApplication(); };
    // Sleeps the full time and reports that the caller may go on. PluginIPC replaces it with a
    // wait that ends early, and returns false, once its thread is asked to exit.
    services.pause = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    };
    return services;
}

PluginLink::PluginLink(PluginCaptureState& sharedState, Services linkServices)
    : state(sharedState), services(std::move(linkServices)), client(services.client), ownerId(nextLeaseOwnerId()) {}

// The lease comes first because the poll further down reads leaseOwner to decide whether this
// instance may map the ring or restart the capture. The request runs before the poll, so the poll
// already sees its effect on the service.
void PluginLink::runPass(Request taken, const StartFormat& format) {
    manageCaptureLease();
    switch (taken) {
    case startCapture:
        startCaptureNow(format);
        break;
    case stopCapture:
        stopCaptureNow();
        break;
    case startDaemon:
        startDaemonNow();
        break;
    case none:
        break;
    }

    if (connected()) {
        state.sandboxBlocked.store(false, std::memory_order_relaxed);
        pollStatus();
    } else {
        connectOrPublishLoss();
    }

    // refreshFeedbackProtectionChain sets the counter back to 0, so a start or restart, which
    // refreshes as well, puts off the next periodic refresh. fetch_add yields the old value: with
    // a limit of 10, the passes after a reset read 0 to 10 without refreshing and the one that
    // reads 11 refreshes.
    if (chainRefreshCounter.fetch_add(1, std::memory_order_relaxed) > kChainRefreshPasses) {
        publishExcluded(refreshFeedbackProtectionChain());
    }
    writeDiagnosticLine();
}

// Of the requests still pending, a stop is the one carried out; a start or a daemon launch is
// dropped. Without a pending stop no StopCapture is sent, so a capture in progress is left to the
// service.
void PluginLink::runExitPath(Request pending) {
    if (pending == stopCapture && connected()) {
        QM_LOG_INFO("PluginIPC: processing final StopCapture before exit");
        quavermint::ipc::StopCaptureReplyPayload reply{};
        client.stopCapture(reply);
        state.capturing.store(false, std::memory_order_relaxed);
    }
    removeCaptureLease(captureLeasePath(services.appSupportFolder), ownerId, services.nowMs());
    // The ring has to go before the connection, because an adopted ring belongs to the connection
    // and its slots are freed by writing into it.
    releaseRing();
    client.disconnect();
    // The audio thread has stopped: what it counted since the last pass (up to a second of
    // blocks, more when this thread was kept waiting) would otherwise never reach the log.
    writeDiagnosticLine();
}

// --- Requests ---

void PluginLink::startCaptureNow(const StartFormat& format) {
    if (!client.isConnected() && !client.viaXpc()) {
        client.connect();
    }
    if (!connected()) {
        QM_LOG_WARN("PluginIPC: cannot StartCapture — not connected");
        return;
    }
    ensureHandshake();
    // Besides the process ids, this refreshes hostName, which sendStart passes to the service, so
    // it has to run before the start is sent.
    const std::vector<std::uint32_t> excluded = refreshFeedbackProtectionChain();
    publishExcluded(excluded);

    const auto [rate, channels, blockSize] = format;
    QM_LOG_INFO("PluginIPC: StartCapture rate={} ch={} buf={} excludePidsCount={} host=\"{}\"", rate, channels,
                blockSize, excluded.size(), hostName);

    ResolvedSource source;
    resolveCaptureSource(source);
    if (!decideSource(source)) {
        return;
    }
    StartCaptureReplyPayload reply{};
    if (!sendStart(source, rate, channels, blockSize, excluded, reply)) {
        return;
    }
    if (startSucceeded(reply.status)) {
        state.capturing.store(true, std::memory_order_relaxed);
        // A failure is logged here because this runs once per request. `capturing` is already true
        // at this point; the poll that follows tries the mapping again silently and corrects the
        // flag if that fails too.
        mapRing(true);
    }
}

// The stop lasts only while hostFormatSet is false or another instance holds the lease. Otherwise
// pollStatus, later in the same pass, finds the service idle and may start the capture again.
void PluginLink::stopCaptureNow() {
    if (!connected()) {
        return;
    }
    QM_LOG_INFO("PluginIPC: StopCapture");
    quavermint::ipc::StopCaptureReplyPayload reply{};
    // The result is not looked at: the instance stops counting itself as capturing and gives up
    // its ring whether or not the service answered.
    client.stopCapture(reply);
    state.capturing.store(false, std::memory_order_relaxed);
    if (state.ring.load(std::memory_order_acquire) != nullptr) {
        releaseRing();
        QM_LOG_INFO("PluginIPC: closed SharedAudioBuffer");
    }
}

void PluginLink::startDaemonNow() {
    QM_LOG_INFO("PluginIPC: dropping start-daemon marker and launching tray");
    try {
        quavermint::util::ensurePrivateFolder(services.runFolder);
        const auto marker = services.runFolder / kStartDaemonMarker;
        // The file stays empty, as its presence is the message, and one left from before is simply
        // opened again. O_NOFOLLOW makes the open fail if the name is a symbolic link, and
        // O_CLOEXEC keeps the descriptor out of child processes.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    } catch (const std::exception& e) {
        QM_LOG_WARN("PluginIPC: could not drop the start-daemon marker: {}", e.what());
    }
    // A failed launch does not end the method. The polling still runs, since a service that comes
    // up by another way should be connected to all the same.
    if (!services.launchApplication || !services.launchApplication()) {
        QM_LOG_ERROR("PluginIPC: could not launch tray app at {}", kApplicationPath);
        state.daemonStart.store(DaemonStartOutcome::launchFailed, std::memory_order_relaxed);
    }
    // The lease stays fresh while this waits: a holder that polls for seconds must not lose it.
    constexpr int kLeaseRefreshPolls = 1000 / kDaemonPollMs;
    for (int waits = 1; waits <= kDaemonPolls; ++waits) {
        // False means the thread is being stopped. That is not a failed start, so no outcome of
        // the wait is recorded.
        if (!services.pause(kDaemonPollMs)) {
            return;
        }
        // kDaemonPollMs must not exceed 1000, or the quotient above becomes 0 and this remainder
        // divides by zero. With polls of 250 ms, for example, the lease would be renewed at every
        // fourth one.
        if (waits % kLeaseRefreshPolls == 0) {
            manageCaptureLease();
        }
        if (client.connect()) {
            QM_LOG_INFO("PluginIPC: daemon socket up after {}ms", waits * kDaemonPollMs);
            return;
        }
    }
    // An outcome already stored, such as launchFailed from above, is the more exact cause and is
    // not overwritten by noAnswer.
    if (state.daemonStart.load(std::memory_order_relaxed) == DaemonStartOutcome::none) {
        QM_LOG_WARN("PluginIPC: the daemon socket did not come up");
        state.daemonStart.store(DaemonStartOutcome::noAnswer, std::memory_order_relaxed);
    }
}

// --- Connection and status ---

bool PluginLink::connected() const {
    return client.isConnected();
}

// Runs in each pass that finds no connection. An XPC connection is not dialled again here, just
// tested. On failure all that the editor and the audio thread read about the service goes back to
// its unconnected values, and the ring is withdrawn.
void PluginLink::connectOrPublishLoss() {
    if (!client.viaXpc()) {
        client.connect();
    }
    if (connected()) {
        state.sandboxBlocked.store(false, std::memory_order_relaxed);
        QM_LOG_INFO("PluginIPC: connected to daemon");
        handshakeDone = false; // a new connection may lead to a restarted service: greet it
        pollStatus();
        return;
    }
    const int error = client.lastErrno();
    // These two errors mean the system forbade the connection. Others, such as a refused
    // connection while the service is not running, leave sandboxBlocked false.
    const bool blocked = error == EACCES || error == EPERM;
    state.sandboxBlocked.store(blocked, std::memory_order_relaxed);
    // The connection is retried about once a second, so the flag limits the log line and the
    // report to one per instance.
    if (blocked && !sandboxReported) {
        sandboxReported = true;
        const std::string host = services.hostDescription ? services.hostDescription() : std::string();
        QM_LOG_WARN("PluginIPC: control connect blocked by App Sandbox (host='{}', errno={}) — capture unavailable in "
                    "this host",
                    host, error);
        quavermint::sentry::captureException("plugin.sandbox_blocked", host);
    }
    state.connected.store(false, std::memory_order_relaxed);
    state.captureRate.store(0, std::memory_order_relaxed);
    state.captureChannels.store(0, std::memory_order_relaxed);
    state.capturing.store(false, std::memory_order_relaxed);
    releaseRing();
}

// Brings the instance in line with what the service reports. Its order matters: a replaced ring is
// given up before mapRing runs, because mapRing returns at once while any ring is still mapped and
// would keep the old one.
void PluginLink::pollStatus() {
    ensureHandshake();
    releaseReplacedRing();
    if (state.audioReached.load(std::memory_order_relaxed) && !successReported) {
        successReported = true;
        quavermint::sentry::captureFunnelEvent("funnel.capture.plugin_success");
        QM_LOG_INFO("PluginIPC: funnel.capture.plugin_success (real audio reached host)");
    }
    StatusReplyPayload status{};
    // Without a reply the published figures stay as they are. If the connection is gone, the next
    // pass takes the reconnect path and clears them there.
    if (!client.queryStatus(status)) {
        return;
    }
    state.connected.store(true, std::memory_order_relaxed);
    state.captureRate.store(status.sampleRate, std::memory_order_relaxed);
    state.captureChannels.store(status.channels, std::memory_order_relaxed);

    // Until the host's format is known there is nothing to start a capture with. The acquire pairs
    // with a flag that is set after the three values, so the rate, channels and block size read
    // below are complete.
    if (!state.hostFormatSet.load(std::memory_order_acquire)) {
        return;
    }
    if (!state.leaseOwner.load(std::memory_order_relaxed)) {
        // A start requested by this instance may have run this pass; the lease holder plays it.
        state.capturing.store(false, std::memory_order_relaxed);
        return;
    }
    const std::uint32_t rate = state.hostRate.load(std::memory_order_relaxed);
    const std::uint32_t channels = state.hostChannels.load(std::memory_order_relaxed);
    const std::uint32_t blockSize = state.hostBlockSize.load(std::memory_order_relaxed);
    if (status.state == 1) {
        // A running capture counts for this instance only once its ring is mapped. If the mapping
        // fails, `capturing` stays false and the next pass tries again.
        state.capturing.store(mapRing(false), std::memory_order_relaxed);
        restartBackoff = 0;
        adoptNewlyStartedChosenApps(rate, channels, blockSize);
        return;
    }
    state.capturing.store(false, std::memory_order_relaxed);
    // Holds back repeated starts after a failure. With a backoff of 3, the counter goes 3, 2, 1, 0
    // over three passes without an attempt and the fourth pass tries again. A changed source
    // selection cuts this short, since a new choice may well succeed where the last one was
    // refused.
    if (restartBackoff > 0 && !sourceChangedSinceLastStart()) {
        --restartBackoff;
        return;
    }
    restartCapture(status);
}

// Reads the saved selection from disk and compares it with the one resolveCaptureSource last used.
// The caller asks only while a backoff is running, so passes without one do not read the file for
// this.
bool PluginLink::sourceChangedSinceLastStart() const {
    return quavermint::loadSourceSelection(services.appSupportFolder / "source-selection") != lastStartSelection;
}

void PluginLink::restartCapture(const StatusReplyPayload& status) {
    const std::uint32_t rate = state.hostRate.load(std::memory_order_relaxed);
    const std::uint32_t channels = state.hostChannels.load(std::memory_order_relaxed);
    const std::uint32_t blockSize = state.hostBlockSize.load(std::memory_order_relaxed);
    const std::vector<std::uint32_t> excluded = refreshFeedbackProtectionChain();
    publishExcluded(excluded);
    ResolvedSource source;
    resolveCaptureSource(source);
    QM_LOG_INFO("PluginIPC: (re)start capture — daemon state={} rate={} ch={} buf={} mode={}", status.state, rate,
                channels, blockSize, modeWord(source));
    // Set before the first possible return, so that a refused source, a missing reply and an error
    // status all lead to the same pause. A successful start clears it below.
    restartBackoff = kRestartBackoffPasses;
    if (!decideSource(source)) {
        return;
    }
    StartCaptureReplyPayload reply{};
    if (!sendStart(source, rate, channels, blockSize, excluded, reply) || !startSucceeded(reply.status)) {
        return;
    }
    restartBackoff = 0;
    state.capturing.store(mapRing(false), std::memory_order_relaxed);
}

// The counters are exchanged with 0, so each line covers the time since the previous one, and a
// block counted meanwhile goes into the next line instead of being lost. Peak, ring rate and the
// resampler flag are latest values and are not reset.
void PluginLink::writeDiagnosticLine() {
    const auto take = [](std::atomic<std::uint32_t>& counter) { return counter.exchange(0, std::memory_order_relaxed); };
    QM_LOG_INFO("DIAG blocks={} reqF={} readF={} underrun={} staleHB={} shmNull={} notOwner={} silentGate={} "
                "peak={:.4f} shmRate={} needSRC={} owner={} skipped={}",
                take(state.blockCount), take(state.requestedFrames), take(state.readFrames),
                take(state.underrunCount), take(state.staleHeartbeatCount), take(state.ringMissingCount),
                take(state.notOwnerCount), take(state.silentGateCount), state.outputPeak.load(std::memory_order_relaxed),
                state.ringRate.load(std::memory_order_relaxed), state.resamplerUsed.load(std::memory_order_relaxed),
                state.leaseOwner.load(std::memory_order_relaxed), take(state.backlogSkipCount));
}

// --- Capture lease ---

std::string PluginLink::leaseHostLabel() const {
    return hostName.empty() ? std::string(kUnknownLeaseHost) : hostName;
}

// Decides in each pass whether this instance may play the capture, and renews its lease if so.
// startDaemonNow calls it as well during its long wait. Losing the lease takes effect here: the
// ring goes back, `capturing` is cleared and the holder's name is published for the editor.
void PluginLink::manageCaptureLease() {
    const auto file = captureLeasePath(services.appSupportFolder);
    const std::string label = leaseHostLabel();
    const bool active = state.activeUse.load(std::memory_order_relaxed);
    // The exchange uses up the request, so one click forces one claim. After a successful claim
    // the read further down finds this instance's own id and goes on as the owner.
    if (state.takeOverRequested.exchange(false, std::memory_order_relaxed)) {
        tryClaimCaptureLease(file, ownerId, label, active, true, services.nowMs());
    }
    // An instance the host has not prepared must not keep others from capturing, so it gives up
    // its lease. leaseOwner returns to true, its default, since no other holder stands in its way
    // as far as it has looked.
    if (!state.hostFormatSet.load(std::memory_order_acquire)) {
        removeCaptureLease(file, ownerId, services.nowMs());
        state.leaseOwner.store(true, std::memory_order_relaxed);
        state.leaseHeldElsewhere.store(false, std::memory_order_relaxed);
        return;
    }
    const std::int64_t now = services.nowMs();
    const CaptureLease lease = readCaptureLease(file, now);
    bool owner = false;
    // A valid lease with another id is left alone. With id 9, a valid lease of id 7 makes this
    // instance a non-owner; an invalid lease, or one of id 9 itself, leads to an unforced claim.
    // That claim can still fail, and ownership follows its result, not what was read before it.
    if (!(lease.valid && lease.ownerId != ownerId) && tryClaimCaptureLease(file, ownerId, label, active, false, now)) {
        writeCaptureLease(file, ownerId, label, active, services.nowMs());
        owner = true;
    }
    if (!owner && state.ring.load(std::memory_order_acquire) != nullptr) {
        releaseRing();
        QM_LOG_INFO("PluginIPC: released SharedAudioBuffer (not capture owner)");
    }
    if (!owner) {
        state.capturing.store(false, std::memory_order_relaxed); // the holder plays the capture, not this one
    }
    state.leaseOwner.store(owner, std::memory_order_relaxed);
    state.leaseHeldElsewhere.store(!owner, std::memory_order_relaxed);
    state.holderActive.store(!owner && lease.active, std::memory_order_relaxed);
    // leaseHolderHost keeps its old text while this instance is the owner, so leaseHeldElsewhere
    // tells whether the name means anything.
    if (!owner) {
        std::lock_guard lock(state.leaseMutex);
        state.leaseHolderHost = lease.hostName;
    }
}

// --- Ring ---

bool PluginLink::mapRing(bool logFailures) {
    if (state.ring.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    quavermint::SharedAudioBuffer* ring = nullptr;
    bool adopted = false;
    if (client.viaXpc() && client.ringAddress() != nullptr) {
        // A region shorter than the ring would let readers run past its end, so it is turned down
        // before anything in it is touched.
        if (client.ringLength() < quavermint::kRingBytes) {
            if (logFailures) {
                QM_LOG_WARN("PluginIPC: failed to adopt SharedAudioBuffer");
            }
            return false;
        }
        ring = static_cast<quavermint::SharedAudioBuffer*>(client.ringAddress());
        adopted = true;
    } else {
        mapping = quavermint::SharedRingMapping::open(services.ringName);
        if (!mapping) {
            if (logFailures) {
                QM_LOG_WARN("PluginIPC: failed to open SharedAudioBuffer");
            }
            return false;
        }
        ring = mapping.get();
    }

    liveReader = quavermint::claimReaderSlot(*ring, quavermint::ringStampNow());
    // Every slot is taken. The ring has not been published yet, so no reader can hold it and a
    // mapping opened by name can be dropped directly; for an adopted ring `mapping` is empty and
    // the reset does nothing.
    if (!liveReader.holdsSlot()) {
        QM_LOG_WARN("PluginIPC: ring consumer pool full - no slot available");
        state.captureStatus.store(kNoSlotStatus, std::memory_order_relaxed);
        mapping.reset();
        return false;
    }
    state.liveSlot.store(liveReader.slot, std::memory_order_relaxed);
    state.ringAdopted.store(adopted, std::memory_order_relaxed);
    // Release: a reader that loads the ring sees the slot and the adoption flag stored above.
    state.ring.store(ring, std::memory_order_release);
    QM_LOG_INFO("PluginIPC: {} SharedAudioBuffer (slot {})", adopted ? "adopted (XPC)" : "opened", liveReader.slot);
    return true;
}

// A restarted service creates a new ring under the same name, while the old mapping stays readable
// but gets no more audio. Comparing identities reveals this. The poll that called here can then
// map the new ring in the same pass.
void PluginLink::releaseReplacedRing() {
    if (!mapping || state.ring.load(std::memory_order_acquire) == nullptr) {
        return; // nothing mapped by name (an adopted ring is the connection's own)
    }
    if (quavermint::SharedRingMapping::identityOf(services.ringName) == mapping.identity()) {
        return;
    }
    QM_LOG_INFO("PluginIPC: the service's ring was replaced (the service restarted); giving up the old one");
    releaseRing();
}

// Withdraws the pointer from the readers first, then frees both slots, then unmaps. The slots lie
// inside the ring, so they have to be freed while it is still mapped. With no ring mapped it does
// nothing, so the loss path may call it every pass.
void PluginLink::releaseRing() {
    quavermint::SharedAudioBuffer* ring = withdrawRing(state);
    if (ring == nullptr) {
        return;
    }
    // The record thread refreshes the live slot's heartbeat for the audio thread: free the slot
    // under the stamp it carries now.
    state.liveSlot.exchange(-1, std::memory_order_relaxed);
    releaseSlotAsStamped(*ring, liveReader.slot);
    liveReader = quavermint::RingReader{};
    releaseSlotAsStamped(*ring, state.recordSlot.exchange(-1, std::memory_order_relaxed));
    // An adopted ring stays mapped, because the connection owns that memory; only one opened by
    // name is unmapped here.
    if (!state.ringAdopted.exchange(false, std::memory_order_relaxed)) {
        mapping.reset();
    }
}

// --- Source and handshake ---

bool PluginLink::ensureHandshake() {
    if (handshakeDone) {
        return state.helloAnswered.load(std::memory_order_relaxed);
    }
    if (!connected()) {
        return false;
    }
    const std::string host = services.hostDescription ? services.hostDescription() : std::string();
    quavermint::ipc::ClientHelloReplyPayload reply{};
    if (!client.sendClientHello(quavermint::ipc::ClientType::Plugin, kPluginVersionMajor, kPluginVersionMinor,
                                kPluginVersionPatch, host.c_str(), reply)) {
        QM_LOG_WARN("PluginIPC: ClientHello send/recv failed (daemon may be older than 0.2.5)");
        return false;
    }
    handshakeDone = true;
    state.versionSeverity.store(reply.severity, std::memory_order_relaxed);
    state.capabilities.store(reply.capabilities, std::memory_order_relaxed);
    state.serviceVersion[0].store(reply.serviceMajor, std::memory_order_relaxed);
    state.serviceVersion[1].store(reply.serviceMinor, std::memory_order_relaxed);
    state.serviceVersion[2].store(reply.servicePatch, std::memory_order_relaxed);
    state.helloAnswered.store(true, std::memory_order_relaxed);
    QM_LOG_INFO("PluginIPC: ClientHello answered - daemon {}.{}.{} capabilities=0x{:x} severity={}", reply.serviceMajor,
                reply.serviceMinor, reply.servicePatch, reply.capabilities, reply.severity);
    if (reply.severity != 0) {
        QM_LOG_WARN("PluginIPC: VERSION MISMATCH plugin={} daemon={}.{}.{} severity={}", kPluginVersion,
                    reply.serviceMajor, reply.serviceMinor, reply.servicePatch, reply.severity);
    }
    return true;
}

// Finds the processes the capture has to leave out, so that the host's own output is not recorded
// back into it. The host's name is found on the way and kept twice: hostName for the link thread,
// and a copy in the state under its mutex. parentChain is called without a test, so Services has
// to supply it.
std::vector<std::uint32_t> PluginLink::refreshFeedbackProtectionChain() {
    const std::string hint = services.hostDescription ? services.hostDescription() : std::string();
    const quavermint::util::ParentChain chain = services.parentChain(hint);
    std::vector<std::uint32_t> excluded;
    for (const std::int32_t pid : chain.excluded) {
        excluded.push_back(static_cast<std::uint32_t>(pid));
    }
    // The chain is looked up again and again but logged only at first sight or when the ids or the
    // name differ, order included.
    if (!chainKnown || excluded != previousExcluded || chain.dawName != previousDawName) {
        if (chainKnown) {
            QM_LOG_INFO("FP: chain changed: was=[{}] daw={} → now=[{}] daw={}", joinIds(previousExcluded),
                        quotedName(previousDawName), joinIds(excluded), quotedName(chain.dawName));
        } else {
            std::vector<std::uint32_t> wholeChain;
            for (const std::int32_t pid : chain.chain) {
                wholeChain.push_back(static_cast<std::uint32_t>(pid));
            }
            QM_LOG_INFO("FP: initial chain [{}], excluding [{}] matched={}", joinIds(wholeChain), joinIds(excluded),
                        chain.dawName.empty() ? std::string("<none>") : chain.dawName);
        }
    }
    chainKnown = true;
    previousExcluded = excluded;
    previousDawName = chain.dawName;
    hostName = chain.dawName;
    chainRefreshCounter.store(0, std::memory_order_relaxed);
    {
        std::lock_guard lock(state.hostNameMutex);
        state.hostName = hostName;
    }
    state.excludedCount.store(static_cast<std::uint32_t>(excluded.size()), std::memory_order_relaxed);
    return excluded;
}

void PluginLink::publishExcluded(const std::vector<std::uint32_t>& excluded) {
    std::lock_guard lock(state.sourceMutex);
    state.excludedPids = excluded;
}

// Turns the saved selection into process ids. The result is true in chosen-applications mode, even
// if none of them runs; an empty list of applications counts as not chosen. The selection is
// remembered here for sourceChangedSinceLastStart.
bool PluginLink::resolveCaptureSource(ResolvedSource& source) {
    source = {};
    const quavermint::SourceSelection selection =
        quavermint::loadSourceSelection(services.appSupportFolder / "source-selection");
    lastStartSelection = selection;
    if (!selection.chosen || selection.apps.empty()) {
        source.input = selection.inputOn;
        return false;
    }
    source.chosen = true;
    source.chosenCount = selection.apps.size();
    const std::vector<quavermint::AudioApp> running = services.listApps ? services.listApps()
                                                                       : std::vector<quavermint::AudioApp>{};
    for (const quavermint::ChosenApp& chosen : selection.apps) {
        // The first running entry with the chosen bundle id wins, and an entry without a process
        // id does not count as running. Ids and gains are added in pairs, so equal indexes belong
        // together. With three applications chosen and one not running, there are two ids, one
        // missing name and a chosenCount of 3.
        const auto match = std::find_if(running.begin(), running.end(), [&](const quavermint::AudioApp& app) {
            return app.bundleId == chosen.key && app.pid != 0;
        });
        if (match != running.end()) {
            source.pids.push_back(static_cast<std::uint32_t>(match->pid));
            source.gains.push_back(chosen.gain);
        } else {
            source.missing.push_back(chosen.name.empty() ? chosen.key : chosen.name);
        }
    }
    if (source.pids.size() < source.chosenCount) {
        QM_LOG_WARN("PluginIPC: {} of {} chosen app(s) resolved to a PID; the rest are not running", source.pids.size(),
                    source.chosenCount);
    }
    return true;
}

// Has the last word before a start: false means a message for the user was published and nothing
// may be sent. Chosen applications and the input device need a capability the service has
// announced; the plain system mix does not. A choice that cannot be met is refused instead of
// quietly becoming the whole mix.
bool PluginLink::decideSource(ResolvedSource& source) {
    const auto refuse = [this] {
        if (state.helloAnswered.load(std::memory_order_relaxed)) {
            publishDaemonCannotChooseApps();
        } else {
            publishDaemonCapabilitiesUnknown();
        }
        return false;
    };
    if (source.chosen) {
        if (!ensureHandshake() ||
            (state.capabilities.load(std::memory_order_relaxed) & quavermint::ipc::kCapabilityChosenApps) == 0) {
            return refuse();
        }
        // One running application is enough to start. The others are picked up later by
        // adoptNewlyStartedChosenApps.
        if (source.pids.empty()) {
            publishNoChosenAppsRunning(source.chosenCount);
            return false;
        }
        client.setCaptureSource(true, source.pids, source.gains, false, false);
        return true;
    }
    if (source.input) {
        if (!ensureHandshake() ||
            (state.capabilities.load(std::memory_order_relaxed) & quavermint::ipc::kCapabilityAlwaysSet) == 0) {
            return refuse();
        }
    }
    // A start in system mode asks for the source the service was last told: tell it this one, so
    // that chosen applications it still holds (quit since, perhaps) do not stand in for the system mix.
    client.setCaptureSource(false, {}, {}, source.input, false);
    return true;
}

// True means that a reply came, whatever its status, so callers test reply.status as well. The ids
// sent and the number chosen are kept, as adoptNewlyStartedChosenApps later measures the running
// capture against them.
bool PluginLink::sendStart(const ResolvedSource& source, std::uint32_t rate, std::uint32_t channels,
                          std::uint32_t blockSize, const std::vector<std::uint32_t>& excluded,
                          StartCaptureReplyPayload& reply) {
    reply = {};
    if (!client.startCapture(rate, channels, blockSize, reply, excluded, hostName, source.chosen, source.pids,
                             source.input)) {
        QM_LOG_WARN("PluginIPC: StartCapture got no reply");
        return false;
    }
    QM_LOG_INFO("PluginIPC: StartCapture reply status={} mode={} pids={}", reply.status, modeWord(source),
                source.pids.size());
    publishStartReply(reply);
    capturedPids = source.pids;
    chosenCount = source.chosenCount;
    return true;
}

// Restarts a running capture when more of the chosen applications have started since. A
// chosenCount of 0 means the system mix or the input device, where nothing can be missing.
void PluginLink::adoptNewlyStartedChosenApps(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) {
    if (chosenCount == 0 || capturedPids.size() >= chosenCount) {
        setMissingApps({});
        return;
    }
    // The test sees the value before the decrement. From 2, one pass is skipped and the next one
    // looks, so the check runs every second pass. From a backoff of 5, four passes are skipped and
    // the fifth looks.
    if (adoptCountdown-- > 1) {
        return;
    }
    adoptCountdown = 2;
    ResolvedSource now;
    resolveCaptureSource(now);
    setMissingApps(now.missing);
    // Counts are compared, not ids. With three chosen and one captured, two running now lead to a
    // restart, while one does not. A restart interrupts the audio, so it waits while the instance
    // is playing or recording; the missing names above are updated even then.
    if (now.pids.size() <= capturedPids.size() || state.activeUse.load(std::memory_order_relaxed)) {
        return;
    }
    QM_LOG_INFO("PluginIPC: {} of {} chosen app(s) resolve now (capture has {}) - restarting to include the rest",
                now.pids.size(), now.chosenCount, capturedPids.size());
    quavermint::ipc::StopCaptureReplyPayload stopped{};
    client.stopCapture(stopped);
    const std::vector<std::uint32_t> excluded = refreshFeedbackProtectionChain();
    publishExcluded(excluded);
    StartCaptureReplyPayload reply{};
    // Only Ok counts here. AlreadyCapturing, a success elsewhere, would mean the earlier capture
    // still runs without the new applications.
    if (sendStart(now, rate, channels, blockSize, excluded, reply) && hasStatus(reply.status, CaptureStatus::Ok)) {
        setMissingApps({});
        return;
    }
    QM_LOG_WARN("PluginIPC: could not adopt the newly started app(s) (status={})", reply.status);
    adoptCountdown = kAdoptBackoffPasses;
}

void PluginLink::publishStartReply(const StartCaptureReplyPayload& reply) {
    state.captureStatus.store(static_cast<std::int32_t>(reply.status), std::memory_order_relaxed);
    state.routingToolBits.store(reply.routingTools, std::memory_order_relaxed);
    // The message is a fixed-size field that may fill its array without a final zero, so the
    // length is bounded by the array. An empty message is stored too and so clears the text of an
    // earlier refusal.
    const std::string message(reply.message, strnlen(reply.message, sizeof reply.message));
    std::lock_guard lock(state.messageMutex);
    state.userMessage = message;
}

// Reports a start that was turned down here, without asking the service, through the same status
// and message fields that a reply would fill.
void PluginLink::publishRefusal(const char* logText, const char* userText) {
    QM_LOG_ERROR("{}", logText);
    state.captureStatus.store(kRefusedStatus, std::memory_order_relaxed);
    std::lock_guard lock(state.messageMutex);
    state.userMessage = userText;
}

void PluginLink::publishDaemonCannotChooseApps() {
    publishRefusal("PluginIPC: daemon does not advertise chosen-apps support - refusing rather than capturing the "
                   "whole system mix",
                   "This version of the Quavermint background service cannot record individual apps. Restart "
                   "Quavermint, or switch the source to System audio.");
}

void PluginLink::publishDaemonCapabilitiesUnknown() {
    publishRefusal("PluginIPC: could not establish what the daemon supports (ClientHello unanswered) - refusing "
                   "rather than capturing the whole system mix",
                   "Quavermint could not reach the background service to check it can record individual apps. Try "
                   "again, or switch the source to System audio.");
}

void PluginLink::publishNoChosenAppsRunning(std::size_t count) {
    QM_LOG_ERROR("PluginIPC: chosen-apps capture requested but none of the {} chosen app(s) are running - not starting",
                 count);
    state.captureStatus.store(kRefusedStatus, std::memory_order_relaxed);
    std::lock_guard lock(state.messageMutex);
    state.userMessage = "None of the selected apps are running, so nothing was recorded. Start the app you want to "
                        "record, then choose it again.";
}

void PluginLink::setMissingApps(std::vector<std::string> names) {
    std::lock_guard lock(state.sourceMutex);
    state.missingApps = std::move(names);
}

// Gives the word for the log lines. Chosen applications come before the input device, the same
// order of precedence as in decideSource.
const char* PluginLink::modeWord(const ResolvedSource& source) {
    return source.chosen ? "chosen" : source.input ? "input" : "system";
}
