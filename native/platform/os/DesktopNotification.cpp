/*
 * Sends one notification over a bus connection opened for that call alone. The steps run in a
 * fixed order: connect, set the time limit, build the Notify message, call, and read the id from
 * the reply. Each step that fails logs a warning and yields an empty result. No state is kept
 * between calls, so threads do not share a connection.
 */
#include "platform/os/DesktopNotification.h"

#include "core/log/Log.h"
#include "platform/os/NotifyCall.h"
#include "platform/os/SdBusHandles.h"

#include <cstring>

namespace quavermint {

namespace {

using sdbus::Bus;
using sdbus::Message;

// sd-bus returns errno values as negative numbers, while strerror wants them positive.
std::optional<std::uint32_t> fail(const char* step, int error) {
    QM_LOG_WARN("Notifications: {} failed ({}); notice not shown", step, std::strerror(-error));
    return std::nullopt;
}

} // namespace

// Appends in the order of Notify's signature, susssasa{sv}i; the server matches arguments by
// position. Returns a negative errno at the first failure, leaving the message half built, so the
// caller must not send it then.
int appendNotifyArguments(sd_bus_message* message, const DesktopNotification& n) {
    int r = sd_bus_message_append(message, "susss", n.appName.c_str(), n.replacesId, "", n.title.c_str(),
                                  n.body.c_str());
    if (r < 0 || (r = sd_bus_message_open_container(message, 'a', "s")) < 0) {
        return r;
    }
    // Keys and labels alternate in one flat string array: two actions make four strings.
    for (const auto& [key, label] : n.actions) {
        if ((r = sd_bus_message_append(message, "ss", key.c_str(), label.c_str())) < 0) {
            return r;
        }
    }
    // Closes the actions, then opens and closes the hints dictionary with nothing in it, because
    // the signature needs it before the timeout.
    if ((r = sd_bus_message_close_container(message)) < 0 ||
        (r = sd_bus_message_open_container(message, 'a', "{sv}")) < 0 ||
        (r = sd_bus_message_close_container(message)) < 0) {
        return r;
    }
    return sd_bus_message_append(message, "i", n.expireTimeoutMs);
}

std::optional<std::uint32_t> sendDesktopNotification(const DesktopNotification& notification,
                                                     std::chrono::milliseconds timeout) {
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_user(&rawBus);
    if (r < 0) {
        return fail("opening the session bus", r);
    }
    Bus bus(rawBus);
    // sd-bus counts in microseconds: the default of 2 s becomes 2'000'000.
    const auto usec = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    sd_bus_set_method_call_timeout(bus.get(), usec); // also bounds the connection handshake

    sd_bus_message* rawMessage = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawMessage, kNotificationsService, kNotificationsPath,
                                       kNotificationsInterface, "Notify");
    if (r < 0) {
        return fail("building Notify", r);
    }
    Message message(rawMessage);
    if ((r = appendNotifyArguments(message.get(), notification)) < 0) {
        return fail("building Notify", r);
    }

    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_call(bus.get(), message.get(), usec, &error, &rawReply);
    Message reply(rawReply);
    if (r < 0) {
        // The error holds a message when the bus or server answered with one; otherwise the errno
        // text is logged. It is freed only after the log call has read it.
        QM_LOG_WARN("Notifications: Notify failed ({}); notice not shown",
                    error.message != nullptr ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return std::nullopt;
    }
    std::uint32_t id = 0;
    if ((r = sd_bus_message_read(reply.get(), "u", &id)) < 0) {
        return fail("reading the notification id", r);
    }
    return id;
}

} // namespace quavermint
