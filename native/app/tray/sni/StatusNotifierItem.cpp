#include "app/tray/sni/StatusNotifierItem.h"

#include "core/log/Log.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace quavermint::sni {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr unsigned kNewIcon = 1u << 0;
constexpr unsigned kNewAttentionIcon = 1u << 1;
constexpr unsigned kNewStatus = 1u << 2;

const char* statusText(Status status)
{
    return status == Status::needsAttention ? "NeedsAttention" : "Active";
}

int appendPixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps)
{
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const auto& pixmap : pixmaps) {
        if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'r', "iiay");
        }
        if (r >= 0) {
            r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
        }
        if (r >= 0) {
            r = sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int appendText(sd_bus_message* reply, const char* text)
{
    return sd_bus_message_append(reply, "s", text);
}

} // namespace

struct ItemBusHandlers {
    static StatusNotifierItem& itemOf(void* self) { return *static_cast<StatusNotifierItem*>(self); }

    static int pixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                       sd_bus_error*)
    {
        auto& item = itemOf(self);
        std::lock_guard lock(item.mutex);
        const bool attention = std::string_view(property) == "AttentionIconPixmap";
        return appendPixmaps(reply, attention ? item.attentionIcon : item.icon);
    }
    static int overlayPixmaps(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*)
    {
        return appendPixmaps(reply, {});
    }
    static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self,
                      sd_bus_error*)
    {
        auto& item = itemOf(self);
        std::lock_guard lock(item.mutex);
        return appendText(reply, statusText(item.status));
    }
    static int fixedText(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                         sd_bus_error*)
    {
        const std::string_view name(property);
        if (name == "Category") {
            return appendText(reply, "ApplicationStatus");
        }
        if (name == "Id") {
            return appendText(reply, "quavermint");
        }
        if (name == "Title") {
            return appendText(reply, "Quavermint");
        }
        return appendText(reply, ""); // icon names: the pixmaps stand for them
    }
    static int toolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        // No tooltip on Linux: an empty one.
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) {
            r = sd_bus_message_append(reply, "s", "");
        }
        if (r >= 0) {
            r = appendPixmaps(reply, {});
        }
        if (r >= 0) {
            r = sd_bus_message_append(reply, "ss", "", "");
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int pointCall(sd_bus_message* call, const std::function<void(int, int)>& callback)
    {
        std::int32_t x = 0;
        std::int32_t y = 0;
        const int r = sd_bus_message_read(call, "ii", &x, &y);
        if (r < 0) {
            return r;
        }
        if (callback) {
            callback(x, y);
        }
        return sd_bus_reply_method_return(call, "");
    }
    static int activate(sd_bus_message* call, void* self, sd_bus_error*)
    {
        return pointCall(call, itemOf(self).callbacks.activate);
    }
    static int contextMenu(sd_bus_message* call, void* self, sd_bus_error*)
    {
        return pointCall(call, itemOf(self).callbacks.contextMenu);
    }
    static int ignoredPoint(sd_bus_message* call, void*, sd_bus_error*)
    {
        return pointCall(call, {});
    }
    static int scroll(sd_bus_message* call, void*, sd_bus_error*)
    {
        std::int32_t delta = 0;
        const char* orientation = nullptr;
        const int r = sd_bus_message_read(call, "is", &delta, &orientation);
        return r < 0 ? r : sd_bus_reply_method_return(call, "");
    }

    static int nameOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error*)
    {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0 ||
            std::string_view(name) != kWatcherName) {
            return 0;
        }
        itemOf(self).watcherChanged(newOwner != nullptr && newOwner[0] != '\0');
        return 0;
    }
    static int registerReply(sd_bus_message* reply, void* self, sd_bus_error*)
    {
        auto& item = itemOf(self);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            QM_LOG_WARN("StatusNotifierItem: the watcher refused the item: {}",
                        error != nullptr && error->message != nullptr ? error->message : "no reason given");
            item.registered = false;
            return 0;
        }
        item.registered = true;
        QM_LOG_INFO("StatusNotifierItem: registered with the watcher as {}", item.busName());
        return 0;
    }
};

