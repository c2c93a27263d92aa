#pragma once

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <memory>
#include <string>

namespace quavermint::test {

// A D-Bus session bus of the test's own: dbus-daemon with a configuration in a temporary folder,
// listening on a socket there; stopped when the object goes. Point DBUS_SESSION_BUS_ADDRESS at
// address() (see ScopedEnv) so code under test never reaches the user's real session bus.
class PrivateSessionBus final {
public:
    PrivateSessionBus(); // throws std::runtime_error when dbus-daemon cannot be started
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

private:
    TempDir dir_{"qm-dbus"};
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

} // namespace quavermint::test
