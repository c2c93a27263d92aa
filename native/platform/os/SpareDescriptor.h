#pragma once

// One descriptor held in reserve for a listener that runs out of them. When accept fails with
// EMFILE or ENFILE the waiting connection stays queued and the listening socket stays readable,
// so a poll loop would wake at once again and again, and nobody else would be served until the
// holder of the descriptors lets go. acceptAndClose() frees the reserve, takes the first waiting
// connection with it and closes that connection at once (the peer sees the connection end),
// then takes the reserve again.
//
// Owned by one thread. Another thread of the process may take the freed number in between; the
// reserve is then taken again on the next call.
namespace quavermint::os {

class SpareDescriptor final {
public:
    SpareDescriptor(); // opens the reserve ("/dev/null")
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Accepts one waiting connection on `listenFd` with the reserve and closes it. True when a
    // connection was taken off the queue.
    bool acceptAndClose(int listenFd);

    bool held() const { return fd_ >= 0; }

private:
    void take();

    int fd_ = -1;
};

// Whether accept's errno says the process (or the system) has no descriptor left.
bool outOfDescriptors(int error);

} // namespace quavermint::os
