/*
 * Turns property writes from the host into changes of the shared driver state. setPropertyData
 * picks a setter by object and selector; the setter copies the value out of the host's buffer,
 * checks it, stores it in DriverState and then notifies the host. Checks come before the first
 * store, so a refused write leaves the settings as they were. performConfigurationChange is the
 * separate path by which the host applies a rate and restarts the clock that zeroTimeStamp reads.
 */
#include "driver/module/DeviceSettings.h"

#include "driver/module/RingRate.h"
#include "driver/module/SupportedRates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quavermint::driver {

using namespace host;

namespace {

// Copies with memcpy because the host's pointer need not be aligned for T. A longer buffer is
// accepted and its extra bytes ignored; on failure `value` keeps what the caller put there.
template <class T>
bool readValue(std::uint32_t dataSize, const void* data, T& value) {
    if (data == nullptr || dataSize < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, data, sizeof(T));
    return true;
}

Status setNominalRate(DriverState& state, std::uint32_t dataSize, const void* data) {
    double rate = 0;
    if (!readValue(dataSize, data, rate)) {
        return kBadPropertySizeError;
    }
    if (!isSupportedRate(rate)) {
        return kIllegalOperationError;
    }
    // While the ring carries a playable rate, that rate wins: followRingRate would switch the
    // device back to it on the next IO cycle. A ring rate the device does not support blocks
    // nothing here.
    const std::uint32_t ringRate = checkRingRate(state);
    if (isSupportedRate(ringRate) && double(ringRate) != rate) {
        state.log.info("SetPropertyData: refusing %.0f Hz — the ring is carrying %.0f Hz", rate, double(ringRate));
        return kIllegalOperationError;
    }
    requestRate(state, static_cast<std::uint32_t>(rate));
    state.notify(kDeviceObject, {{kDevicePropertyNominalSampleRate, kScopeGlobal, kElementMain}});
    state.log.info("SetPropertyData: sample rate changed to %.0f", rate);
    return kStatusOK;
}

Status setBufferSize(DriverState& state, std::uint32_t dataSize, const void* data) {
    std::uint32_t frames = 0;
    if (!readValue(dataSize, data, frames)) {
        return kBadPropertySizeError;
    }
    // Both bounds are inclusive. The upper one also sizes the conversion buffer that startIO
    // prepares, so the IO thread need not allocate for an accepted size.
    if (frames < kMinBufferFrames || frames > kMaxBufferFrames) {
        return kIllegalOperationError;
    }
    state.bufferFrameSize.store(frames);
    state.notify(kDeviceObject, {{kDevicePropertyBufferFrameSize, kScopeGlobal, kElementMain}});
    state.log.info("SetPropertyData: buffer size changed to %u", frames);
    return kStatusOK;
}

// Limited to what fillInput can write: 32-bit float samples, mono or stereo.
bool isAcceptedFormat(const StreamBasicDescription& format) {
    return format.formatID == kFormatLinearPCM && (format.formatFlags & kFormatFlagIsFloat) != 0
        && format.bitsPerChannel == 32 && isSupportedRate(format.sampleRate)
        && (format.channelsPerFrame == 1 || format.channelsPerFrame == 2);
}

Status setStreamFormat(DriverState& state, std::uint32_t dataSize, const void* data) {
    StreamBasicDescription format{};
    if (!readValue(dataSize, data, format)) {
        return kBadPropertySizeError;
    }
    if (!isAcceptedFormat(format)) {
        return kIllegalOperationError;
    }
    // exchange hands back the old values, so writing the current format again changes no clock and
    // sends no notice.
    const double oldRate = state.sampleRate.exchange(format.sampleRate);
    const std::uint32_t oldChannels = state.channels.exchange(format.channelsPerFrame);
    const bool rateChanged = oldRate != format.sampleRate;
    // Only a rate change touches the clock: the ticks per frame follow the rate, and the new seed
    // tells the host that earlier timestamps no longer apply. Going from stereo to mono at the
    // same rate notifies the stream object alone.
    if (rateChanged) {
        state.hostTicksPerFrame.store(state.ticksPerFrameAt(format.sampleRate));
        state.clockSeed.fetch_add(1);
    }
    if (rateChanged || oldChannels != format.channelsPerFrame) {
        state.notify(kStreamObject, {{kStreamPropertyVirtualFormat, kScopeGlobal, kElementMain},
                                        {kStreamPropertyPhysicalFormat, kScopeGlobal, kElementMain}});
        if (rateChanged) {
            state.notify(kDeviceObject, {{kDevicePropertyNominalSampleRate, kScopeGlobal, kElementMain}});
        }
    }
    state.log.info("SetPropertyData: stream format → rate=%.0f channels=%u", format.sampleRate,
        format.channelsPerFrame);
    return kStatusOK;
}

Status setDecibels(DriverState& state, std::uint32_t dataSize, const void* data) {
    float decibels = 0;
    if (!readValue(dataSize, data, decibels)) {
        return kBadPropertySizeError;
    }
    // NaN has to be refused before the clamp, which would let it through into the stored volume.
    if (std::isnan(decibels)) {
        return kIllegalOperationError;
    }
    decibels = std::clamp(decibels, kDecibelFloor, 0.0f);
    // The floor means silence, so it stores exactly 0 instead of a tiny gain. Above it the gain is
    // 10^(dB/20): 0 dB gives 1.0 and -20 dB gives 0.1, if the floor lies lower.
    state.volumeScalar.store(decibels <= kDecibelFloor ? 0.0f : std::pow(10.0f, decibels / 20.0f));
    state.notify(kVolumeObject, {{kLevelControlPropertyDecibelValue, kScopeInput, kElementMain}});
    return kStatusOK;
}

Status setScalar(DriverState& state, std::uint32_t dataSize, const void* data) {
    float scalar = 0;
    if (!readValue(dataSize, data, scalar)) {
        return kBadPropertySizeError;
    }
    if (std::isnan(scalar)) {
        return kIllegalOperationError;
    }
    state.volumeScalar.store(std::clamp(scalar, 0.0f, 1.0f));
    state.notify(kVolumeObject, {{kLevelControlPropertyScalarValue, kScopeInput, kElementMain}});
    return kStatusOK;
}

} // namespace

