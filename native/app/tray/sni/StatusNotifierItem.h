#pragma once

// The application's icon as a StatusNotifierItem on the session bus, for desktops whose tray
// speaks that protocol: it owns the bus name "org.kde.StatusNotifierItem-<pid>-1", serves the item
// at /StatusNotifierItem and registers it with the watcher (org.kde.StatusNotifierWatcher) whenever
// one appears. It tells its owner whether a host shows the item: the watcher took the item and has a
// host to draw it. A watcher that refuses the item, one without a host, no watcher and no session
// bus all count as not shown; the item follows the watcher's host as it comes and goes, and a bus
// that goes away is connected to again, the item served and registered anew.
//
// The icon, the attention icon and the status are set from any thread; the host hears of each
// change once (NewIcon, NewAttentionIcon, NewStatus and PropertiesChanged), however often the same
// value is set. The host's clicks come back through the callbacks on the item's own thread. Lives as
// long as its owner wants; the destructor stops and joins the thread.

#include "app/tray/sni/SniPixmap.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace quavermint::sni {

enum class Status { active, needsAttention };

// How long the item waits before it tries a lost session bus again, doubling up to the last.
struct BusRetry {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds last{4000};
};

class StatusNotifierItem final {
public:
    struct Callbacks {
        std::function<void(int x, int y)> activate;    // a click on the icon at that screen point
        std::function<void(int x, int y)> contextMenu; // the host asks for the icon's menu there
        std::function<void(bool shown)> shown;         // once the item knows, then on every change
    };
    // `firstIcon` is what a host finds when the item first registers.
    explicit StatusNotifierItem(Callbacks callbacks, std::vector<Pixmap> firstIcon = {},
                                BusRetry retry = {});
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    void setIcon(std::vector<Pixmap> pixmaps);
    void setAttentionIcon(std::vector<Pixmap> pixmaps);
    void setStatus(Status status);
    // The icon with status active, or the attention icon with needsAttention: one change the host
    // hears of in one go.
    void showFace(Status status, std::vector<Pixmap> pixmaps);

    // The bus name the item was served under; empty before the item is on the bus.
    std::string busName() const;
    // The watcher accepted the item (and has not gone since).
    bool isRegistered() const { return registered.load(); }

private:
    friend struct ItemBusHandlers; // sd-bus's callbacks, in the .cpp

    // What the host was last told of; a value set again to the same is no change.
    struct Face {
        std::vector<Pixmap> icon;
        std::vector<Pixmap> attentionIcon;
        Status status = Status::active;
    };

    // Applies `change` to the face under the lock; the item's thread tells the host what changed.
    template <class Change>
    void changeFace(Change change);
    void run();
    bool connect();
    void disconnect();
    bool serve(); // false when the connection broke
    std::optional<std::chrono::milliseconds> busTimeout() const; // until sd-bus has work of its own
    void waitForWork(std::optional<std::chrono::milliseconds> atMost);
    void wake();
    void emitChanges();
    void lookForWatcher();
    void registerWithWatcher();
    void watcherChanged(bool present);
    void registrationAnswered(bool accepted);
    void askForHost();
    void hostAnswered(bool present);
    void tellShown();

    Callbacks callbacks;
    BusRetry retry;

    mutable std::mutex mutex; // guards face and name
    Face face;
    std::string name;

    // The item's thread only.
    Face announced;
    bool watcherPresent = false;
    bool hostPresent = false;
    std::optional<bool> toldShown;
    bool lostBusLogged = false;

    std::atomic<bool> registered{false}; // written by the item's thread, read by any
    std::atomic<bool> stopping{false};
    int wakeFd = -1;
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots; // the object and the matches, released with the connection
    std::thread thread; // last: it uses everything above
};

} // namespace quavermint::sni
