/*
 * Vets a descriptor received from another process and maps or unmaps the ring behind it; mapRing
 * checks nothing itself, so ringDescriptorProblem has to come first.
 */
#include "core/ipc/RingDescriptor.h"

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace quavermint::ipc {

const char* ringDescriptorProblem(int fd, std::size_t minimumBytes) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        return "cannot be examined";
    }
    if (!S_ISREG(info.st_mode)) {
        return "is not a regular shared-memory object";
    }
    if (info.st_uid != ::geteuid()) {
        return "belongs to another user";
    }
    // Touching mapped pages beyond the object's end raises SIGBUS. The sign is tested before the
    // cast, since a negative size would become a huge unsigned one and pass.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) < minimumBytes) {
        return "is smaller than the ring";
    }
    // Files on disk are regular too, so only the file system's type tells them apart from tmpfs
    // memory.
    struct statfs filesystem {};
    if (::fstatfs(fd, &filesystem) != 0 || filesystem.f_type != TMPFS_MAGIC) {
        return "is not a shared-memory object";
    }
    return nullptr;
}

void* mapRing(int fd, std::size_t length) {
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void unmapRing(void* address, std::size_t length) {
    if (address != nullptr && length > 0) {
        ::munmap(address, length);
    }
}

} // namespace quavermint::ipc
