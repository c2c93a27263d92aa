/*
 * Looks through the sound server's devices for the first with a matching name and sets its nominal
 * rate unless it already has it. That first match ends the search whatever comes of it, so later
 * matches are not touched.
 */
#include "service/DeviceRateSync.h"

#include "core/log/Log.h"

namespace quavermint {

namespace {

constexpr const char* kDeviceNamePart = "Quavermint";

} // namespace

void DeviceRateSync::syncVirtualDeviceRate(std::uint32_t rate) {
    if (rate == 0) {
        return;
    }
    hal::ObjectList devices;
    if (server.getObjectList(hal::kSystemObject, {hal::Selector::devices, hal::Scope::global}, devices) !=
            hal::Status::ok ||
        devices.empty()) {
        return;
    }
    if (devices.size() > kMaxDevices) {
        devices.resize(kMaxDevices);
    }
    for (const hal::ObjectId device : devices) {
        std::string name;
        if (server.getString(device, {hal::Selector::name, hal::Scope::global}, name) != hal::Status::ok ||
            name.find(kDeviceNamePart) == std::string::npos) {
            continue;
        }
        double current = 0.0; // stays 0 when it cannot be read
        server.getFloat64(device, {hal::Selector::nominalSampleRate, hal::Scope::global}, current);
        // The fraction is cut off: 44100.0 compares as 44100, but 47999.9 as 47999, so a wanted
        // 48000 is set again. A failed read gives 0, which cannot equal rate here, so the rate is
        // then set without knowing the old one.
        const auto was = static_cast<std::uint32_t>(current);
        if (was == rate) {
            QM_LOG_INFO("DeviceRateSync: device already at {} Hz", rate);
            return;
        }
        const hal::Status status =
            server.setFloat64(device, {hal::Selector::nominalSampleRate, hal::Scope::global}, static_cast<double>(rate));
        if (status != hal::Status::ok) {
            QM_LOG_WARN("DeviceRateSync: SetNominalSampleRate({}) failed: {}", rate, hal::code(status));
            return;
        }
        QM_LOG_INFO("DeviceRateSync: virtual device rate set to {} Hz (was {})", rate, was);
        return;
    }
    QM_LOG_WARN("DeviceRateSync: Quavermint device not found");
}

} // namespace quavermint
