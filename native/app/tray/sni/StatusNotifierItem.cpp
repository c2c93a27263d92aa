/*
 * Runs one thread that owns the session bus connection, serves the tray item on it and reconnects
 * after a loss. Setters on other threads change the shared face under the mutex and wake that
 * thread, which compares it with what was last announced and emits the difference. Bus callbacks
 * run on the same thread inside sd_bus_process and drive a chain: watcher present, item
 * registered, host present. Each step can end in a report to the owner, which is passed on when
 * the answer differs from the last one told.
 */
#include "app/tray/sni/StatusNotifierItem.h"

#include "core/log/Log.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace quavermint::sni {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

const char* statusText(Status status)
{
    return status == Status::needsAttention ? "NeedsAttention" : "Active";
}

// Writes the array type a(iiay). An error sticks in r and skips the remaining appends, so the
// first failure is what the caller gets. An empty list still opens and closes the array, which
// makes a valid empty value. The struct's contents are given as "iiay" without parentheses because
// 'r' already says it is a struct.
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

// The plain function pointers sd-bus needs, with the item passed as the user data pointer. They
// are called on the item's thread, so they may touch the thread-only fields without a lock; the
// face still needs one because setters write it from elsewhere.
struct ItemBusHandlers {
    static StatusNotifierItem& itemOf(void* self) { return *static_cast<StatusNotifierItem*>(self); }

    static int pixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* self,
                       sd_bus_error*)
    {
        auto& item = itemOf(self);
        // Held while the pixels are copied into the reply, since a setter could otherwise replace
        // the vector in the middle of the read.
        std::lock_guard lock(item.mutex);
        const bool attention = std::string_view(property) == "AttentionIconPixmap";
        return appendPixmaps(reply, attention ? item.face.attentionIcon : item.face.icon);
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
        return appendText(reply, statusText(item.face.status));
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

    // Shared by the methods that take a screen point. The callback runs on the item's thread
    // before the reply is sent, so a slow one delays the reply and all other bus work. No lock is
    // held here, so the callback may call the setters.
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
        // An empty callback: the arguments are still read and the call is still answered, so the
        // host does not wait for a reply that never comes.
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
        // An empty new owner means the name was released. When one watcher replaces another
        // directly, the new owner is not empty, and the item registers again with the newcomer.
        itemOf(self).watcherChanged(newOwner != nullptr && newOwner[0] != '\0');
        return 0;
    }
    static int registerReply(sd_bus_message* reply, void* self, sd_bus_error*)
    {
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            QM_LOG_WARN("StatusNotifierItem: the watcher refused the item: {}",
                        error != nullptr && error->message != nullptr ? error->message : "no reason given");
            itemOf(self).registrationAnswered(false);
            return 0;
        }
        itemOf(self).registrationAnswered(true);
        return 0;
    }
    static int hostReply(sd_bus_message* reply, void* self, sd_bus_error*)
    {
        int present = 1; // a watcher that does not say is taken at its word that it shows items
        if (!sd_bus_message_is_method_error(reply, nullptr)) {
            sd_bus_message_read(reply, "v", "b", &present);
        }
        itemOf(self).hostAnswered(present != 0);
        return 0;
    }
    static int hostChanged(sd_bus_message*, void* self, sd_bus_error*)
    {
        // The signal only prompts a new question. With two hosts, one leaving does not mean that
        // none is left, so the watcher's own property decides.
        itemOf(self).askForHost();
        return 0;
    }
};

namespace {

// The type strings must match what the handlers append, because sd-bus checks the reply against
// them. Offset 0 hands each handler the item pointer unchanged. Properties marked
// EMITS_INVALIDATION are the ones emitChanges may name; the CONST ones must keep their value for
// as long as the item is served.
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


StatusNotifierItem::StatusNotifierItem(Callbacks itemCallbacks, std::vector<Pixmap> firstIcon, BusRetry itemRetry)
    : callbacks(std::move(itemCallbacks)), retry(itemRetry), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // No lock is needed yet: the thread starts as the last step, once the icon is set and the
    // eventfd is known to be valid.
    face.icon = std::move(firstIcon);
    if (wakeFd < 0) {
        throw std::runtime_error(std::string("StatusNotifierItem: eventfd failed: ") + std::strerror(errno));
    }
    thread = std::thread([this] { run(); });
}

