/*
 * Keeps one /dev/null descriptor open and trades it for a waiting connection when a listener has
 * run out, reopening it after each trade.
 */
#include "platform/os/SpareDescriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quavermint::os {

SpareDescriptor::SpareDescriptor() { take(); }

SpareDescriptor::~SpareDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SpareDescriptor::take() {
    if (fd_ < 0) {
        fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
}

bool SpareDescriptor::acceptAndClose(int listenFd) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const int taken = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (taken >= 0) {
        ::close(taken);
    }
    // Comes after closing the accepted socket, whose slot the reserve needs back.
    take();
    return taken >= 0;
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

} // namespace quavermint::os
