#pragma once

// Runs a piece of a test in a forked child that has switched to the "nobody" user, to stage a peer
// of another uid. Needs root (the tests run as root); check available() and skip otherwise.
//
//     test::ForeignUserProcess intruder([&] { return connectAsIntruder(path); });
//     ASSERT_TRUE(intruder.ready());
//     ... the parent acts while the child's sockets are open ...
//     EXPECT_EQ(intruder.stop(), 0);
#include <sys/types.h>

#include <functional>

namespace quavermint::test {

class ForeignUserProcess final {
public:
    // True when this process may switch a child to another user and "nobody" exists.
    static bool available();

    // Forks. The child drops to nobody, runs `setup` (false: it exits with status 1 before being
    // ready), signals that it is ready, then waits (keeping whatever setup opened) until stop().
    // The child must only use what is safe after fork in a test: sockets, files, no logging.
    explicit ForeignUserProcess(std::function<bool()> setup);
    ~ForeignUserProcess();
    ForeignUserProcess(const ForeignUserProcess&) = delete;
    ForeignUserProcess& operator=(const ForeignUserProcess&) = delete;

    // Blocks until the child is ready (true) or has exited (false).
    bool ready();
    // Lets the child exit and returns its exit status (-1 when it did not exit normally).
    int stop();

    static uid_t nobodyUid();

private:
    pid_t pid_ = -1;
    int readyFd_ = -1;   // parent reads the child's ready byte
    int stopFd_ = -1;    // parent closes it to let the child go
};

} // namespace quavermint::test
