// The module's exported entry points and the driver's function table. Every entry checks its
// arguments, forwards to the state record and turns the outcome into a status; nothing throws
// across the table.
#include "driver/DriverPlatform.h"
#include "driver/HostInterface.h"
#include "driver/module/DeviceSettings.h"
#include "driver/module/DriverIO.h"
#include "driver/module/DriverState.h"
#include "driver/module/LoadMarker.h"
#include "driver/module/PropertyTable.h"

// Gives the host its way into the driver: QuavermintDriver_Create prepares the state record and
// returns the address of gInterfacePointer, through which the host reaches the functions in
// gInterface. A harness that wants its own platform calls QuavermintDriver_InstallPlatform before
// the first successful Create, because the clock is set up from the platform there. The entries
// share the one record from driverState() and recognise the driver by the reference Create stored
// in it. Property calls go on to the property and settings code, IO calls to startIO, stopIO,
// zeroTimeStamp and fillInput.
#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace quavermint::driver {
namespace {

using namespace host;

// The null test matters before Create has run: driverRef may still be null then, and a null
// argument would otherwise match it.
bool isOurDriver(DriverRef driver) { return driver != nullptr && driver == driverState().driverRef; }

// A successful query counts as a new reference, which the caller gives back through release. Both
// accepted UUIDs lead to the same pointer; for others the output is cleared, so the caller holds
// no stale pointer.
std::int32_t queryInterface(void* self, UUIDBytes interfaceID, void** outInterface) {
    if (outInterface == nullptr) {
        return kNoInterface;
    }
    DriverState& state = driverState();
    if (sameUUID(interfaceID, kIUnknownUUID) || sameUUID(interfaceID, kDriverInterfaceUUID)) {
        state.refCount.fetch_add(1);
        *outInterface = state.driverRef;
        return 0;
    }
    *outInterface = nullptr;
    return kNoInterface;
}

// fetch_add returns the count before the addition, hence the + 1 to report the new one.
std::uint32_t addRef(void*) { return driverState().refCount.fetch_add(1) + 1; }

std::uint32_t release(void*) {
    // Nothing is freed at 0: the record lives as long as the module. It never goes below 0 either.
    std::atomic<std::uint32_t>& count = driverState().refCount;
    std::uint32_t current = count.load();
    // A failed exchange reloads `current`, so the loop retries with the fresh count and stops if
    // another thread has brought it to 0. After success `current` still holds the old count: 2 is
    // stored as 1, and 1 is returned.
    while (current > 0 && !count.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0 ? current - 1 : 0;
}

Status initialize(DriverRef driver, HostRef host) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    DriverState& state = driverState();
    state.host.store(host);
    state.log.info("QM_Initialize: host ref saved");
    return kStatusOK;
}

// The device has the fixed id kDeviceObject, so the host can neither create nor destroy one.
Status createDevice(DriverRef, const void*, const ClientInfo*, ObjectID*) { return kUnsupportedOperationError; }

Status destroyDevice(DriverRef, ObjectID) { return kUnsupportedOperationError; }

// Clients are only logged here. What starts and stops IO is the count kept by startIO and stopIO.
Status addDeviceClient(DriverRef driver, ObjectID, const ClientInfo* client) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    if (client != nullptr) {
        driverState().log.info("AddDeviceClient: pid=%d", int(client->processID));
    }
    return kStatusOK;
}

Status removeDeviceClient(DriverRef driver, ObjectID, const ClientInfo* client) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    if (client != nullptr) {
        driverState().log.info("RemoveDeviceClient: pid=%d", int(client->processID));
    }
    return kStatusOK;
}

// `action` carries the new rate in Hz, which performConfigurationChange checks before use.
Status performChange(DriverRef driver, ObjectID device, std::uint64_t action, void*) {
    if (!isOurDriver(driver) || device != kDeviceObject) {
        return kBadObjectError;
    }
    return performConfigurationChange(driverState(), action);
}

Status abortChange(DriverRef, ObjectID, std::uint64_t, void*) { return kStatusOK; }

