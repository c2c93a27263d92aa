/*
 * Runs dbus-daemon as a child process on a socket in a temporary folder. The constructor writes
 * the configuration and fixes the address once; start() and stop() then only replace the daemon,
 * so they can alternate and clients keep the same address.
 */
#include "support/PrivateSessionBus.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quavermint::test {

namespace {

std::string configFor(const std::string& socketPath) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socketPath + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

} // namespace

PrivateSessionBus::PrivateSessionBus() {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before start() launches the daemon that reads it.
    std::ofstream(dir_ / "session.conf") << configFor((dir_ / "bus").string());
    // Without the daemon's guid: a client that checks it would refuse the next daemon.
    address_ = "unix:path=" + (dir_ / "bus").string();
    start();
}

PrivateSessionBus::~PrivateSessionBus() {
    stop();
}

void PrivateSessionBus::start() {
    std::filesystem::remove(dir_ / "bus"); // a killed daemon leaves its socket behind
    ChildProcess::Options options;
    options.args = {"dbus-daemon", "--config-file=" + (dir_ / "session.conf").string(), "--nofork", "--nopidfile",
                    "--print-address"};
    options.pipeStdout = true;
    daemon_ = std::make_unique<ChildProcess>(options);
    const auto line = daemon_->readLine(); // printed once the socket listens
    // Tests the prefix only, because the printed address goes on with the path and the daemon's
    // guid. No line at all counts as a failed start too.
    if (!line || line->rfind("unix:", 0) != 0) {
        throw std::runtime_error("PrivateSessionBus: dbus-daemon did not print its address");
    }
}

void PrivateSessionBus::stop() {
    // The reset below makes a second call do nothing, such as the destructor's after a test has
    // already stopped the bus.
    if (daemon_ != nullptr) {
        daemon_->signal(SIGTERM);
        daemon_->waitExit();
        daemon_.reset();
    }
}

} // namespace quavermint::test