// The flag is set before the wake so that the thread sees it when its poll returns, and the
// descriptor is closed after the join because the thread polls it until the end. Must not run on
// the item's own thread, for example from a callback, since a thread cannot join itself.
StatusNotifierItem::~StatusNotifierItem()
{
    stopping = true;
    wake();
    thread.join();
    close(wakeFd);
}

template <class Change>
void StatusNotifierItem::changeFace(Change change)
{
    {
        std::lock_guard lock(mutex);
        change(face);
    }
    // Called after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    wake(); // the item's thread compares with what the host was told
}

void StatusNotifierItem::setIcon(std::vector<Pixmap> pixmaps)
{
    changeFace([&](Face& now) { now.icon = std::move(pixmaps); });
}

void StatusNotifierItem::setAttentionIcon(std::vector<Pixmap> pixmaps)
{
    changeFace([&](Face& now) { now.attentionIcon = std::move(pixmaps); });
}

void StatusNotifierItem::setStatus(Status status)
{
    changeFace([&](Face& now) { now.status = status; });
}

void StatusNotifierItem::showFace(Status status, std::vector<Pixmap> pixmaps)
{
    // The picture and the status change under one lock, so emitChanges cannot see the new status
    // with the old picture. The picture for the other status is left as it was.
    changeFace([&](Face& now) {
        (status == Status::needsAttention ? now.attentionIcon : now.icon) = std::move(pixmaps);
        now.status = status;
    });
}

std::string StatusNotifierItem::busName() const
{
    std::lock_guard lock(mutex);
    return name;
}

// Adds one to the eventfd's counter, which makes poll return. Several wakes before the next read
// merge into one, which is enough because the thread compares whole faces rather than counting
// changes. A wake sent while the thread is busy stays in the counter and ends the next poll at
// once.
void StatusNotifierItem::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
}

// Each round connects if needed, serves what is pending and then sleeps until there is more. With
// the default retry, failed connects wait 250, 500, 1000, 2000 and then 4000 ms each time. A
// setter's wake also ends such a wait, so the next attempt can come sooner.
void StatusNotifierItem::run()
{
    auto pause = retry.first;
    while (!stopping) {
        if (bus == nullptr && !connect()) {
            // One warning per outage, not one per attempt; connect() clears the flag once the bus
            // is back.
            if (!lostBusLogged) {
                QM_LOG_WARN("StatusNotifierItem: cannot serve the item on the session bus; trying again while the "
                            "application runs");
                lostBusLogged = true;
            }
            // connect() can fail halfway with the bus already open, so what it set up is released
            // before the next attempt. It also resets the state that tellShown reads, so it has to
            // come first.
            disconnect();
            tellShown();
            waitForWork(pause);
            pause = std::min(pause * 2, retry.last);
            continue;
        }
        if (!serve()) {
            QM_LOG_WARN("StatusNotifierItem: lost the session bus; the item is not shown until it is back");
            lostBusLogged = true;
            disconnect();
            tellShown();
            pause = retry.first;
            waitForWork(pause);
            continue;
        }
        waitForWork(busTimeout());
    }
    // The connection is closed on the thread that used it. No tellShown follows, so stopping does
    // not itself report the item as hidden.
    disconnect();
}

// sd-bus gives an absolute time on the monotonic clock, while poll wants a duration in
// milliseconds. The difference is rounded up so that poll does not wake just before the deadline:
// 1500 us left gives (1500 + 999) / 1000 = 2 ms. A deadline already passed gives 0, and no
// deadline gives nullopt.
std::optional<std::chrono::milliseconds> StatusNotifierItem::busTimeout() const
{
    std::uint64_t until = 0; // microseconds of CLOCK_MONOTONIC
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) {
        return std::nullopt;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
    return std::chrono::milliseconds(until > nowUs ? (until - nowUs + 999) / 1000 : 0);
}

