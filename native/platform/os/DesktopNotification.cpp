#include "platform/os/DesktopNotification.h"

#include "core/log/Log.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace quavermint {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as, hints a{sv}, expire_timeout i)
int appendNotify(sd_bus_message* message, const DesktopNotification& n) {
    int r = sd_bus_message_append(message, "susss", n.appName.c_str(), n.replacesId, "", n.title.c_str(),
                                  n.body.c_str());
    if (r < 0 || (r = sd_bus_message_open_container(message, 'a', "s")) < 0) {
        return r;
    }
    for (const auto& [key, label] : n.actions) {
        if ((r = sd_bus_message_append(message, "ss", key.c_str(), label.c_str())) < 0) {
            return r;
        }
    }
    if ((r = sd_bus_message_close_container(message)) < 0 ||
        (r = sd_bus_message_open_container(message, 'a', "{sv}")) < 0 ||
        (r = sd_bus_message_close_container(message)) < 0) {
        return r;
    }
    return sd_bus_message_append(message, "i", n.expireTimeoutMs);
}

std::optional<std::uint32_t> fail(const char* step, int error) {
    QM_LOG_WARN("Notifications: {} failed ({}); notice not shown", step, std::strerror(-error));
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> sendDesktopNotification(const DesktopNotification& notification,
                                                     std::chrono::milliseconds timeout) {
    sd_bus* rawBus = nullptr;
    int r = sd_bus_open_user(&rawBus);
    if (r < 0) {
        return fail("opening the session bus", r);
    }
    Bus bus(rawBus);
    const auto usec = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    sd_bus_set_method_call_timeout(bus.get(), usec); // also bounds the connection handshake

    sd_bus_message* rawMessage = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawMessage, kService, kPath, kInterface, "Notify");
    if (r < 0) {
        return fail("building Notify", r);
    }
    Message message(rawMessage);
    if ((r = appendNotify(message.get(), notification)) < 0) {
        return fail("building Notify", r);
    }

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_call(bus.get(), message.get(), usec, &error, &rawReply);
    Message reply(rawReply);
    if (r < 0) {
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
