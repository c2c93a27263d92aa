/*
 * Turns each control request into calls on one capture engine, a reply written to the caller's
 * buffer and, on a state change, a broadcast. A request comes in through the handler table, which
 * maps wire types to member functions. SetCaptureSource only stores a source; StartCapture merges
 * it with the request and the saved selection file, starts the engine, then reports the outcome to
 * telemetry and to other clients. Start, stop and disconnect each compare the engine's capturing
 * state before and after the call, so other clients hear of real transitions and not of a consumer
 * joining or leaving a running capture.
 */
#include "service/engine/MessageHandlers.h"

#include "platform/apps/DaemonAudioSnapshot.h"
#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/Notifications.h"
#include "core/ipc/ProtocolConstants.h"
#include "core/ipc/RoutingTool.h"
#include "core/ipc/TextField.h"
#include "core/ipc/VersionSeverity.h"
#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"
#include "core/util/SourceSelection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace quavermint {

namespace {

using ipc::MessageType;

// Refusals may repeat within five minutes and successful starts within an hour; both windows are
// in seconds and apply per key built in handleStartCapture.
constexpr int kRefusedThrottleSeconds = 300;
constexpr int kSourceModeThrottleSeconds = 3600;
constexpr std::size_t kHostNameChars = 63;
constexpr std::size_t kMismatchKeyChars = 159;
constexpr const char* kNotificationTitle = "Quavermint";
constexpr const char* kAllConsumersGoneText = "Capture stopped — all consumers disconnected.";

// Copies the whole built message and returns its length, which handlers pass back as the reply
// length. There is no bounds check here: a message must fit the 256 bytes the caller provides.
std::uint32_t writeReply(std::uint8_t* out, const ipc::MessageBuffer& message)
{
    std::memcpy(out, message.data(), message.size);
    return static_cast<std::uint32_t>(message.size);
}

// Derives the reply type from the request type, so a handler names just the request it answers and
// cannot pair it with another reply type.
template <class Record>
std::uint32_t reply(std::uint8_t* out, MessageType request, const Record& record)
{
    return writeReply(out, ipc::buildMessage(ipc::replyTypeFor(request), record));
}

// A bare acknowledgement: the message has a type but no payload, and its length is still non-zero
// wherever the message carries a header.
std::uint32_t emptyReply(std::uint8_t* out, MessageType request)
{
    return writeReply(out, ipc::buildMessage(ipc::replyTypeFor(request), nullptr, 0));
}

// The non-zero values among the first min(count, 16) entries.
std::vector<std::uint32_t> pidList(const std::uint32_t (&pids)[ipc::kMaxPids], std::uint32_t count)
{
    std::vector<std::uint32_t> list;
    // The count comes from the client, so it is clamped to the array size before reading. A count
    // of 3 over {41, 0, 52} gives {41, 52}, and a count of 20 reads 16 entries.
    const std::size_t n = std::min<std::size_t>(count, ipc::kMaxPids);
    for (std::size_t i = 0; i < n; ++i) {
        if (pids[i] != 0) {
            list.push_back(pids[i]);
        }
    }
    return list;
}

// Shorter text comes back unchanged. The limit counts bytes of the string, so a multi-byte
// character takes up several of them.
std::string boundedText(const std::string& text, std::size_t chars) { return text.substr(0, chars); }

// Asks for the audio services at each call instead of keeping them, so a sound server that appears
// later is picked up by the next census.
std::uint32_t censusRoutingTools(const std::function<SystemAudioServices()>& services)
{
    try {
        const SystemAudioServices found = services();
        if (!found.server) {
            return 0;
        }
        const DaemonAudioSnapshot snapshot = snapshotDaemonAudioProcesses(*found.server);
        // Daemon processes are present but none matched a known tool bit, so the answer is the
        // UnknownReplayer bit; plain 0 is kept for finding no such process.
        if (snapshot.toolBits == 0 && !snapshot.daemonPids.empty()) {
            return ipc::RoutingTool::UnknownReplayer;
        }
        return snapshot.toolBits;
    } catch (const std::exception&) {
        return 0; // no sound server: no census
    }
}

} // namespace

