#pragma once

#include <string>
#include <vector>

namespace quavermint::hal {

// One tap inside an aggregate device, named by the tap's UUID (TapDescription::uuid).
struct AggregateTap {
    std::string uid;
    // Resample the tap to the aggregate's clock. pulse: always done (the record stream is opened at
    // the aggregate's rate and the server resamples); the flag is kept for the record.
    bool driftCompensation = true;
};

// A private aggregate device over taps: the only kind of aggregate this layer creates.
//
// The device it makes delivers its taps in its INPUT scope: one input stream per tap, in the order
// of `taps`, each with the tap's channels; its output scope is empty. Read its channels and format
// from the input scope (streamConfiguration, streamFormat with Scope::input). Its nominal rate
// starts at the first tap's rate and may be written.
struct AggregateDeviceDescription {
    std::string name;
    std::string uid; // must be unique among the server's devices
    bool isPrivate = true;
    // Start the taps when the aggregate is created (true) or with the first started IO proc.
    // pulse: false keeps the record streams corked until startDevice.
    bool tapAutoStart = false;
    std::vector<AggregateTap> taps;
};

} // namespace quavermint::hal