// Opens the bus and sets up the object, the name and the matches in that order, stopping at the
// first failure. The object is there before the name is requested, so whoever finds the name can
// already read the item. On false the bus may still be open, and run() then calls disconnect().
bool StatusNotifierItem::connect()
{
    if (sd_bus_open_user(&bus) < 0) {
        bus = nullptr;
        return false;
    }
    // With process id 4321 this is "org.kde.StatusNotifierItem-4321-1". The suffix is fixed, so
    // one item per process can own its name.
    const std::string itemName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    const auto keep = [this](int result, sd_bus_slot* slot) {
        if (result >= 0) {
            slots.push_back(slot);
        }
        return result >= 0;
    };
    sd_bus_slot* slot = nullptr;
    const bool served =
        keep(sd_bus_add_object_vtable(bus, &slot, kItemPath, kItemInterface, kItemVtable, this), slot) &&
        sd_bus_request_name(bus, itemName.c_str(), 0) >= 0 &&
        keep(sd_bus_add_match(bus, &slot,
                              "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                              "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                              ItemBusHandlers::nameOwnerChanged, this),
             slot) &&
        keep(sd_bus_add_match(bus, &slot,
                              "type='signal',interface='org.kde.StatusNotifierWatcher',"
                              "member='StatusNotifierHostRegistered'",
                              ItemBusHandlers::hostChanged, this),
             slot) &&
        keep(sd_bus_add_match(bus, &slot,
                              "type='signal',interface='org.kde.StatusNotifierWatcher',"
                              "member='StatusNotifierHostUnregistered'",
                              ItemBusHandlers::hostChanged, this),
             slot);
    if (!served) {
        return false;
    }
    if (lostBusLogged) {
        QM_LOG_INFO("StatusNotifierItem: on the session bus again");
        lostBusLogged = false;
    }
    {
        std::lock_guard lock(mutex);
        name = itemName;
        announced = face; // a host reads every property when the item registers
    }
    // Comes after the matches are in place, so a watcher that appears between the two is not
    // missed. It must also stay outside the lock above: registering calls busName(), which takes
    // the same non-recursive mutex.
    lookForWatcher();
    return true;
}

// Returns the item to its state before connect(), and works with no bus or a half-built one. The
// face and toldShown are kept, so the next connection serves the current icon and the owner hears
// only of a real change.
void StatusNotifierItem::disconnect()
{
    for (auto* slot : slots) {
        sd_bus_slot_unref(slot);
    }
    slots.clear();
    if (bus != nullptr) {
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
    }
    {
        std::lock_guard lock(mutex);
        name.clear();
    }
    registered = false;
    watcherPresent = false;
    hostPresent = false;
}

bool StatusNotifierItem::serve()
{
    int r = 0;
    // Each call handles at most one step, so it is repeated until nothing is left. Messages that
    // sd-bus has already read into its queue no longer show on the socket, and polling too early
    // could leave them waiting.
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0 || sd_bus_is_open(bus) <= 0) {
        return false;
    }
    emitChanges();
    // Pushes out the replies and signals queued above before the thread goes to sleep.
    return sd_bus_flush(bus) >= 0;
}

// Sleeps until a wake, bus traffic or the time limit, whichever is first. Without a limit the
// timeout is -1 and poll waits indefinitely.
void StatusNotifierItem::waitForWork(std::optional<std::chrono::milliseconds> atMost)
{
    // poll skips entries with a negative descriptor, so without a bus the wait is on the eventfd
    // and the time limit alone.
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    if (bus != nullptr) {
        fds[1].fd = sd_bus_get_fd(bus);
        fds[1].events = static_cast<short>(sd_bus_get_events(bus));
    }
    const int timeout = atMost ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(atMost->count(), INT_MAX)) : -1;
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
        QM_LOG_WARN("StatusNotifierItem: poll failed: {}", std::strerror(errno));
    }
    // Resets the counter, or the next poll would return at once. The descriptor is non-blocking,
    // so the read returns immediately when poll ended for another reason.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = read(wakeFd, &count, sizeof count);
}

// Asks the bus daemon and blocks the item's thread until the answer. A failed call leaves present
// at 0 and counts as no watcher; a watcher that takes the name later is still noticed through
// nameOwnerChanged.
void StatusNotifierItem::lookForWatcher()
{
    int present = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", kWatcherName) >= 0) {
        sd_bus_message_read(reply, "b", &present);
    }
    sd_bus_message_unref(reply);
    watcherChanged(present != 0);
}