// Fills the gaps in the environment before the engine is built from it, since the engine receives
// environment.engine at construction.
MessageHandlers::MessageHandlers(IServiceContext& context, Environment environmentIn)
    : context(context), environment(std::move(environmentIn))
{
    if (!environment.routingTools) {
        // The lambda holds its own copy of the services function, so it does not refer back to the
        // environment object that stores it.
        environment.routingTools = [services = environment.engine.audioServices] {
            return censusRoutingTools(services);
        };
    }
    if (environment.selectionFile.empty()) {
        environment.selectionFile = sourceSelectionPath();
    }
    // Must come before the engine is made: the ring name reaches it through this environment.
    environment.engine.ringName = context.ringName();
    engine_ = std::make_unique<CaptureEngine>(&context.ring(), environment.engine);
    // Fills this object's own table, which dispatchMessage uses. The same method can fill another
    // table for the service.
    registerHandlers(table);
}

void MessageHandlers::registerHandlers(HandlerTable& target)
{
    using Member = std::uint32_t (MessageHandlers::*)(int, const std::uint8_t*, std::uint32_t, std::uint8_t*);
    // Wraps a member function as a plain callable for the table. The callable captures this, so a
    // table filled here must not be used after this object is destroyed.
    const auto bind = [this](Member handler) {
        return [this, handler](int clientId, const std::uint8_t* payload, std::uint32_t length, std::uint8_t* out) {
            return (this->*handler)(clientId, payload, length, out);
        };
    };
    target.set(ipc::toWire(MessageType::SetCaptureSource), bind(&MessageHandlers::handleSetCaptureSource));
    target.set(ipc::toWire(MessageType::StartCapture), bind(&MessageHandlers::handleStartCapture));
    target.set(ipc::toWire(MessageType::StopCapture), bind(&MessageHandlers::handleStopCapture));
    target.set(ipc::toWire(MessageType::QueryStatus), bind(&MessageHandlers::handleQueryStatus));
    target.set(ipc::toWire(MessageType::Heartbeat), bind(&MessageHandlers::handleHeartbeat));
    target.set(ipc::toWire(MessageType::ClientHello), bind(&MessageHandlers::handleClientHello));
    target.set(ipc::toWire(MessageType::SetFeedbackProtection), bind(&MessageHandlers::handleSetFeedbackProtection));
    target.set(ipc::toWire(MessageType::SetLevelCompensation), bind(&MessageHandlers::handleSetLevelCompensation));
}

std::uint32_t MessageHandlers::dispatchMessage(int clientId, std::uint32_t type, const std::uint8_t* payload,
                                               std::uint32_t length, std::uint8_t* out)
{
    return table.dispatch(clientId, type, payload, length, out);
}

ConfiguredSource MessageHandlers::configuredSource()
{
    std::lock_guard lock(configuredSourceMutex);
    return configured;
}

std::uint32_t MessageHandlers::handleSetCaptureSource(int, const std::uint8_t* payload, std::uint32_t length,
                                                      std::uint8_t* out)
{
    ipc::SetCaptureSourcePayload request{};
    // A payload under four bytes is not read; the zeroed request is converted and stored like any
    // other, so it replaces the earlier source.
    if (length >= 4) {
        request = ipc::readPayload<ipc::SetCaptureSourcePayload>(payload, length);
    }
    ConfiguredSource source = configuredSourceFrom(request);
    bool changed = false;
    {
        // Compare and replace happen under one lock, and the log line waits until it is released.
        // The new source does not touch a running capture; it is consulted at the next
        // StartCapture.
        std::lock_guard lock(configuredSourceMutex);
        changed = !(source == configured);
        configured = source;
    }
    if (changed) {
        QM_LOG_INFO("SetCaptureSource: mode={} pids={}", configuredSourceName(source), source.pids.size());
    }
    return emptyReply(out, MessageType::SetCaptureSource);
}

