/*
 * Answers the control protocol without ever starting a capture. Each handler builds a fixed or
 * nearly fixed answer, and reply() or emptyReply() puts it behind a header in the caller's buffer
 * and returns the length to send. The handlers capture nothing and keep nothing between calls, so
 * the table does not depend on this object's lifetime. The ring is touched only in shutdown().
 */
#include "service/PendingCaptureService.h"

#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/ProtocolConstants.h"
#include "core/ipc/TextField.h"
#include "core/ipc/VersionSeverity.h"
#include "core/log/Log.h"

#include <cstring>

namespace quavermint {

namespace {

using ipc::MessageType;

// Writes header and record into the handler's reply buffer; returns the message length.
template <class Record>
std::uint32_t reply(std::uint8_t* out, MessageType request, const Record& record) {
    // The reply type is derived from the request type, so a handler must pass the type it is
    // registered for. Only message.size bytes of `out` are written.
    const ipc::MessageBuffer message = ipc::buildMessage(ipc::replyTypeFor(request), record);
    std::memcpy(out, message.data(), message.size);
    return static_cast<std::uint32_t>(message.size);
}

// Sends a header with no payload. Returning 0 instead would send nothing and leave the client
// waiting for its answer.
std::uint32_t emptyReply(std::uint8_t* out, MessageType request) {
    const ipc::MessageBuffer message = ipc::buildMessage(ipc::replyTypeFor(request), nullptr, 0);
    std::memcpy(out, message.data(), message.size);
    return static_cast<std::uint32_t>(message.size);
}

} // namespace

void PendingCaptureService::registerHandlers(HandlerTable& table) {
    // The payload is neither read nor kept; the reply only confirms that the message arrived.
    table.set(ipc::toWire(MessageType::SetCaptureSource), [](int, const std::uint8_t*, std::uint32_t, std::uint8_t* out) {
        return emptyReply(out, MessageType::SetCaptureSource);
    });
    table.set(ipc::toWire(MessageType::StartCapture), [](int clientId, const std::uint8_t*, std::uint32_t length,
                                                         std::uint8_t* out) {
        // Zeroed first, so fields not set below go out as 0.
        ipc::StartCaptureReplyPayload refusal{};
        refusal.status = static_cast<std::uint32_t>(ipc::CaptureStatus::InternalError);
        // The length changes only the text, never the status: a 12-byte request gets "Invalid
        // payload size", one of 16 bytes or more gets kRefusal.
        ipc::writeTextField(refusal.message, length < 16 ? "Invalid payload size" : kRefusal);
        QM_LOG_ERROR("StartCapture: client fd={} refused: no capture engine in this service", clientId);
        return reply(out, MessageType::StartCapture, refusal);
    });
    table.set(ipc::toWire(MessageType::StopCapture), [](int, const std::uint8_t*, std::uint32_t, std::uint8_t* out) {
        // Fits isCapturing(), which is false throughout, so there is never a capture to stop.
        const ipc::StopCaptureReplyPayload status{static_cast<std::uint32_t>(ipc::CaptureStatus::NotCapturing)};
        return reply(out, MessageType::StopCapture, status);
    });
    table.set(ipc::toWire(MessageType::QueryStatus), [](int, const std::uint8_t*, std::uint32_t, std::uint8_t* out) {
        ipc::StatusReplyPayload status{};
        status.permissionOk = 1;
        // The same text as in a StartCapture refusal, so a client that only asks for the status
        // also learns why no capture runs.
        ipc::writeTextField(status.lastError, kRefusal);
        return reply(out, MessageType::QueryStatus, status);
    });
    // serviceAnswersAt() takes this reply as the sign of a live service, so it must be sent even
    // without an engine.
    table.set(ipc::toWire(MessageType::Heartbeat), [](int, const std::uint8_t*, std::uint32_t, std::uint8_t* out) {
        return emptyReply(out, MessageType::Heartbeat);
    });
    table.set(ipc::toWire(MessageType::ClientHello), [](int, const std::uint8_t* payload, std::uint32_t length,
                                                        std::uint8_t* out) {
        const auto hello = ipc::readPayload<ipc::ClientHelloPayload>(payload, length);
        // With fewer than 4 bytes the version is not compared at all and counts as a major
        // mismatch; a length of 0 or 3 gives kSeverityMajor. From 4 bytes on, versionSeverity()
        // decides.
        const std::uint32_t severity = length < 4 ? ipc::kSeverityMajor
                                                  : ipc::versionSeverity(hello.versionMajor, hello.versionMinor,
                                                                         hello.versionPatch);
        QM_LOG_INFO("ClientHello: type={} host=\"{}\" version={}.{}.{} daemon={}.{}.{} severity={}", hello.clientType,
                    ipc::readTextField(hello.name).substr(0, 63), hello.versionMajor, hello.versionMinor,
                    hello.versionPatch, ipc::kProductVersionMajor, ipc::kProductVersionMinor,
                    ipc::kProductVersionPatch, severity);
        // The values follow the record's field order. The capabilities are joined as bits in one
        // number, whatever version the client reported.
        const ipc::ClientHelloReplyPayload answer{ipc::kProductVersionMajor, ipc::kProductVersionMinor,
                                                  ipc::kProductVersionPatch, severity,
                                                  ipc::kCapabilityChosenApps | ipc::kCapabilityAlwaysSet};
        return reply(out, MessageType::ClientHello, answer);
    });
    // Confirmed but not stored, as is the level compensation below: nothing here would apply
    // either setting.
    table.set(ipc::toWire(MessageType::SetFeedbackProtection), [](int, const std::uint8_t*, std::uint32_t,
                                                                  std::uint8_t* out) {
        return emptyReply(out, MessageType::SetFeedbackProtection);
    });
    table.set(ipc::toWire(MessageType::SetLevelCompensation), [](int, const std::uint8_t*, std::uint32_t,
                                                                 std::uint8_t* out) {
        return emptyReply(out, MessageType::SetLevelCompensation);
    });
}

void PendingCaptureService::shutdown() {
    storeFinalWritePos(context.ring()); // nothing was captured: stays 0
}

} // namespace quavermint
