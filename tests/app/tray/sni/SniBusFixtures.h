#pragma once

// A StatusNotifierWatcher and a tray host of the test's own, on the session bus the test points
// DBUS_SESSION_BUS_ADDRESS at.
#include "app/tray/sni/SniPixmap.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quavermint::sni {

// Owns org.kde.StatusNotifierWatcher while it lives and records the items that register.
class WatcherFixture final {
public:
    WatcherFixture() : stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (sd_bus_open_user(&bus) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                     kVtable, this) < 0 ||
            sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0) {
            throw std::runtime_error("watcher fixture: cannot serve the watcher");
        }
        thread = std::thread([this] { run(); });
    }
    ~WatcherFixture()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(stopFd, &one, sizeof one);
        thread.join();
        sd_bus_flush_close_unref(bus);
        close(stopFd);
    }

    std::vector<std::string> registeredItems() const
    {
        std::lock_guard lock(mutex);
        return items;
    }

private:
    static int registerItem(sd_bus_message* call, void* self, sd_bus_error*)
    {
        const char* service = nullptr;
        if (sd_bus_message_read(call, "s", &service) < 0) {
            return -EINVAL;
        }
        auto& watcher = *static_cast<WatcherFixture*>(self);
        {
            std::lock_guard lock(watcher.mutex);
            watcher.items.emplace_back(service);
        }
        return sd_bus_reply_method_return(call, "");
    }

    void run()
    {
        for (;;) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            sd_bus_flush(bus);
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
            poll(fds, 2, -1);
            if ((fds[0].revents & POLLIN) != 0) {
                return;
            }
        }
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    int stopFd;
    sd_bus* bus = nullptr;
    mutable std::mutex mutex;
    std::vector<std::string> items;
    std::thread thread;
};

// The host's side: calls and property reads on a connection of its own.
class HostConnection final {
public:
    HostConnection()
    {
        if (sd_bus_open_user(&bus) < 0) {
            throw std::runtime_error("host: no bus");
        }
    }
    ~HostConnection() { sd_bus_flush_close_unref(bus); }

    bool call(const std::string& item, const char* method, int x, int y)
    {
        sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
        const int r = sd_bus_call_method(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                         method, &error, nullptr, "ii", x, y);
        sd_bus_error_free(&error);
        return r >= 0;
    }

    std::string text(const std::string& item, const char* property)
    {
        char* value = nullptr;
        sd_bus_get_property_string(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   property, nullptr, &value);
        std::string result = value != nullptr ? value : "";
        free(value);
        return result;
    }

    std::vector<Pixmap> pixmaps(const std::string& item, const char* property)
    {
        std::vector<Pixmap> result;
        sd_bus_message* reply = nullptr;
        if (sd_bus_get_property(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", property,
                                nullptr, &reply, "a(iiay)") < 0) {
            return result;
        }
        sd_bus_message_enter_container(reply, 'a', "(iiay)");
        while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
            Pixmap pixmap;
            const void* bytes = nullptr;
            std::size_t size = 0;
            sd_bus_message_read(reply, "ii", &pixmap.width, &pixmap.height);
            sd_bus_message_read_array(reply, 'y', &bytes, &size);
            const auto* first = static_cast<const std::uint8_t*>(bytes);
            pixmap.argb.assign(first, first + size);
            sd_bus_message_exit_container(reply);
            result.push_back(std::move(pixmap));
        }
        sd_bus_message_unref(reply);
        return result;
    }

private:
    sd_bus* bus = nullptr;
};

} // namespace quavermint::sni