std::uint32_t MessageHandlers::handleStartCapture(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                                  std::uint8_t* out)
{
    // Too short to be read as a request, so the reply carries InternalError with a text and
    // returns before the engine, the telemetry or any broadcast is reached.
    if (length < 16) {
        ipc::StartCaptureReplyPayload refusal{};
        refusal.status = static_cast<std::uint32_t>(ipc::CaptureStatus::InternalError);
        ipc::writeTextField(refusal.message, "Invalid payload size");
        return reply(out, MessageType::StartCapture, refusal);
    }
    const auto request = ipc::readPayload<ipc::StartCaptureRequestPayload>(payload, length);

    CaptureRequest capture;
    capture.clientId = clientId;
    capture.sampleRate = request.sampleRate;
    capture.channels = request.channels;
    capture.bufferFrames = request.bufferFrames;
    // The client picks rate, channels and buffer size, but the sample format is fixed to 32-bit
    // float, which the microphone pipelines require.
    capture.bitsPerSample = 32;
    capture.sampleFormat = SampleFormat::Float;
    // The list takes precedence over the single PID. Once the count is non-zero the single field
    // is ignored, even if the list entries turn out to be zero.
    if (request.excludePidCount != 0) {
        capture.excludePids = pidList(request.excludePids, request.excludePidCount);
    } else if (request.excludePid != 0) {
        capture.excludePids = {request.excludePid};
    }
    capture.hostName = boundedText(ipc::readTextField(request.hostName), kHostNameChars);

    capture.chosen = request.mode == static_cast<std::uint32_t>(ipc::CaptureMode::ChosenApps);
    if (capture.chosen) {
        capture.chosenPids = pidList(request.appPids, request.appPidCount);
        QM_LOG_INFO("StartCapture: chosen-apps mode, {} root PID(s)", capture.chosenPids.size());
    }
    bool inherited = false;
    // The configured source applies just to a request that names none: System mode with no app
    // PIDs. A configured input device wins over a configured app set, and with neither the capture
    // stays a system capture and does not count as inherited.
    if (request.mode == static_cast<std::uint32_t>(ipc::CaptureMode::System) && request.appPidCount == 0) {
        std::lock_guard lock(configuredSourceMutex);
        if (configured.input) {
            capture.input = true;
            inherited = true;
            QM_LOG_INFO("StartCapture: client fd={} sent no source; using the configured input device", clientId);
        } else if (configured.chosen) {
            capture.chosenPids = configured.pids;
            capture.chosen = true;
            inherited = true;
            QM_LOG_INFO("StartCapture: client fd={} sent no source; using the configured chosen-apps set ({} root "
                        "PID(s))",
                        clientId, capture.chosenPids.size());
        }
    } else {
        capture.input = request.mode == static_cast<std::uint32_t>(ipc::CaptureMode::InputDevice);
    }

    // The selection file fills in the device. In input mode its UID is used only when inputOn is
    // set, otherwise the UID stays empty and is logged as the system default. The mix setting is
    // looked at only outside input mode, and then applies to system and chosen-apps captures
    // alike.
    const SourceSelection selection = loadSourceSelection(environment.selectionFile);
    if (capture.input) {
        if (selection.inputOn) {
            capture.inputUid = selection.inputUid;
        }
        QM_LOG_INFO("StartCapture: input mode, device {}",
                    capture.inputUid.empty() ? "(system default input)" : capture.inputUid);
    } else if (selection.mix) {
        capture.inputUid = selection.inputUid;
        // These settings go to the engine before startCapture below, so they are in place when the
        // capture is built.
        engine_->setInputOffsetMs(selection.offsetMs);
        engine_->setEchoCancellationEnabled(selection.aec);
        engine_->setInputGain(selection.inputGain);
        QM_LOG_INFO("StartCapture: mixing in input {}",
                    capture.inputUid.empty() ? "(system default input)" : capture.inputUid);
        capture.mix = true;
    }

    // Read before the start, because afterwards a fresh capture and a client joining a running one
    // look the same.
    const bool wasCapturing = engine_->isCapturing();
    // Gains line up with chosenPids by index, and a PID without a configured gain gets 1.0. With
    // chosenPids {10, 20} and a gain of 0.5 stored for 20, the result is {1.0, 0.5}. The lookup
    // also serves a client that sent its own PIDs. The lock ends with this block, before the
    // engine starts.
    if (capture.chosen) {
        std::lock_guard lock(configuredSourceMutex);
        for (const std::uint32_t pid : capture.chosenPids) {
            const auto found = configured.gains.find(pid);
            capture.gains.push_back(found != configured.gains.end() ? found->second : 1.0f);
        }
    }

    ipc::StartCaptureReplyPayload answer = engine_->startCapture(capture);

    // Input is tested first. A capture that mixes in the microphone is tagged "system" or
    // "chosen", since mix has no tag of its own.
    const std::string mode = capture.input ? "input" : (capture.chosen ? "chosen" : "system");
    const std::string apps = std::to_string(capture.chosenPids.size());
    const std::string status = ipc::captureStatusName(answer.status);
    const std::vector<std::pair<std::string, std::string>> tags{
        {"mode", mode}, {"apps", apps}, {"inherited", inherited ? "1" : "0"}, {"status", status}};
    // The key joins status, mode and app count, so a refusal of two chosen apps is throttled apart
    // from a refusal of three. The success key below replaces the status, which is constant there,
    // with the inherited flag.
    const std::string refusalKey = status + "|" + mode + "|" + apps;
    if (answer.status != 0) {
        sentry::captureFunnelEventThrottled("funnel.capture.source_refused", tags, refusalKey,
                                            kRefusedThrottleSeconds);
    } else {
        sentry::captureFunnelEventThrottled("funnel.capture.source_mode", tags,
                                            mode + "|" + apps + "|" + (inherited ? "1" : "0"),
                                            kSourceModeThrottleSeconds);
    }
    // Sent in addition to the event above, so an inherited start counts once as a source and once
    // as an inheritance.
    if (inherited) {
        sentry::captureFunnelEventThrottled(answer.status != 0 ? "funnel.capture.device_inherit_refused"
                                                               : "funnel.capture.device_inherited_chosen",
                                            tags, refusalKey, kRefusedThrottleSeconds);
    }
    // A format refusal comes before the configured source is looked at: it says nothing about it.
    const bool sourceRefused =
        answer.status != 0 && answer.status != static_cast<std::uint32_t>(ipc::CaptureStatus::InvalidFormat);
    // The client named no source, so its own refusal says little to whoever configured the app
    // set; the other clients are told instead. The requesting client is left out because it has
    // the status in its reply.
    if (inherited && !capture.input && sourceRefused) {
        const ipc::SourceUnavailableNotification notice{static_cast<std::uint32_t>(capture.chosenPids.size()), 1};
        const ipc::MessageBuffer message = ipc::buildMessage(MessageType::SourceUnavailableNotification, notice);
        context.broadcast(message.data(), message.size, clientId);
        QM_LOG_WARN("StartCapture: configured source could not be honoured for a client that named none; told the "
                    "tray");
    }

    // Filled in for refused starts too, after the engine call, so the census reflects what is
    // running once the attempt is over.
    answer.routingTools = environment.routingTools ? environment.routingTools() : 0;

    // Broadcast only when this request took the engine from idle to capturing. The rate and
    // channels are those the engine reported, which may differ from the requested ones.
    if (answer.status == 0 && !wasCapturing) {
        broadcastCaptureState(true, answer.actualRate, answer.actualChannels, clientId);
    }
    return reply(out, MessageType::StartCapture, answer);
}

