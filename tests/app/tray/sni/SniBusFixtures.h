#pragma once

// A StatusNotifierWatcher and a tray host of the test's own, on the session bus the test points
// DBUS_SESSION_BUS_ADDRESS at.
#include "app/tray/sni/SniPixmap.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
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

// A connection to the session bus served by a thread of its own; work for the connection is handed
// to that thread with post(). The loop ends with the object, or when the bus goes away.
class BusLoop final {
public:
    BusLoop() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (sd_bus_open_user(&bus) < 0) {
            throw std::runtime_error("bus loop: no session bus");
        }
    }
    ~BusLoop()
    {
        stopping = true;
        wake();
        if (thread.joinable()) {
            thread.join();
        }
        sd_bus_flush_close_unref(bus);
        close(wakeFd);
    }
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    sd_bus* connection() const { return bus; }
    // After the objects and matches are in place.
    void start() { thread = std::thread([this] { run(); }); }
    void post(std::function<void(sd_bus*)> work)
    {
        {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(work));
        }
        wake();
    }

private:
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
    }
    void run()
    {
        while (!stopping) {
            std::vector<std::function<void(sd_bus*)>> work;
            {
                std::lock_guard lock(mutex);
                work.swap(posted);
            }
            for (auto& step : work) {
                step(bus);
            }
            int r = 0;
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                return; // the bus went away
            }
            sd_bus_flush(bus);
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
            poll(fds, 2, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] auto drained = read(wakeFd, &count, sizeof count);
        }
    }

    int wakeFd;
    sd_bus* bus = nullptr;
    std::atomic<bool> stopping{false};
    std::mutex mutex; // guards posted
    std::vector<std::function<void(sd_bus*)>> posted;
    std::thread thread;
};

// Owns org.kde.StatusNotifierWatcher while it lives and records the items that register. As
// watchers do in a session: with a host it accepts every item; it can be made to refuse them, or to
// start without a host and have one come later.
class WatcherFixture final {
public:
    struct Options {
        bool refuses = false;       // RegisterStatusNotifierItem answers with an error
        bool hostRegistered = true; // IsStatusNotifierHostRegistered at the start
    };

    WatcherFixture() : WatcherFixture(Options{}) {}
    explicit WatcherFixture(Options watcherOptions) : options(watcherOptions), hostRegistered(options.hostRegistered)
    {
        if (sd_bus_add_object_vtable(loop.connection(), nullptr, kPath, kInterface, kVtable, this) < 0 ||
            sd_bus_request_name(loop.connection(), kInterface, 0) < 0) {
            throw std::runtime_error("watcher fixture: cannot serve the watcher");
        }
        loop.start();
    }

    std::vector<std::string> registeredItems() const
    {
        std::lock_guard lock(mutex);
        return items;
    }
    int refusals() const
    {
        std::lock_guard lock(mutex);
        return refused;
    }

    // A host starts: the property turns true and StatusNotifierHostRegistered goes out.
    void announceHost()
    {
        loop.post([this](sd_bus* bus) {
            hostRegistered = true;
            sd_bus_emit_properties_changed(bus, kPath, kInterface, "IsStatusNotifierHostRegistered", nullptr);
            sd_bus_emit_signal(bus, kPath, kInterface, "StatusNotifierHostRegistered", "");
        });
    }

private:
    static constexpr const char* kPath = "/StatusNotifierWatcher";
    static constexpr const char* kInterface = "org.kde.StatusNotifierWatcher";

    static int registerItem(sd_bus_message* call, void* self, sd_bus_error* error)
    {
        const char* service = nullptr;
        if (sd_bus_message_read(call, "s", &service) < 0) {
            return -EINVAL;
        }
        auto& watcher = *static_cast<WatcherFixture*>(self);
        std::lock_guard lock(watcher.mutex);
        if (watcher.options.refuses) {
            ++watcher.refused;
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "no items wanted here");
        }
        watcher.items.emplace_back(service);
        sd_bus_emit_signal(sd_bus_message_get_bus(call), kPath, kInterface, "StatusNotifierItemRegistered", "s",
                           service);
        return sd_bus_reply_method_return(call, "");
    }
    static int hostProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                            sd_bus_error*)
    {
        return sd_bus_message_append(reply, "b", static_cast<WatcherFixture*>(self)->hostRegistered ? 1 : 0);
    }

    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostProperty, 0,
                        SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_VTABLE_END,
    };

    Options options;
    bool hostRegistered; // the loop's thread only, after the constructor
    mutable std::mutex mutex; // guards items and refused
    std::vector<std::string> items;
    int refused = 0;
    BusLoop loop; // last: its thread calls into everything above
};

// Every signal sent from /StatusNotifierItem, in order, as a host hears them: the signal's name,
// with the status NewStatus carries and the properties PropertiesChanged names.
class ItemSignalRecorder final {
public:
    ItemSignalRecorder()
    {
        if (sd_bus_add_match(loop.connection(), nullptr, "type='signal',path='/StatusNotifierItem'", heard, this) < 0) {
            throw std::runtime_error("signal recorder: cannot listen");
        }
        loop.start();
    }

    std::vector<std::string> signals() const
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        seen.clear();
    }

private:
    static int heard(sd_bus_message* signal, void* self, sd_bus_error*)
    {
        std::string entry = sd_bus_message_get_member(signal);
        if (entry == "NewStatus") {
            const char* status = nullptr;
            sd_bus_message_read(signal, "s", &status);
            entry += std::string(" ") + (status != nullptr ? status : "");
        } else if (entry == "PropertiesChanged") {
            entry += " " + changedNames(signal);
        }
        auto& recorder = *static_cast<ItemSignalRecorder*>(self);
        std::lock_guard lock(recorder.mutex);
        recorder.seen.push_back(entry);
        return 0;
    }
    // "Name,Name" from the changed and the invalidated properties alike.
    static std::string changedNames(sd_bus_message* signal)
    {
        std::string names;
        const auto add = [&names](const char* name) { names += (names.empty() ? "" : ",") + std::string(name); };
        const char* interface = nullptr;
        sd_bus_message_read(signal, "s", &interface);
        sd_bus_message_enter_container(signal, 'a', "{sv}");
        while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(signal, "s", &name);
            add(name);
            sd_bus_message_skip(signal, "v");
            sd_bus_message_exit_container(signal);
        }
        sd_bus_message_exit_container(signal);
        sd_bus_message_enter_container(signal, 'a', "s");
        const char* name = nullptr;
        while (sd_bus_message_read(signal, "s", &name) > 0) {
            add(name);
        }
        return names;
    }

    mutable std::mutex mutex; // guards seen
    std::vector<std::string> seen;
    BusLoop loop; // last: its thread calls into everything above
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
