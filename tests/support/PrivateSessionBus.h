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

    // The socket's path alone, as a desktop session gives it: a client that connects again after
    // a restart finds the new daemon under the same address.
    const std::string& address() const { return address_; }

    // Ends the daemon, as a session bus that crashes: every connection is dropped.
    void stop();
    // A new daemon at the same address (throws as the constructor does).
    void start();

private:
    TempDir dir_{"qm-dbus"};
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

} // namespace quavermint::test