std::uint32_t MessageHandlers::handleStopCapture(int clientId, const std::uint8_t*, std::uint32_t, std::uint8_t* out)
{
    const bool wasCapturing = engine_->isCapturing();
    const std::uint32_t status = engine_->stopCapture(clientId);
    // Status 0 alone does not mean the capture ended: other consumers may keep it running. The
    // broadcast needs the engine to have been capturing before and to be idle now, and skips the
    // client that reads the result from its reply.
    if (status == 0 && wasCapturing && !engine_->isCapturing()) {
        broadcastCaptureState(false, 0, 0, clientId);
    }
    return reply(out, MessageType::StopCapture, ipc::StopCaptureReplyPayload{status});
}

std::uint32_t MessageHandlers::handleQueryStatus(int, const std::uint8_t*, std::uint32_t, std::uint8_t* out)
{
    // The tick comes before the snapshot, so a change it makes is already there when this reply is
    // built.
    engine_->tickPermissionProbe(); // status polls drive the permission probe
    return reply(out, MessageType::QueryStatus, engine_->statusSnapshot());
}

std::uint32_t MessageHandlers::handleHeartbeat(int, const std::uint8_t*, std::uint32_t, std::uint8_t* out)
{
    return emptyReply(out, MessageType::Heartbeat);
}