Status setPropertyData(DriverState& state, ObjectID object, const PropertyAddress& address, std::uint32_t dataSize,
    const void* data) {
    switch (object) {
    case kDeviceObject:
        if (address.selector == kDevicePropertyNominalSampleRate) {
            return setNominalRate(state, dataSize, data);
        }
        if (address.selector == kDevicePropertyBufferFrameSize) {
            return setBufferSize(state, dataSize, data);
        }
        break;
    case kStreamObject:
        // Virtual and physical format are one setting here, so a write to either changes both.
        if (address.selector == kStreamPropertyVirtualFormat || address.selector == kStreamPropertyPhysicalFormat) {
            return setStreamFormat(state, dataSize, data);
        }
        break;
    case kVolumeObject:
        if (address.selector == kLevelControlPropertyDecibelValue) {
            return setDecibels(state, dataSize, data);
        }
        if (address.selector == kLevelControlPropertyScalarValue) {
            return setScalar(state, dataSize, data);
        }
        break;
    default: break;
    }
    return kUnknownPropertyError;
}

Status performConfigurationChange(DriverState& state, std::uint64_t action) {
    const double rate = double(action);
    if (!isSupportedRate(rate)) {
        return kIllegalOperationError;
    }
    state.sampleRate.store(rate);
    state.hostTicksPerFrame.store(state.ticksPerFrameAt(rate));
    // With the anchor at now and the period count at 0, zeroTimeStamp reports sample time 0 at the
    // anchor until the first full period has passed.
    state.anchorHostTime.store(state.now());
    state.periodCount.store(0);
    state.clockSeed.fetch_add(1);
    state.log.info("PerformDeviceConfigurationChange: rate now %.0f Hz", rate);
    return kStatusOK;
}

} // namespace quavermint::driver
