#include "support/PrivateSessionBus.h"

#include <csignal>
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
    const std::string config = (dir_ / "session.conf").string();
    std::ofstream(config) << configFor((dir_ / "bus").string());

    ChildProcess::Options options;
    options.args = {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address"};
    options.pipeStdout = true;
    daemon_ = std::make_unique<ChildProcess>(options);
    const auto line = daemon_->readLine();
    if (!line || line->rfind("unix:", 0) != 0) {
        throw std::runtime_error("PrivateSessionBus: dbus-daemon did not print its address");
    }
    address_ = *line;
}

PrivateSessionBus::~PrivateSessionBus() {
    daemon_->signal(SIGTERM);
    daemon_->waitExit();
}

} // namespace quavermint::test