namespace {

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", ItemBusHandlers::fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", ItemBusHandlers::fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", ItemBusHandlers::fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", ItemBusHandlers::status, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("IconName", "s", ItemBusHandlers::fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", ItemBusHandlers::pixmaps, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("AttentionIconName", "s", ItemBusHandlers::fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", ItemBusHandlers::pixmaps, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("OverlayIconName", "s", ItemBusHandlers::fixedText, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", ItemBusHandlers::overlayPixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", ItemBusHandlers::toolTip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", ItemBusHandlers::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ItemBusHandlers::ignoredPoint, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ItemBusHandlers::contextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ItemBusHandlers::scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

StatusNotifierItem::StatusNotifierItem(Callbacks itemCallbacks)
    : callbacks(std::move(itemCallbacks)), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (wakeFd < 0) {
        throw std::runtime_error(std::string("StatusNotifierItem: eventfd failed: ") + std::strerror(errno));
    }
    thread = std::thread([this] { run(); });
}

StatusNotifierItem::~StatusNotifierItem()
{
    stopping = true;
    wake();
    thread.join();
    close(wakeFd);
}

void StatusNotifierItem::setIcon(std::vector<Pixmap> pixmaps)
{
    {
        std::lock_guard lock(mutex);
        icon = std::move(pixmaps);
        pending |= kNewIcon;
    }
    wake();
}

void StatusNotifierItem::setAttentionIcon(std::vector<Pixmap> pixmaps)
{
    {
        std::lock_guard lock(mutex);
        attentionIcon = std::move(pixmaps);
        pending |= kNewAttentionIcon;
    }
    wake();
}

void StatusNotifierItem::setStatus(Status newStatus)
{
    {
        std::lock_guard lock(mutex);
        if (status == newStatus) {
            return;
        }
        status = newStatus;
        pending |= kNewStatus;
    }
    wake();
}

std::string StatusNotifierItem::busName() const
{
    std::lock_guard lock(mutex);
    return name;
}

void StatusNotifierItem::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

bool StatusNotifierItem::connect()
{
    if (sd_bus_open_user(&bus) < 0) {
        QM_LOG_WARN("StatusNotifierItem: no session bus; no StatusNotifierItem");
        bus = nullptr;
        return false;
    }
    const std::string itemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    if (sd_bus_add_object_vtable(bus, &objectSlot, kItemPath, kItemInterface, kItemVtable, this) < 0 ||
        sd_bus_request_name(bus, itemName.c_str(), 0) < 0 ||
        sd_bus_match_signal(bus, &watcherSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", ItemBusHandlers::nameOwnerChanged,
                            this) < 0) {
        QM_LOG_WARN("StatusNotifierItem: could not serve the item on the session bus");
        return false;
    }
    {
        std::lock_guard lock(mutex);
        name = itemName;
    }
    int present = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", kWatcherName) >= 0) {
        sd_bus_message_read(reply, "b", &present);
    }
    sd_bus_message_unref(reply);
    watcherChanged(present != 0);
    return true;
}

void StatusNotifierItem::watcherChanged(bool present)
{
    if (present) {
        registerWithWatcher();
    } else {
        registered = false;
    }
    QM_LOG_INFO("StatusNotifierItem: {}", present ? "a StatusNotifierWatcher is on the bus"
                                                   : "no StatusNotifierWatcher on the bus");
    if (callbacks.watcherPresence) {
        callbacks.watcherPresence(present);
    }
}

void StatusNotifierItem::registerWithWatcher()
{
    const std::string itemName = busName();
    const int r = sd_bus_call_method_async(bus, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                           "RegisterStatusNotifierItem", ItemBusHandlers::registerReply, this, "s",
                                           itemName.c_str());
    if (r < 0) {
        QM_LOG_WARN("StatusNotifierItem: could not ask the watcher to show the item: {}", std::strerror(-r));
    }
}

void StatusNotifierItem::emitPending()
{
    unsigned signals = 0;
    const char* statusNow = nullptr;
    {
        std::lock_guard lock(mutex);
        signals = pending;
        pending = 0;
        statusNow = statusText(status);
    }
    if ((signals & kNewIcon) != 0) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
    }
    if ((signals & kNewAttentionIcon) != 0) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewAttentionIcon", "");
    }
    if ((signals & kNewStatus) != 0) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewStatus", "s", statusNow);
    }
}

void StatusNotifierItem::run()
{
    const bool connected = connect();
    if (!connected && callbacks.watcherPresence) {
        callbacks.watcherPresence(false);
    }
    while (!stopping) {
        if (connected) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            emitPending();
            sd_bus_flush(bus);
        }
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {connected ? sd_bus_get_fd(bus) : -1, 0, 0}};
        if (connected) {
            fds[1].events = static_cast<short>(sd_bus_get_events(bus));
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        std::uint64_t count = 0;
        [[maybe_unused]] const auto drained = read(wakeFd, &count, sizeof count);
    }
    sd_bus_slot_unref(watcherSlot);
    sd_bus_slot_unref(objectSlot);
    if (bus != nullptr) {
        sd_bus_flush_close_unref(bus);
    }
}

} // namespace quavermint::sni
