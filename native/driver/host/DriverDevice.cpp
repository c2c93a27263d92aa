/*
 * Wraps the driver's function table in typed calls for the one device and stream the host uses.
 * Property getters go through read(), which fixes the address to global scope and main element,
 * and turn a failed read into an empty or zero value. IO and configuration calls pass the driver's
 * status back, while clockSeed returns just the seed.
 */
#include "driver/host/DriverDevice.h"

#include "driver/HostString.h"

#include <unistd.h>

namespace quavermint::driverhost {

using namespace host;

DriverDevice::DriverDevice(DriverModule& module_) : module(module_) {}

template <class T>
Status DriverDevice::read(ObjectID object, Selector selector, T& value) const {
    const PropertyAddress address{selector, kScopeGlobal, kElementMain};
    std::uint32_t size = 0;
    const Status status = module.table().GetPropertyData(module.driver(), object, ::getpid(), &address, 0, nullptr,
        sizeof value, &size, &value);
    // A successful answer of another size becomes an error: 4 bytes returned for an 8-byte double
    // would leave the value half filled.
    return status == kStatusOK && size != sizeof value ? kBadPropertySizeError : status;
}

std::string DriverDevice::name() const {
    StringRef string = nullptr;
    if (read(kDeviceObject, kObjectPropertyName, string) != kStatusOK) {
        return {};
    }
    // The driver handed out a new reference, so the handle adopts it and releases it after text()
    // has made its copy; a null string gives an empty name.
    StringHandle handle(string);
    return handle.text();
}

DriverDevice::Format DriverDevice::format() const {
    Format format;
    double rate = 0;
    // Each value is read on its own, so one failed read leaves its field at zero and the others
    // still count.
    if (read(kDeviceObject, kDevicePropertyNominalSampleRate, rate) == kStatusOK) {
        format.rate = rate;
    }
    StreamBasicDescription stream{};
    if (read(kStreamObject, kStreamPropertyVirtualFormat, stream) == kStatusOK) {
        format.channels = stream.channelsPerFrame;
    }
    std::uint32_t frames = 0;
    if (read(kDeviceObject, kDevicePropertyBufferFrameSize, frames) == kStatusOK) {
        format.bufferFrames = frames;
    }
    return format;
}

Status DriverDevice::startIO() const { return module.table().StartIO(module.driver(), kDeviceObject, kClientID); }

Status DriverDevice::stopIO() const { return module.table().StopIO(module.driver(), kDeviceObject, kClientID); }

Status DriverDevice::performConfigurationChange(std::uint64_t action) const {
    return module.table().PerformDeviceConfigurationChange(module.driver(), kDeviceObject, action, nullptr);
}

std::uint64_t DriverDevice::clockSeed() const {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    std::uint64_t seed = 0;
    // The status is not looked at: if the call leaves the outputs untouched, the seed is 0.
    module.table().GetZeroTimeStamp(module.driver(), kDeviceObject, kClientID, &sampleTime, &hostTime, &seed);
    return seed;
}

Status DriverDevice::readInput(std::uint64_t cycle, std::uint32_t frames, float* buffer) const {
    const DriverInterface& table = module.table();
    const IOCycleInfo info{cycle, frames, 0, 0};
    Status status = table.BeginIOOperation(module.driver(), kDeviceObject, kClientID, kIOOperationReadInput, frames,
        &info);
    // End is called only after a Begin that succeeded, and also when the operation itself fails;
    // the status returned is then that of the operation.
    if (status == kStatusOK) {
        status = table.DoIOOperation(module.driver(), kDeviceObject, kStreamObject, kClientID, kIOOperationReadInput,
            frames, &info, buffer, nullptr);
        table.EndIOOperation(module.driver(), kDeviceObject, kClientID, kIOOperationReadInput, frames, &info);
    }
    return status;
}

} // namespace quavermint::driverhost
