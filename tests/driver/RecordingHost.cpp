/*
 * Two static callbacks in a host function table find their object through the table pointer passed
 * to them and append to its lists. Tests read copies of those lists, taken under the mutex the
 * callbacks also lock.
 */
#include "driver/RecordingHost.h"

#include <algorithm>

namespace quavermint::test {

RecordingHost::RecordingHost() {
    table.PropertiesChanged = &propertiesChanged;
    table.RequestDeviceConfigurationChange = &requestConfigurationChange;
    table.owner = this;
}

std::vector<RecordingHost::Notice> RecordingHost::notices() const {
    std::lock_guard lock(mutex);
    return recordedNotices;
}

int RecordingHost::noticesOf(host::ObjectID object, host::Selector selector) const {
    std::lock_guard lock(mutex);
    // Counts notices, not addresses: one that lists the selector twice adds 1.
    return static_cast<int>(std::count_if(recordedNotices.begin(), recordedNotices.end(), [&](const Notice& notice) {
        return notice.object == object
            && std::any_of(notice.addresses.begin(), notice.addresses.end(),
                [&](const host::PropertyAddress& address) { return address.selector == selector; });
    }));
}

std::vector<std::uint64_t> RecordingHost::configurationRequests() const {
    std::lock_guard lock(mutex);
    return recordedRequests;
}

void RecordingHost::clear() {
    // One lock covers both lists, so a concurrent callback's record is either cleared or kept
    // whole.
    std::lock_guard lock(mutex);
    recordedNotices.clear();
    recordedRequests.clear();
}

host::Status RecordingHost::propertiesChanged(host::HostRef host, host::ObjectID object, std::uint32_t count,
    const host::PropertyAddress* addresses) {
    // Valid only for a pointer obtained from ref(), which is the base of a Table.
    RecordingHost* self = static_cast<const Table*>(host)->owner;
    std::lock_guard lock(self->mutex);
    // Copies the addresses, so the caller's array need only last for this call; a count of 0
    // stores a notice that noticesOf never matches.
    self->recordedNotices.push_back(Notice{object, std::vector<host::PropertyAddress>(addresses, addresses + count)});
    return host::kStatusOK;
}

host::Status RecordingHost::requestConfigurationChange(host::HostRef host, host::ObjectID, std::uint64_t action,
    void*) {
    RecordingHost* self = static_cast<const Table*>(host)->owner;
    std::lock_guard lock(self->mutex);
    self->recordedRequests.push_back(action);
    return host::kStatusOK;
}

} // namespace quavermint::test
