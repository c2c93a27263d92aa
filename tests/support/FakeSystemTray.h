#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quavermint::test {

// A system tray of the test's own on an X display (XEmbed system-tray protocol): it owns
// "_NET_SYSTEM_TRAY_S0" with a small window at a known place, announces itself on the root window,
// logs every dock request and docks the requesting window (reparents it into its own window at
// iconOffset, resizes it to iconSize and maps it). Optionally it first creates the window-manager
// atoms JUCE looks up (so JUCE windows work on a display without a window manager) and publishes
// its foreground colour. Like real trays, it keeps a docked icon at the place and size it gave it. Its events run on a thread of its own; stopped with the
// object.
class FakeSystemTray final {
public:
    struct Options {
        int x = 1200;       // the tray window's place on the screen
        int y = 0;
        int width = 80;
        int height = 30;
        int iconOffset = 4; // where a docked icon goes inside the tray window (x and y)
        int iconSize = 22;
        bool createWindowManagerAtoms = true;
        std::optional<std::array<std::uint16_t, 3>> foreground; // "_NET_SYSTEM_TRAY_COLORS" normal colour
    };

    FakeSystemTray(const std::string& displayName, Options options); // throws when the display is not there
    ~FakeSystemTray();
    FakeSystemTray(const FakeSystemTray&) = delete;
    FakeSystemTray& operator=(const FakeSystemTray&) = delete;

    // Windows that asked to dock, in order (a window that asked twice is listed twice).
    std::vector<unsigned long> dockRequests() const;
    // Waits until `count` dock requests arrived and were docked; the deadline only ends a hang.
    bool waitForDockRequests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
    // Where a docked icon's middle is on the screen.
    int iconCentreX() const { return options_.x + options_.iconOffset + options_.iconSize / 2; }
    int iconCentreY() const { return options_.y + options_.iconOffset + options_.iconSize / 2; }
    unsigned long window() const { return trayWindow_; }
    // Returns once the tray has handled every request that reached the X server before this call
    // (a marker message sent after them comes back through the tray's queue).
    void barrier();

private:
    void run();

    Options options_;
    std::string displayName_;
    void* display_ = nullptr; // Display*, used by the constructor, then by the event thread only
    unsigned long trayWindow_ = 0;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_; // guards requests_
    mutable std::condition_variable changed_;
    std::vector<unsigned long> requests_;
    int barriersSeen_ = 0;
};

} // namespace quavermint::test
