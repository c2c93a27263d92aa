#include "support/XvfbDisplay.h"

#include "platform/os/ProcessLiveness.h"
#include "support/Eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace quavermint::test {

namespace {

bool rootHas(Display* display, const char* name, Atom type) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return false;
    }
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool present = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, type, &actualType, &format,
                           &count, &after, &data) == Success) {
        present = count >= 1;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return present;
}

// The window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window early in its
// start, and publishes the desktops' work areas once it has set up the screen. A dock that maps its
// window between the two was seen left unmanaged by openbox now and then (its strut never counted):
// the manager runs once it has done both.
bool windowManagerRunning(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) {
        return false;
    }
    const bool running = rootHas(display, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) &&
                         rootHas(display, "_NET_WORKAREA", XA_CARDINAL);
    XCloseDisplay(display);
    return running;
}

} // namespace

XvfbDisplay::XvfbDisplay() : XvfbDisplay(Options{}) {}

XvfbDisplay::XvfbDisplay(Options options) {
    // A display number of our own choosing, far from the usual ones: a stale socket left by some
    // other server in /tmp/.X11-unix makes Xvfb's own search hand out a number nobody can reach.
    // Xvfb exits when the number is taken; then another is tried.
    std::random_device random;
    std::uniform_int_distribution<int> numbers(200, 30000);
    for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) {
        const std::string number = std::to_string(numbers(random));
        ChildProcess::Options server;
        server.args = {"Xvfb", ":" + number, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                       std::to_string(options.width) + "x" + std::to_string(options.height) + "x24"};
        server.pipeStdout = true;
        auto process = std::make_unique<ChildProcess>(server);
        if (process->readLine(std::chrono::seconds(60)) == number) {
            server_ = std::move(process);
            name_ = ":" + number;
        }
    }
    if (name_.empty()) {
        throw std::runtime_error("XvfbDisplay: Xvfb did not start");
    }
    if (options.windowManager) {
        startWindowManager();
    }
}

XvfbDisplay::~XvfbDisplay() {
    if (windowManager_) {
        windowManager_->signal(SIGTERM);
        windowManager_->waitExit();
    }
    server_->signal(SIGTERM);
    server_->waitExit();
}

void XvfbDisplay::startWindowManager() {
    ChildProcess::Options wm;
    wm.args = {"openbox", "--sm-disable"};
    wm.env = {{"DISPLAY", name_}, {"HOME", home_.str()}, {"XDG_CONFIG_HOME", (home_ / "config").string()}};
    wm.unsetEnv = {"DBUS_SESSION_BUS_ADDRESS"};
    // On a busy machine openbox now and then fails to open a display that has just come up, for a
    // while: it is started again then, a second apart, until the deadline. The deadline is generous,
    // since it can also take many seconds to start.
    auto lastStart = std::chrono::steady_clock::time_point{};
    const bool running = eventually([&] {
        const auto now = std::chrono::steady_clock::now();
        if (!windowManager_ || (!windowManager_->running() && now - lastStart >= std::chrono::seconds(1))) {
            windowManager_ = std::make_unique<ChildProcess>(wm);
            lastStart = now;
        }
        return windowManagerRunning(name_);
    }, std::chrono::seconds(90));
    if (!running) {
        throw std::runtime_error("XvfbDisplay: openbox did not start on " + name_);
    }
}

void XvfbDisplay::pauseWindowManager() {
    if (!windowManager_) {
        return;
    }
    // Stopped while it holds the server grabbed, the window manager would stop every other client
    // with it: then it goes on a moment and is stopped again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        windowManager_->signal(SIGSTOP);
        eventually([&] { return os::processStateLetter(static_cast<std::uint32_t>(windowManager_->pid())) == 'T'; }, std::chrono::seconds(5));
        if (serverAnswers()) {
            return;
        }
        windowManager_->signal(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("XvfbDisplay: the window manager keeps the server grabbed");
}

bool XvfbDisplay::serverAnswers() const {
    ChildProcess::Options client;
    client.args = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"};
    client.env = {{"DISPLAY", name_}};
    ChildProcess process(client); // killed when it has not answered
    return process.waitExit(std::chrono::seconds(2)) == 0;
}

void XvfbDisplay::resumeWindowManager() {
    if (windowManager_) {
        windowManager_->signal(SIGCONT);
    }
}

int XvfbDisplay::run(std::vector<std::string> args) const {
    ChildProcess::Options client;
    client.args = std::move(args);
    client.env = {{"DISPLAY", name_}};
    ChildProcess process(client);
    return process.waitExit().value_or(-1);
}

} // namespace quavermint::test
