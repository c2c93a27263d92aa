/*
 * Creates, checks and maps the shared-memory object that holds the ring. The service's path
 * unlinks, creates, sizes, maps and initialises; a reader's path gets a descriptor, checks it with
 * checkObject and then maps it. Descriptors opened for mapping are closed straight afterwards,
 * because a mapping outlives its descriptor. The layout version is left to the caller, who asks
 * layoutMatches before using the ring.
 */
#include "core/ring/SharedRingMapping.h"

#include "core/ring/RingAtomics.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace quavermint {

namespace {

using Failure = SharedRingMapping::Failure;

// Callers pass errno at once, before any clean-up call can change it.
void fail(Failure* failure, const char* step, int error) {
    if (failure != nullptr) {
        *failure = Failure{step, error};
    }
}

using ObjectIdentity = SharedRingMapping::ObjectIdentity;

ObjectIdentity identityFrom(const struct stat& info) {
    return ObjectIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The checks every reader makes before it maps: our own user's regular object of the ring's size.
bool checkObject(int descriptor, Failure* failure, ObjectIdentity* identity = nullptr) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        fail(failure, "fstat", errno);
        return false;
    }
    // Filled in before the checks, so it is set even for an object that is then rejected.
    if (identity != nullptr) {
        *identity = identityFrom(info);
    }
    if (info.st_uid != ::geteuid()) {
        fail(failure, "owner", EACCES);
        return false;
    }
    // The size must match exactly: touching mapped pages beyond the end of a shorter object would
    // raise SIGBUS.
    if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kRingBytes)) {
        fail(failure, "size", EINVAL);
        return false;
    }
    return true;
}

// MAP_SHARED makes stores visible to the other processes that map the object; a private mapping
// would keep them to this one.
SharedAudioBuffer* mapWhole(int descriptor, Failure* failure) {
    void* address = ::mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED) {
        fail(failure, "mmap", errno);
        return nullptr;
    }
    return static_cast<SharedAudioBuffer*>(address);
}

} // namespace

SharedRingMapping::~SharedRingMapping() {
    reset();
}

// The source is left empty, so its destructor does not unmap the ring that now belongs here.
SharedRingMapping::SharedRingMapping(SharedRingMapping&& other) noexcept
    : ring_(std::exchange(other.ring_, nullptr)), identity_(std::exchange(other.identity_, {})) {}

SharedRingMapping& SharedRingMapping::operator=(SharedRingMapping&& other) noexcept {
    // Without this test a self-move would unmap the ring and then keep nothing.
    if (this != &other) {
        reset();
        ring_ = std::exchange(other.ring_, nullptr);
        identity_ = std::exchange(other.identity_, {});
    }
    return *this;
}

SharedRingMapping SharedRingMapping::create(const std::string& name, Failure* failure) {
    ::shm_unlink(name.c_str());
    // O_EXCL makes this fail, rather than share an object, if another process creates the name
    // just after the unlink.
    const int descriptor = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        fail(failure, "shm_open", errno);
        return {};
    }
    // The umask cannot widen 0600, but make the mode exact whatever it is.
    ::fchmod(descriptor, 0600);
    // A new object has length 0; extending it fills it with zero bytes.
    if (::ftruncate(descriptor, static_cast<off_t>(kRingBytes)) != 0) {
        fail(failure, "ftruncate", errno);
        ::close(descriptor);
        ::shm_unlink(name.c_str());
        return {};
    }
    struct stat info {};
    // A failed fstat does not stop creation; the mapping then just reports a zero identity.
    const bool known = ::fstat(descriptor, &info) == 0;
    SharedAudioBuffer* ring = mapWhole(descriptor, failure);
    ::close(descriptor);
    if (ring == nullptr) {
        ::shm_unlink(name.c_str());
        return {};
    }
    // The name can already be opened by readers at this point. They see layout version 0, and
    // layoutMatches stays false, until the initialiser stores the version as its last step.
    initSharedAudioBuffer(*ring);
    return SharedRingMapping(ring, known ? identityFrom(info) : ObjectIdentity{});
}

SharedRingMapping SharedRingMapping::open(const std::string& name, Failure* failure) {
    const int descriptor = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0) {
        fail(failure, "shm_open", errno);
        return {};
    }
    // adopt never closes the descriptor, so it is closed here on success and failure alike.
    SharedRingMapping mapping = adopt(descriptor, failure);
    ::close(descriptor);
    return mapping;
}

SharedRingMapping SharedRingMapping::adopt(int descriptor, Failure* failure) {
    if (descriptor < 0) {
        // Reports what fstat would give for a bad descriptor, without making the call.
        fail(failure, "fstat", EBADF);
        return {};
    }
    ObjectIdentity identity;
    if (!checkObject(descriptor, failure, &identity)) {
        return {};
    }
    SharedAudioBuffer* ring = mapWhole(descriptor, failure);
    return ring == nullptr ? SharedRingMapping{} : SharedRingMapping(ring, identity);
}

// Opens the object by name again, so it needs no mapping in this process, and closes the
// descriptor itself when a check fails.
int SharedRingMapping::openDescriptor(const std::string& name, Failure* failure) {
    const int descriptor = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (descriptor < 0) {
        fail(failure, "shm_open", errno);
        return -1;
    }
    if (!checkObject(descriptor, failure)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool SharedRingMapping::unlink(const std::string& name) {
    return ::shm_unlink(name.c_str()) == 0;
}

std::optional<SharedRingMapping::ObjectIdentity> SharedRingMapping::identityOf(const std::string& name) {
    // Read-only and without the owner and size checks, as only device and inode are wanted;
    // nothing is mapped.
    const int descriptor = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct stat info {};
    const bool known = ::fstat(descriptor, &info) == 0;
    ::close(descriptor);
    if (!known) {
        return std::nullopt;
    }
    return identityFrom(info);
}

bool SharedRingMapping::layoutMatches() const {
    // The acquire load pairs with the release store that ends initialisation, so a matching
    // version also means the header fields are visible.
    return ring_ != nullptr &&
           ring_detail::atomicField(ring_->layoutVersion).load(std::memory_order_acquire) == kRingLayoutVersion;
}

void SharedRingMapping::reset() {
    // An empty mapping is left alone, so calling this again, or destroying the object afterwards,
    // does nothing.
    if (ring_ != nullptr) {
        ::munmap(ring_, kRingBytes);
        ring_ = nullptr;
        identity_ = {};
    }
}

} // namespace quavermint
