#include "driver/module/DriverState.h"

namespace quavermint::driver {

DriverState::DriverState() : platform(builtinPlatform.table()) {}

// The client disconnects in its own destructor; the built-in platform joins its worker after the
// members declared behind it are gone, so no timer handler outlives the record.
DriverState::~DriverState() {
    std::lock_guard lock(mutex);
    cancelRetryTimerLocked();
    cancelWatchTimerLocked();
}

void DriverState::cancelRetryTimerLocked() {
    if (retryTimer != nullptr) {
        platform.cancelTimer(platform.context, retryTimer);
        platform.releaseTimer(platform.context, retryTimer);
        retryTimer = nullptr;
    }
}

void DriverState::cancelWatchTimerLocked() {
    if (watchTimer != nullptr) {
        platform.cancelTimer(platform.context, watchTimer);
        platform.releaseTimer(platform.context, watchTimer);
        watchTimer = nullptr;
    }
}

double DriverState::ticksPerFrameAt(double rate) const {
    const double ticksPerSecond = 1'000'000'000.0 * double(timebase.denominator) / double(timebase.numerator);
    return ticksPerSecond / rate;
}

void DriverState::notify(host::ObjectID object, std::initializer_list<host::PropertyAddress> addresses) const {
    const host::HostRef current = host.load();
    if (current != nullptr) {
        current->PropertiesChanged(current, object, static_cast<std::uint32_t>(addresses.size()), addresses.begin());
    }
}

DriverState& driverState() {
    static DriverState state; // the one record, built at first use (the factory), gone at unload
    return state;
}

} // namespace quavermint::driver