// The result is a yes or no, not a status, so a foreign driver reference or a null address simply
// reads as "no such property".
Bool hasPropertyEntry(DriverRef driver, ObjectID object, pid_t, const PropertyAddress* address) {
    if (!isOurDriver(driver) || address == nullptr) {
        return 0;
    }
    return hasProperty(driverState(), object, *address) ? 1 : 0;
}

Status isSettableEntry(DriverRef driver, ObjectID object, pid_t, const PropertyAddress* address, Bool* outSettable) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    if (address == nullptr || outSettable == nullptr) {
        return kIllegalOperationError;
    }
    // Starts as false so that the output holds a defined value even when the lookup returns an
    // error.
    bool settable = false;
    const Status status = isPropertySettable(driverState(), object, *address, settable);
    *outSettable = settable ? 1 : 0;
    return status;
}

Status dataSizeEntry(DriverRef driver, ObjectID object, pid_t, const PropertyAddress* address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* outSize) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    // Both pointers are dereferenced in the call below, so they are checked here; the qualifier is
    // passed on as it came.
    if (address == nullptr || outSize == nullptr) {
        return kIllegalOperationError;
    }
    return propertyDataSize(driverState(), object, *address, qualifierSize, qualifier, *outSize);
}

Status getDataEntry(DriverRef driver, ObjectID object, pid_t, const PropertyAddress* address,
    std::uint32_t qualifierSize, const void* qualifier, std::uint32_t dataSize, std::uint32_t* outDataSize,
    void* outData) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    if (address == nullptr || outDataSize == nullptr) {
        return kIllegalOperationError;
    }
    return propertyData(driverState(), object, *address, qualifierSize, qualifier, dataSize, *outDataSize, outData);
}

Status setDataEntry(DriverRef driver, ObjectID object, pid_t, const PropertyAddress* address, std::uint32_t,
    const void*, std::uint32_t dataSize, const void* data) {
    if (!isOurDriver(driver)) {
        return kBadObjectError;
    }
    if (address == nullptr) {
        return kIllegalOperationError;
    }
    // A null `data` is not refused here: the setters' readValue turns it into
    // kBadPropertySizeError.
    return setPropertyData(driverState(), object, *address, dataSize, data);
}

// The client id is ignored. startIO counts calls and only the first one starts the capture, so
// each start needs its own stop.
Status startIOEntry(DriverRef driver, ObjectID device, std::uint32_t) {
    if (!isOurDriver(driver) || device != kDeviceObject) {
        return kBadObjectError;
    }
    return startIO(driverState());
}

// A stop without a matching start still returns kStatusOK; stopIO logs it and leaves the count at
// 0.
Status stopIOEntry(DriverRef driver, ObjectID device, std::uint32_t) {
    if (!isOurDriver(driver) || device != kDeviceObject) {
        return kBadObjectError;
    }
    return stopIO(driverState());
}

Status zeroTimeStampEntry(DriverRef driver, ObjectID device, std::uint32_t, double* outSampleTime,
    std::uint64_t* outHostTime, std::uint64_t* outSeed) {
    if (!isOurDriver(driver) || device != kDeviceObject) {
        return kBadObjectError;
    }
    if (outSampleTime == nullptr || outHostTime == nullptr || outSeed == nullptr) {
        return kIllegalOperationError;
    }
    return zeroTimeStamp(driverState(), *outSampleTime, *outHostTime, *outSeed);
}

// Announces input reading as the only operation. doIOEntry does not look at the operation it is
// called for, so a further operation added here needs a distinction there too.
Status willDoEntry(DriverRef driver, ObjectID device, std::uint32_t, std::uint32_t operation, Bool* outWillDo,
    Bool* outWillDoInPlace) {
    if (!isOurDriver(driver) || device != kDeviceObject) {
        return kBadObjectError;
    }
    if (outWillDo == nullptr || outWillDoInPlace == nullptr) {
        return kIllegalOperationError;
    }
    *outWillDo = operation == kIOOperationReadInput ? 1 : 0;
    *outWillDoInPlace = 1;
    return kStatusOK;
}

// A cycle needs no preparation or closing work: fillInput pins and releases the ring within its
// own call.
Status beginIOEntry(DriverRef, ObjectID, std::uint32_t, std::uint32_t, std::uint32_t, const IOCycleInfo*) {
    return kStatusOK;
}

