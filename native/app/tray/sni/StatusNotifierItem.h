#pragma once

// The application's icon as a StatusNotifierItem on the session bus, for desktops whose tray
// speaks that protocol (a watcher, org.kde.StatusNotifierWatcher, runs): it owns the bus name
// "org.kde.StatusNotifierItem-<pid>-1", serves the item at /StatusNotifierItem, registers with the
// watcher whenever one appears, and tells its owner when a watcher comes or goes. The icon, the
// attention icon and the status are set from any thread; the host's clicks come back through the
// callbacks on the item's own thread. Lives as long as its owner wants; the destructor stops and
// joins the thread.

#include "app/tray/sni/SniPixmap.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace quavermint::sni {

enum class Status { active, needsAttention };

class StatusNotifierItem final {
public:
    struct Callbacks {
        std::function<void(int x, int y)> activate;     // a click on the icon at that screen point
        std::function<void(int x, int y)> contextMenu;  // the host asks for the icon's menu there
        std::function<void(bool present)> watcherPresence; // at start, then on every change
    };

    explicit StatusNotifierItem(Callbacks callbacks);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // The host is told with NewIcon, NewAttentionIcon and NewStatus.
    void setIcon(std::vector<Pixmap> pixmaps);
    void setAttentionIcon(std::vector<Pixmap> pixmaps);
    void setStatus(Status status);

    // The bus name the item was served under; empty before the item is on the bus.
    std::string busName() const;
    // The watcher accepted the item (and has not gone since).
    bool isRegistered() const { return registered.load(); }

private:
    friend struct ItemBusHandlers; // sd-bus's callbacks, in the .cpp

    void run();
    bool connect();
    void wake();
    void emitPending();
    void registerWithWatcher();
    void watcherChanged(bool present);

    Callbacks callbacks;
    mutable std::mutex mutex; // guards the fields below up to `pending`
    std::vector<Pixmap> icon;
    std::vector<Pixmap> attentionIcon;
    Status status = Status::active;
    std::string name;
    unsigned pending = 0; // signals to emit on the item's thread

    std::atomic<bool> registered{false};
    std::atomic<bool> stopping{false};
    int wakeFd = -1;
    sd_bus* bus = nullptr;
    sd_bus_slot* objectSlot = nullptr;
    sd_bus_slot* watcherSlot = nullptr;
    std::thread thread; // last: it uses everything above
};

} // namespace quavermint::sni