std::uint32_t MessageHandlers::handleClientHello(int, const std::uint8_t* payload, std::uint32_t length,
                                                 std::uint8_t* out)
{
    ipc::ClientHelloPayload hello{};
    // A hello too short to read is answered as a major mismatch with version 0.0.0. Its client
    // type stays 0, so it does not reach the plug-in broadcast below.
    std::uint32_t severity = ipc::kSeverityMajor;
    if (length >= 4) {
        hello = ipc::readPayload<ipc::ClientHelloPayload>(payload, length);
        severity = ipc::versionSeverity(hello.versionMajor, hello.versionMinor, hello.versionPatch);
    }
    const std::string name = boundedText(ipc::readTextField(hello.name), kHostNameChars);
    QM_LOG_INFO("ClientHello: type={} host=\"{}\" version={}.{}.{} daemon={}.{}.{} severity={}", hello.clientType,
                name, hello.versionMajor, hello.versionMinor, hello.versionPatch, ipc::kProductVersionMajor,
                ipc::kProductVersionMinor, ipc::kProductVersionPatch, severity);

    const ipc::ClientHelloReplyPayload answer{ipc::kProductVersionMajor, ipc::kProductVersionMinor,
                                              ipc::kProductVersionPatch, severity, kCapabilities};
    // The reply is complete before the mismatch check starts. The notification uses a separate
    // buffer, so it leaves the reply bytes and the saved length alone.
    const std::uint32_t replyLength = reply(out, MessageType::ClientHello, answer);

    constexpr std::uint32_t kPlugin = 1;
    if (hello.clientType == kPlugin && severity != ipc::kSeveritySame) {
        // Type, version and host name form the key, for example "1:2.3.4:Host". The same host with
        // another version therefore has a new key and can be announced again.
        const std::string key = boundedText(fmt::format("{}:{}.{}.{}:{}", kPlugin, hello.versionMajor,
                                                        hello.versionMinor, hello.versionPatch, name),
                                            kMismatchKeyChars);
        if (announcedMismatches.firstAnnouncement(key)) {
            ipc::VersionMismatchNotification notice{};
            notice.clientType = hello.clientType;
            notice.clientMajor = hello.versionMajor;
            notice.clientMinor = hello.versionMinor;
            notice.clientPatch = hello.versionPatch;
            notice.serviceMajor = ipc::kProductVersionMajor;
            notice.serviceMinor = ipc::kProductVersionMinor;
            notice.servicePatch = ipc::kProductVersionPatch;
            notice.severity = severity;
            ipc::writeTextField(notice.hostName, name);
            const ipc::MessageBuffer message = ipc::buildMessage(MessageType::VersionMismatchNotification, notice);
            // Exclude id -1 matches no socket client, as descriptors are not negative, so the
            // greeting client is notified as well.
            context.broadcast(message.data(), message.size, -1);
            QM_LOG_INFO("Broadcast VersionMismatchNotification for host=\"{}\"", name);
        }
    }
    return replyLength;
}

std::uint32_t MessageHandlers::handleSetFeedbackProtection(int, const std::uint8_t* payload, std::uint32_t length,
                                                           std::uint8_t* out)
{
    // A payload under four bytes leaves the setting as it was but is still acknowledged, so the
    // reply does not prove that the change was applied.
    if (length >= 4) {
        const bool on = ipc::readPayload<ipc::EnablePayload>(payload, length).enabled != 0;
        engine_->setFeedbackProtection(on);
        QM_LOG_INFO("FP: tray set enabled={}", on);
    }
    return emptyReply(out, MessageType::SetFeedbackProtection);
}

std::uint32_t MessageHandlers::handleSetLevelCompensation(int, const std::uint8_t* payload, std::uint32_t length,
                                                          std::uint8_t* out)
{
    // Same rule as for feedback protection: short payloads change nothing and get the same empty
    // reply.
    if (length >= 4) {
        const bool on = ipc::readPayload<ipc::EnablePayload>(payload, length).enabled != 0;
        engine_->setLevelCompensation(on);
        QM_LOG_INFO("Level-comp: tray set enabled={}", on);
    }
    return emptyReply(out, MessageType::SetLevelCompensation);
}

void MessageHandlers::handleClientDisconnect(int clientId)
{
    // Clients that do not consume audio can leave without touching the capture.
    if (!engine_->isConsumer(clientId)) {
        return;
    }
    // Must be read before onClientDisconnected, which may end the capture. The early return below
    // covers both a capture that was already idle and one that goes on for other consumers.
    const bool wasCapturing = engine_->isCapturing();
    engine_->onClientDisconnected(clientId);
    if (!wasCapturing || engine_->isCapturing()) {
        return;
    }
    broadcastCaptureState(false, 0, 0, -1);
    // The desktop notification is for the case where no socket client is left to receive the
    // broadcast.
    if (context.socketClientCount() == 0) {
        context.notifyUser(kNotificationTitle, kAllConsumersGoneText);
    }
}

void MessageHandlers::broadcastCaptureState(bool capturing, std::uint32_t rate, std::uint32_t channels,
                                            int exceptClient)
{
    // The second field is the inverse of the first: a start sends 1, 0 with rate and channels, and
    // a stop sends 0, 1 with the zeros its callers pass.
    const ipc::CaptureStateNotification notice{capturing ? 1u : 0u, capturing ? 0u : 1u, rate, channels};
    const ipc::MessageBuffer message = ipc::buildMessage(MessageType::CaptureStateNotification, notice);
    context.broadcast(message.data(), message.size, exceptClient);
}

} // namespace quavermint
