#pragma once

// A host table for tests that records what the driver tells it: property notices and configuration
// change requests. Answers at once and never calls back into the driver. Any thread.
#include "driver/HostInterface.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace quavermint::test {

class RecordingHost final {
public:
    struct Notice {
        host::ObjectID object;
        std::vector<host::PropertyAddress> addresses;
    };

    RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    host::HostRef ref() const { return &table; }

    std::vector<Notice> notices() const;
    // Notices naming `selector` of `object`.
    int noticesOf(host::ObjectID object, host::Selector selector) const;
    std::vector<std::uint64_t> configurationRequests() const;
    void clear();

private:
    struct Table : host::HostInterface {
        RecordingHost* owner;
    };

    static host::Status propertiesChanged(host::HostRef host, host::ObjectID object, std::uint32_t count,
        const host::PropertyAddress* addresses);
    static host::Status requestConfigurationChange(host::HostRef host, host::ObjectID device, std::uint64_t action,
        void* info);

    Table table;
    mutable std::mutex mutex; // guards the records; a leaf lock, never held while calling the driver
    std::vector<Notice> recordedNotices;
    std::vector<std::uint64_t> recordedRequests;
};

} // namespace quavermint::test
