#pragma once

// A process's mapping of the shared audio ring, by name or from a handed-over descriptor. Owns the
// mapping (unmapped when the object goes); movable, not copyable.
//
// The service creates the object exclusively with mode 0600 after unlinking a stale one. Readers
// never trust what they map: the object must belong to their own user, be a regular object of
// exactly kRingBytes, and (checked by the reader, see layoutMatches) carry layout version 6.
//
// No logging here (the driver uses it): failures come back as the failing step and errno.
#include "core/ring/SharedAudioBuffer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quavermint {

class SharedRingMapping final {
public:
    // Why a call failed: the step ("shm_open", "fstat", "owner", "size", "ftruncate", "mmap") and
    // errno (EACCES for a foreign owner, EINVAL for a wrong size or type).
    struct Failure {
        const char* step = "";
        int error = 0;
    };

    // Which object a name led to: a service that restarts unlinks its ring and creates a new one
    // under the same name, so a reader tells the two apart by device and inode.
    struct ObjectIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const ObjectIdentity&) const = default;
    };

    SharedRingMapping() = default;
    ~SharedRingMapping();
    SharedRingMapping(SharedRingMapping&& other) noexcept;
    SharedRingMapping& operator=(SharedRingMapping&& other) noexcept;
    SharedRingMapping(const SharedRingMapping&) = delete;
    SharedRingMapping& operator=(const SharedRingMapping&) = delete;

    // The service, at start-up: unlinks any object of that name, creates it exclusively with mode
    // 0600, sizes and maps it and initialises the header. Empty on failure (nothing left behind).
    static SharedRingMapping create(const std::string& name, Failure* failure = nullptr);

    // A reader: maps an existing object read-write after checking its owner and size.
    static SharedRingMapping open(const std::string& name, Failure* failure = nullptr);

    // A reader that received the object's descriptor (the sandbox hand-over): same checks as open.
    // The descriptor stays the caller's to close.
    static SharedRingMapping adopt(int descriptor, Failure* failure = nullptr);

    // The service, to hand the ring to a client: a fresh close-on-exec descriptor of the named
    // object after the same checks, or -1. The caller closes it.
    static int openDescriptor(const std::string& name, Failure* failure = nullptr);

    // Removes the name; mappings stay valid until unmapped. False when there was nothing to remove.
    static bool unlink(const std::string& name);

    // The object the name leads to now, or nothing when there is none (or it cannot be opened).
    static std::optional<ObjectIdentity> identityOf(const std::string& name);

    // The object this mapping was made from (zeros when empty).
    ObjectIdentity identity() const { return identity_; }

    // True when the header carries the layout this code reads (version 6).
    bool layoutMatches() const;

    SharedAudioBuffer* get() const { return ring_; }
    SharedAudioBuffer& operator*() const { return *ring_; }
    SharedAudioBuffer* operator->() const { return ring_; }
    explicit operator bool() const { return ring_ != nullptr; }

    // Unmaps now; the object is empty afterwards.
    void reset();

private:
    SharedRingMapping(SharedAudioBuffer* ring, ObjectIdentity identity) : ring_(ring), identity_(identity) {}

    SharedAudioBuffer* ring_ = nullptr;
    ObjectIdentity identity_;
};

} // namespace quavermint