void StatusNotifierItem::watcherChanged(bool present)
{
    QM_LOG_INFO("StatusNotifierItem: {}", present ? "a StatusNotifierWatcher is on the bus"
                                                   : "no StatusNotifierWatcher on the bus");
    watcherPresent = present;
    // A new watcher knows nothing of the item, so earlier answers are dropped even when the
    // watcher is present. The owner is not told yet: if one watcher takes over from another, it
    // keeps the last report until the new one has answered.
    registered = false;
    hostPresent = false;
    if (present) {
        registerWithWatcher(); // shown or not once the watcher has answered
        return;
    }
    tellShown();
}

// Sends the request without waiting; registerReply carries on when the answer comes. The item must
// already own its bus name, because that name is what the watcher is given.
void StatusNotifierItem::registerWithWatcher()
{
    const std::string itemName = busName();
    const int r = sd_bus_call_method_async(bus, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                           "RegisterStatusNotifierItem", ItemBusHandlers::registerReply, this, "s",
                                           itemName.c_str());
    if (r < 0) {
        QM_LOG_WARN("StatusNotifierItem: could not ask the watcher to show the item: {}", std::strerror(-r));
        tellShown();
    }
}

void StatusNotifierItem::registrationAnswered(bool accepted)
{
    // The watcher may have left the bus while its answer was on the way, so acceptance alone is
    // not enough.
    registered = accepted && watcherPresent;
    if (!registered) {
        tellShown();
        return;
    }
    QM_LOG_INFO("StatusNotifierItem: registered with the watcher as {}", busName());
    askForHost();
}

void StatusNotifierItem::askForHost()
{
    if (!registered) {
        return; // a host that comes shows nothing of an item the watcher does not hold
    }
    const int r = sd_bus_call_method_async(bus, nullptr, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                                           "Get", ItemBusHandlers::hostReply, this, "ss", kWatcherName,
                                           "IsStatusNotifierHostRegistered");
    if (r < 0) {
        // If the question cannot be sent, a host is assumed, as hostReply does for an error reply.
        // An accepted item then counts as shown.
        hostAnswered(true);
    }
}

void StatusNotifierItem::hostAnswered(bool present)
{
    if (!registered) {
        return; // an answer about a watcher that has gone since
    }
    if (!present && hostPresent != present) {
        QM_LOG_INFO("StatusNotifierItem: the watcher has no host to show the item");
    }
    hostPresent = present;
    tellShown();
}

// The single place that reports to the owner, so callers may call it after any step without
// checking for a change. toldShown starts empty, which differs from both true and false, so the
// first result is reported even when it is "not shown". The callback runs on the item's thread
// with no lock held.
void StatusNotifierItem::tellShown()
{
    const bool shown = registered && hostPresent;
    if (toldShown == shown) {
        return;
    }
    toldShown = shown;
    QM_LOG_INFO("StatusNotifierItem: {}", shown ? "a host shows the item" : "no host shows the item");
    if (callbacks.shown) {
        callbacks.shown(shown);
    }
}

// Compares the current face with the announced one, so intermediate values are dropped: an icon
// set from A to B and back to A before the thread looks causes no signal. The face is copied under
// the lock and sent without it, so setters do not wait for the bus. A change made after the copy
// brings its own wake and is picked up in the next round.
void StatusNotifierItem::emitChanges()
{
    Face now;
    {
        std::lock_guard lock(mutex);
        if (face.icon == announced.icon && face.attentionIcon == announced.attentionIcon &&
            face.status == announced.status) {
            return;
        }
        now = face;
    }
    std::vector<const char*> changed;
    if (now.icon != announced.icon) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
        changed.push_back("IconPixmap");
    }
    if (now.attentionIcon != announced.attentionIcon) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewAttentionIcon", "");
        changed.push_back("AttentionIconPixmap");
    }
    if (now.status != announced.status) {
        sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewStatus", "s", statusText(now.status));
        changed.push_back("Status");
    }
    // For hosts that follow the properties rather than the item's own signals, as the
    // introspection promises (the names go out as invalidated).
    changed.push_back(nullptr);
    sd_bus_emit_properties_changed_strv(bus, kItemPath, kItemInterface, const_cast<char**>(changed.data()));
    // Stores the copy that was sent, not the live face, which may have moved on since and would
    // then be taken as already announced.
    announced = std::move(now);
}

} // namespace quavermint::sni
