#pragma once

// A ring descriptor handed over by the service (XPC stand-in) is checked before it is mapped: it
// must be a regular shared-memory object (tmpfs) owned by this user and at least as big as the ring.
#include <cstddef>

namespace quavermint::ipc {

// nullptr when `fd` may be mapped as a ring of `minimumBytes`; otherwise why not (for the log).
const char* ringDescriptorProblem(int fd, std::size_t minimumBytes);

// Maps `length` bytes of `fd` shared, readable and writable (readers stamp their slots). nullptr
// when the mapping fails. Unmap with unmapRing.
void* mapRing(int fd, std::size_t length);
void unmapRing(void* address, std::size_t length);

} // namespace quavermint::ipc
