#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace quavermint::test {

// An X server of the test's own: Xvfb on a free display number (no TCP), and with it, when asked,
// the openbox window manager (JUCE windows need the atoms a window manager creates). Stopped when the
// object goes. Point DISPLAY at name() (see ScopedEnv) so code under test never reaches a real
// display.
class XvfbDisplay final {
public:
    struct Options {
        bool windowManager = true;
        int width = 1280;
        int height = 800;
    };

    XvfbDisplay(); // with a window manager
    explicit XvfbDisplay(Options options); // throws std::runtime_error when a server cannot start
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return name_; } // ":N"

    // Runs an X client program (xdotool, import, ...) on this display and waits for it; its exit
    // status (128 + signal when killed, -1 when it did not end in time).
    int run(std::vector<std::string> args) const;

    // Stops the window manager and lets it go on, as a desktop under heavy load does: meanwhile the
    // requests of the display's windows wait for it, and it then carries them out in order.
    void pauseWindowManager();
    void resumeWindowManager();

private:
    void startWindowManager();
    bool serverAnswers() const; // to a client other than the window manager, within two seconds

    TempDir home_{"qm-xvfb"}; // the window manager's HOME: it may write its settings
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::string name_;
};

} // namespace quavermint::test