// Runs on the IO thread, so nothing added here may lock or block. The buffer must hold frames
// times the device's channels: 512 stereo frames take 1024 floats. Without a buffer nothing is
// read from the ring, so its read position stays put.
Status doIOEntry(DriverRef driver, ObjectID device, ObjectID, std::uint32_t, std::uint32_t, std::uint32_t frames,
    const IOCycleInfo*, void* mainBuffer, void*) {
    if (!isOurDriver(driver) || device != kDeviceObject) {
        return kBadObjectError;
    }
    if (mainBuffer != nullptr) {
        fillInput(driverState(), static_cast<float*>(mainBuffer), frames);
    }
    return kStatusOK;
}

Status endIOEntry(DriverRef, ObjectID, std::uint32_t, std::uint32_t, std::uint32_t, const IOCycleInfo*) {
    return kStatusOK;
}

// Filled by position: the order must match the members of DriverInterface, since two entries of
// the same signature could be swapped without a compile error.
DriverInterface gInterface = {
    nullptr, &queryInterface, &addRef, &release, &initialize, &createDevice, &destroyDevice, &addDeviceClient,
    &removeDeviceClient, &performChange, &abortChange, &hasPropertyEntry, &isSettableEntry, &dataSizeEntry,
    &getDataEntry, &setDataEntry, &startIOEntry, &stopIOEntry, &zeroTimeStampEntry, &willDoEntry, &beginIOEntry,
    &doIOEntry, &endIOEntry};
// The driver reference is the address of this pointer, so the host dereferences twice to reach a
// function. It needs static storage because the host keeps that address.
DriverInterface* gInterfacePointer = &gInterface;

// The driver calls these pointers without testing them, so a table with a gap is refused as a
// whole. `context` may be null; it is only handed back to the functions.
bool hasEveryFunction(const DriverPlatform& platform) {
    return platform.hostTime != nullptr && platform.timebase != nullptr && platform.dispatchAsync != nullptr
        && platform.createTimer != nullptr && platform.startTimer != nullptr && platform.cancelTimer != nullptr
        && platform.releaseTimer != nullptr;
}

} // namespace
} // namespace quavermint::driver

using namespace quavermint;

QM_EXPORT void* QuavermintDriver_Create(void*, const host::UUIDBytes* requestedType) {
    driver::DriverState& state = driver::driverState();
    // The log and the marker come before the type check, so a refused request leaves a trace as
    // well.
    state.log.open();
    driver::writeLoadMarker(driver::kDriverVersion);
    if (requestedType == nullptr || !host::sameUUID(*requestedType, host::kPlugInTypeUUID)) {
        state.log.error("QuavermintDriver_Create: wrong type UUID requested");
        return nullptr;
    }
    // The setup runs once; later calls return the same reference and leave the running clock
    // alone.
    if (!state.created) {
        state.platform.timebase(state.platform.context, &state.timebase.numerator, &state.timebase.denominator);
        if (state.timebase.numerator == 0 || state.timebase.denominator == 0) {
            state.timebase = driver::Timebase{1, 1}; // a platform without a timebase counts nanoseconds
        }
        // Needs the timebase settled above. In a 1/1 timebase, for example, a frame at 48000 Hz
        // lasts about 20833.33 ticks.
        state.hostTicksPerFrame.store(state.ticksPerFrameAt(state.sampleRate.load()));
        state.driverRef = &driver::gInterfacePointer;
        state.created = true;
    }
    state.log.info("QuavermintDriver_Create: plugin loaded, rate=%.0f", state.sampleRate.load());
    return state.driverRef;
}

QM_EXPORT int QuavermintDriver_InstallPlatform(const host::DriverPlatform* platform) {
    driver::DriverState& state = driver::driverState();
    // After Create the clock already rests on the old platform's timebase, so a swap is refused. A
    // Create that failed on the type UUID does not set `created` and still allows one.
    if (state.created || platform == nullptr || !driver::hasEveryFunction(*platform)) {
        return -1;
    }
    // The table is copied, so the caller's struct may go away afterwards, but its context and
    // functions must stay valid while the driver uses them.
    state.platform = *platform;
    return 0;
}
