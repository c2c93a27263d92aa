#pragma once

#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyAddress.h"
#include "platform/hal/Status.h"

#include <mutex>
#include <optional>
#include <vector>

namespace quavermint::hal::sim {

// Every call of the sim that can fail, for failure injection.
enum class SimCall {
    getProperty,
    setProperty,
    addPropertyListener, // both function and queue listeners
    removePropertyListener,
    createProcessTap,
    destroyProcessTap,
    createAggregateDevice,
    destroyAggregateDevice,
    createIoProc,
    destroyIoProc,
    startDevice,
    stopDevice,
    createInputUnit,
    inputUnitEnableIo,
    inputUnitSetDevice,
    inputUnitSetClientFormat,
    inputUnitSetInputCallback,
    inputUnitInitialize,
    inputUnitStart,
    inputUnitStop,
    inputUnitRender,
    createOutputQueue,
    outputQueueEnqueue,
    outputQueueStart,
    outputQueueStop,
    outputQueueCurrentSampleTime,
};

// Which calls a failure applies to: any field left empty matches everything.
struct FailureMatch {
    ObjectId object = kNoObject;        // the object (device, tap, process) the call is about
    std::optional<Selector> selector;   // property calls and listeners: one of the addresses
    std::optional<Scope> scope;
};

// The failures a test asked for. Thread-safe; checked at the top of every sim call.
class FailurePlan final {
public:
    // `times` < 0: every matching call fails; otherwise that many, then the rule is spent.
    void add(SimCall call, Status status, FailureMatch match, int times);
    void clear();
    // The status to fail with, consuming one use of the rule, or nullopt.
    std::optional<Status> take(SimCall call, ObjectId object, const PropertyAddress* address = nullptr);

private:
    struct Rule {
        SimCall call;
        Status status;
        FailureMatch match;
        int remaining;
    };
    std::mutex mutex_; // guards rules_
    std::vector<Rule> rules_;
};

} // namespace quavermint::hal::sim
