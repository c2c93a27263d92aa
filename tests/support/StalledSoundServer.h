#pragma once

// A sound server that does not answer: a Unix socket in a folder of the test's own that accepts every
// connection and never reads nor writes, as a server stopped by a debugger or hung does. Point
// PULSE_SERVER at address() and a client's connect waits until its own time-out. It counts the
// connections it accepted and those their client gave up (closed); its thread ends with the object.

#include "support/TempDir.h"

#include <atomic>
#include <string>
#include <thread>

namespace quavermint::test {

class StalledSoundServer final {
public:
    StalledSoundServer(); // throws std::runtime_error when the socket cannot be made
    ~StalledSoundServer();
    StalledSoundServer(const StalledSoundServer&) = delete;
    StalledSoundServer& operator=(const StalledSoundServer&) = delete;

    // "unix:<path>", as PULSE_SERVER takes it.
    std::string address() const;
    int accepted() const { return accepted_.load(); }
    // Connections whose client gave up waiting: a client that gives up has waited for us.
    int givenUp() const { return givenUp_.load(); }

private:
    void run();

    TempDir folder_{"qm-stalled-server"};
    int listener_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::atomic<int> accepted_{0};
    std::atomic<int> givenUp_{0};
    std::thread thread_;
};

} // namespace quavermint::test
