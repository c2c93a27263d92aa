/*
 * Answers the host's property queries for the plug-in, its device, the stream and the volume
 * control. A query is first checked against the selector list of its object; propertyData then
 * tries the answers the objects share before it turns to the object's own switch, and Output puts
 * the value and its size into the caller's buffer. Sizes are worked out separately in sizeOf, so a
 * change to a value's type or count has to be made in both places. Live values come from the
 * atomics of DriverState, read here without taking its mutex.
 */
#include "driver/module/PropertyTable.h"

#include "driver/HostString.h"
#include "driver/module/RingRate.h"
#include "driver/module/SupportedRates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace quavermint::driver {

using namespace host;

namespace {

// These lists decide what exists: a selector left out is refused as unknown even if a switch below
// could answer it. A new property needs an entry here, a case in its object's switch and, unless
// it is one 32-bit word, a case in sizeOf.
constexpr Selector kPlugInProperties[] = {kObjectPropertyBaseClass, kObjectPropertyClass, kObjectPropertyOwner,
    kObjectPropertyManufacturer, kObjectPropertyOwnedObjects, kPlugInPropertyDeviceList,
    kPlugInPropertyTranslateUIDToDevice, kPlugInPropertyBundleID, kPlugInPropertyResourceBundle};

constexpr Selector kDeviceProperties[] = {kObjectPropertyBaseClass, kObjectPropertyClass, kObjectPropertyOwner,
    kObjectPropertyName, kObjectPropertyManufacturer, kObjectPropertyOwnedObjects, kObjectPropertyControlList,
    kDevicePropertyDeviceUID, kDevicePropertyModelUID, kDevicePropertyTransportType, kDevicePropertyRelatedDevices,
    kDevicePropertyClockDomain, kDevicePropertyDeviceIsAlive, kDevicePropertyDeviceIsRunning,
    kDevicePropertyDeviceCanBeDefaultDevice, kDevicePropertyDeviceCanBeDefaultSystemDevice, kDevicePropertyLatency,
    kDevicePropertySafetyOffset, kDevicePropertyStreams, kDevicePropertyPreferredChannelsForStereo,
    kDevicePropertyZeroTimeStampPeriod, kDevicePropertyNominalSampleRate, kDevicePropertyAvailableNominalSampleRates,
    kDevicePropertyBufferFrameSize, kDevicePropertyBufferFrameSizeRange, kDevicePropertyIsHidden};

constexpr Selector kStreamProperties[] = {kObjectPropertyBaseClass, kObjectPropertyClass, kObjectPropertyOwner,
    kStreamPropertyIsActive, kStreamPropertyDirection, kStreamPropertyTerminalType, kStreamPropertyStartingChannel,
    kStreamPropertyLatency, kStreamPropertyVirtualFormat, kStreamPropertyPhysicalFormat,
    kStreamPropertyAvailableVirtualFormats, kStreamPropertyAvailablePhysicalFormats};

constexpr Selector kVolumeProperties[] = {kObjectPropertyBaseClass, kObjectPropertyClass, kObjectPropertyOwner,
    kControlPropertyScope, kControlPropertyElement, kLevelControlPropertyScalarValue,
    kLevelControlPropertyDecibelValue, kLevelControlPropertyDecibelRange};

template <std::size_t N>
bool contains(const Selector (&list)[N], Selector selector) {
    return std::find(std::begin(list), std::end(list), selector) != std::end(list);
}

// A selector counts only together with its object: kObjectPropertyName is known for the device but
// not for the plug-in, the stream or the volume.
bool isKnown(ObjectID object, Selector selector) {
    switch (object) {
    case kPlugInObject: return contains(kPlugInProperties, selector);
    case kDeviceObject: return contains(kDeviceProperties, selector);
    case kStreamObject: return contains(kStreamProperties, selector);
    case kVolumeObject: return contains(kVolumeProperties, selector);
    default: return false;
    }
}

// The plug-in has no entry here and falls to the default, so nothing on it can be set.
bool isSettable(ObjectID object, Selector selector) {
    switch (object) {
    case kDeviceObject:
        return selector == kDevicePropertyNominalSampleRate || selector == kDevicePropertyBufferFrameSize;
    case kStreamObject:
        return selector == kStreamPropertyVirtualFormat || selector == kStreamPropertyPhysicalFormat;
    case kVolumeObject:
        return selector == kLevelControlPropertyScalarValue || selector == kLevelControlPropertyDecibelValue;
    default: return false;
    }
}

// Two entries for each rate, one per channel count. This must match the nested loops in
// availableFormats, or the announced size and the written data disagree.
constexpr std::uint32_t kFormatCount = 2 * kSupportedRates.size();
constexpr std::uint32_t kStringSize = sizeof(StringRef);

// The one supported rate the ring carries, or 0.
std::uint32_t supportedRingRate(DriverState& state) {
    const std::uint32_t rate = checkRingRate(state);
    // A rate outside the supported set is treated like no rate at all, so callers fall back to the
    // full list.
    return isSupportedRate(rate) ? rate : 0;
}

float decibelsOf(float scalar) {
    // The negated comparison also catches NaN, which would slip past a plain "scalar <= 0". Zero
    // and negative values take the floor too, so log10 never sees them.
    if (!(scalar > 0.0f)) {
        return kDecibelFloor;
    }
    // A scalar of 1 gives 0 dB and 0.5 gives about -6 dB; below roughly 0.000016 the result would
    // fall under -96 and is raised to the floor.
    return std::max(kDecibelFloor, 20.0f * std::log10(scalar));
}

// The value's size for a caller whose buffer is large enough.
std::uint32_t sizeOf(DriverState& state, ObjectID object, const PropertyAddress& address) {
    switch (address.selector) {
    case kObjectPropertyName:
    case kObjectPropertyManufacturer:
    case kPlugInPropertyBundleID:
    case kPlugInPropertyResourceBundle:
    case kDevicePropertyDeviceUID:
    case kDevicePropertyModelUID:
        return kStringSize;
    case kObjectPropertyOwnedObjects:
        // The device owns the stream and the volume control; the plug-in owns just the device.
        return object == kDeviceObject ? 2 * sizeof(ObjectID) : sizeof(ObjectID);
    case kDevicePropertyStreams:
        // There is no output stream, so that scope announces an empty list, as deviceProperty
        // delivers it.
        return address.scope == kScopeOutput ? 0 : sizeof(ObjectID);
    case kDevicePropertyPreferredChannelsForStereo:
        return 2 * sizeof(std::uint32_t);
    case kDevicePropertyNominalSampleRate:
        return sizeof(double);
    case kDevicePropertyAvailableNominalSampleRates:
        // Takes the same decision as availableRates: one range while the ring carries a supported
        // rate, otherwise one for each supported rate.
        return supportedRingRate(state) != 0 ? sizeof(ValueRange) : kSupportedRates.size() * sizeof(ValueRange);
    case kDevicePropertyBufferFrameSizeRange:
    case kLevelControlPropertyDecibelRange:
        return sizeof(ValueRange);
    case kStreamPropertyVirtualFormat:
    case kStreamPropertyPhysicalFormat:
        return sizeof(StreamBasicDescription);
    case kStreamPropertyAvailableVirtualFormats:
    case kStreamPropertyAvailablePhysicalFormats:
        return kFormatCount * sizeof(StreamRangedDescription);
    default:
        return sizeof(std::uint32_t); // every other property is one 32-bit word (or float)
    }
}

// Writes values into the caller's buffer without ever passing its end.
class Output final {
public:
    // A null buffer gets capacity 0, so the size checks refuse the write before the pointer is
    // used. size refers to the caller's variable and is cleared at once: a failed query reports
    // zero bytes, and append() can count up from there.
    Output(void* data_, std::uint32_t capacity_, std::uint32_t& size_) : data(static_cast<std::uint8_t*>(data_)),
        capacity(data_ != nullptr ? capacity_ : 0), size(size_) { size = 0; }

    template <class T>
    Status value(const T& item) {
        // A single value is written whole or not at all, unlike a list, which may be cut short.
        if (capacity < sizeof(T)) {
            return kBadPropertySizeError;
        }
        // memcpy works whatever the alignment of the caller's buffer.
        std::memcpy(data, &item, sizeof(T));
        size = sizeof(T);
        return kStatusOK;
    }

    // As many whole entries as fit.
    template <class T>
    Status list(std::initializer_list<T> items) {
        // A short buffer is no error; size tells the caller how much arrived. With room for one
        // id, the device's owned objects come back as kStreamObject alone.
        for (const T& item : items) {
            if (!append(item)) {
                break;
            }
        }
        return kStatusOK;
    }

    template <class T>
    bool append(const T& item) {
        // size never exceeds capacity, so this unsigned subtraction cannot wrap around.
        if (capacity - size < sizeof(T)) {
            return false;
        }
        std::memcpy(data + size, &item, sizeof(T));
        size += sizeof(T);
        return true;
    }

    // A new string reference for the caller; created only when it fits.
    Status string(const char* text) {
        // The check comes before createString because a reference made for a buffer that is too
        // small would reach nobody who could release it.
        if (capacity < kStringSize) {
            return kBadPropertySizeError;
        }
        const StringRef created = createString(text);
        if (created == nullptr) {
            return kUnsupportedOperationError; // out of memory: nothing handed out
        }
        // Cannot fail on size, since the same number of bytes was checked above.
        return value(created);
    }

private:
    std::uint8_t* data;
    std::uint32_t capacity;
    std::uint32_t& size;
};

// A missing, short or unmatched qualifier is not an error: the answer is then kObjectUnknown.
Status translateUID(std::uint32_t qualifierSize, const void* qualifier, Output& out) {
    ObjectID device = kObjectUnknown;
    if (qualifier != nullptr && qualifierSize >= kStringSize) {
        StringRef uid = nullptr;
        // The qualifier holds a string reference, not the characters, so the reference is copied
        // out first. It is only compared here and stays the caller's.
        std::memcpy(&uid, qualifier, kStringSize);
        if (uid != nullptr && std::strcmp(stringText(uid), kDeviceUID) == 0) {
            device = kDeviceObject;
        }
    }
    return out.value(device);
}

// kUnknownPropertyError is a signal here rather than a final answer: it tells propertyData to go
// on to the object's own switch.
Status commonProperty(ObjectID object, Selector selector, Output& out) {
    switch (selector) {
    case kObjectPropertyBaseClass: return out.value(kObjectClass);
    case kObjectPropertyClass:
        switch (object) {
        case kPlugInObject: return out.value(kPlugInClass);
        case kDeviceObject: return out.value(kDeviceClass);
        case kStreamObject: return out.value(kStreamClass);
        // Only the volume control arrives here, because isKnown has already turned away ids other
        // than the four objects.
        default: return out.value(kLevelControlClass);
        }
    case kObjectPropertyOwner:
        // Ownership runs from the stream and volume to the device, from there to the plug-in, and
        // ends at kObjectUnknown.
        return out.value(object == kPlugInObject ? kObjectUnknown
                : object == kDeviceObject        ? kPlugInObject
                                                 : kDeviceObject);
    default: return kUnknownPropertyError;
    }
}

Status plugInProperty(const PropertyAddress& address, std::uint32_t qualifierSize, const void* qualifier,
    Output& out) {
    switch (address.selector) {
    case kObjectPropertyManufacturer: return out.string(kManufacturer);
    case kObjectPropertyOwnedObjects:
    // With a single device, the owned objects and the device list are the same.
    case kPlugInPropertyDeviceList: return out.list({kDeviceObject});
    case kPlugInPropertyTranslateUIDToDevice: return translateUID(qualifierSize, qualifier, out);
    case kPlugInPropertyBundleID: return out.string(kBundleID);
    case kPlugInPropertyResourceBundle: return out.string("");
    default: return kUnknownPropertyError;
    }
}

Status availableRates(DriverState& state, Output& out) {
    // The rate is looked up again here, so it may differ from what an earlier size query saw.
    // Writing only whole entries that fit keeps a changed answer within the buffer.
    const std::uint32_t ringRate = supportedRingRate(state);
    if (ringRate != 0) {
        // A fixed rate is a range with equal ends: a supported ring rate of 48000 is offered as
        // 48000 to 48000 and nothing else.
        out.append(ValueRange{double(ringRate), double(ringRate)});
        return kStatusOK;
    }
    for (std::uint32_t rate : kSupportedRates) {
        if (!out.append(ValueRange{double(rate), double(rate)})) {
            break;
        }
    }
    return kStatusOK;
}

Status deviceProperty(DriverState& state, const PropertyAddress& address, Output& out) {
    switch (address.selector) {
    // The name depends on noSource, so two reads can give different names.
    case kObjectPropertyName: return out.string(currentDeviceName(state));
    case kObjectPropertyManufacturer: return out.string(kManufacturer);
    case kObjectPropertyOwnedObjects: return out.list({kStreamObject, kVolumeObject});
    case kObjectPropertyControlList: return out.list({kVolumeObject});
    case kDevicePropertyDeviceUID: return out.string(kDeviceUID);
    case kDevicePropertyModelUID: return out.string(kModelUID);
    case kDevicePropertyTransportType: return out.value(kTransportTypeVirtual);
    case kDevicePropertyRelatedDevices: return out.list({kDeviceObject});
    case kDevicePropertyClockDomain: return out.value(std::uint32_t{0});
    case kDevicePropertyDeviceIsAlive: return out.value(std::uint32_t{1});
    // The host gets 0 or 1, not the number of clients.
    case kDevicePropertyDeviceIsRunning: return out.value(std::uint32_t(state.ioClientCount.load() != 0 ? 1 : 0));
    case kDevicePropertyDeviceCanBeDefaultDevice:
        return out.value(std::uint32_t(address.scope == kScopeOutput ? 0 : 1));
    case kDevicePropertyDeviceCanBeDefaultSystemDevice: return out.value(std::uint32_t{0});
    case kDevicePropertyLatency: return out.value(std::uint32_t{0});
    case kDevicePropertySafetyOffset: return out.value(std::uint32_t{0});
    case kDevicePropertyStreams:
        // Returning without a write leaves size at the 0 set by Output's constructor, which makes
        // this a valid empty list.
        return address.scope == kScopeOutput ? kStatusOK : out.list({kStreamObject});
    case kDevicePropertyPreferredChannelsForStereo: {
        const std::uint32_t pair[2] = {1, 2};
        // The array is passed as one item, so either both channel numbers are written or neither
        // is.
        return out.value(pair);
    }
    case kDevicePropertyZeroTimeStampPeriod: return out.value(kZeroTimeStampPeriod);
    case kDevicePropertyNominalSampleRate:
        // This runs before the load so that any change it makes to sampleRate already shows in
        // this answer.
        checkRingRateAndFollow(state);
        return out.value(state.sampleRate.load());
    case kDevicePropertyAvailableNominalSampleRates: return availableRates(state, out);
    case kDevicePropertyBufferFrameSize: return out.value(state.bufferFrameSize.load());
    case kDevicePropertyBufferFrameSizeRange:
        return out.value(ValueRange{double(kMinBufferFrames), double(kMaxBufferFrames)});
    case kDevicePropertyIsHidden: return out.value(std::uint32_t{0});
    default: return kUnknownPropertyError;
    }
}

Status availableFormats(Output& out) {
    for (std::uint32_t rate : kSupportedRates) {
        // Stereo comes before mono at each rate, so a buffer with room for one entry gets the
        // stereo format of the first rate. Unlike availableRates, the list is not narrowed to the
        // ring's rate.
        for (std::uint32_t channels : {2u, 1u}) {
            const StreamRangedDescription entry{streamFormat(rate, channels), ValueRange{double(rate), double(rate)}};
            if (!out.append(entry)) {
                return kStatusOK;
            }
        }
    }
    return kStatusOK;
}

Status streamProperty(DriverState& state, const PropertyAddress& address, Output& out) {
    switch (address.selector) {
    case kStreamPropertyIsActive: return out.value(std::uint32_t{1});
    case kStreamPropertyDirection: return out.value(std::uint32_t{1});
    case kStreamPropertyTerminalType: return out.value(kTerminalTypeMicrophone);
    case kStreamPropertyStartingChannel: return out.value(std::uint32_t{1});
    case kStreamPropertyLatency: return out.value(std::uint32_t{0});
    case kStreamPropertyVirtualFormat:
    case kStreamPropertyPhysicalFormat:
        // As with the nominal rate, the ring is checked before the format is built. Virtual and
        // physical format are the same, so one answer serves both.
        checkRingRateAndFollow(state);
        return out.value(streamFormat(state.sampleRate.load(), state.channels.load()));
    case kStreamPropertyAvailableVirtualFormats:
    case kStreamPropertyAvailablePhysicalFormats: return availableFormats(out);
    default: return kUnknownPropertyError;
    }
}

Status volumeProperty(DriverState& state, const PropertyAddress& address, Output& out) {
    switch (address.selector) {
    case kControlPropertyScope: return out.value(kScopeInput);
    case kControlPropertyElement: return out.value(kElementMain);
    case kLevelControlPropertyScalarValue: return out.value(state.volumeScalar.load());
    // Only the scalar is stored; deriving the decibels at each read keeps the two from drifting
    // apart.
    case kLevelControlPropertyDecibelValue: return out.value(decibelsOf(state.volumeScalar.load()));
    // The upper end of 0 dB belongs to a scalar of 1, and the lower end is the floor decibelsOf
    // clamps to.
    case kLevelControlPropertyDecibelRange: return out.value(ValueRange{double(kDecibelFloor), 0.0});
    default: return kUnknownPropertyError;
    }
}

} // namespace

StreamBasicDescription streamFormat(double rate, std::uint32_t channels) {
    // Each sample is a 4-byte float and a packet holds one frame, so bytes per packet and per
    // frame are equal: 8 for stereo, 4 for mono.
    return StreamBasicDescription{rate, kFormatLinearPCM, kFormatFlagIsFloat | kFormatFlagIsPacked, 4 * channels, 1,
        4 * channels, channels, 32, 0};
}

bool hasProperty(DriverState& state, ObjectID object, const PropertyAddress& address) {
    if (isKnown(object, address.selector)) {
        return true;
    }
    // The FourCharText temporaries live until the end of this full call, so their text pointers
    // stay valid while the line is formatted.
    state.log.info("HasProperty: MISS obj=%u sel='%s' scope='%s'", object, fourCharText(address.selector).text,
        fourCharText(address.scope).text);
    return false;
}

Status isPropertySettable(DriverState&, ObjectID object, const PropertyAddress& address, bool& settable) {
    // An unknown selector is reported as not settable with a success status, not as an error.
    settable = isKnown(object, address.selector) && isSettable(object, address.selector);
    return kStatusOK;
}

// The qualifier is ignored because no size depends on it.
Status propertyDataSize(DriverState& state, ObjectID object, const PropertyAddress& address, std::uint32_t,
    const void*, std::uint32_t& size) {
    // On this path the caller's size is left untouched, whereas propertyData clears it even for an
    // unknown selector.
    if (!isKnown(object, address.selector)) {
        return kUnknownPropertyError;
    }
    size = sizeOf(state, object, address);
    return kStatusOK;
}

Status propertyData(DriverState& state, ObjectID object, const PropertyAddress& address, std::uint32_t qualifierSize,
    const void* qualifier, std::uint32_t capacity, std::uint32_t& size, void* data) {
    Output out(data, capacity, size);
    Status status = kUnknownPropertyError;
    if (isKnown(object, address.selector)) {
        status = commonProperty(object, address.selector, out);
        // Only an unhandled selector moves on; a result such as kBadPropertySizeError from the
        // shared properties is final.
        if (status == kUnknownPropertyError) {
            switch (object) {
            case kPlugInObject: status = plugInProperty(address, qualifierSize, qualifier, out); break;
            case kDeviceObject: status = deviceProperty(state, address, out); break;
            case kStreamObject: status = streamProperty(state, address, out); break;
            case kVolumeObject: status = volumeProperty(state, address, out); break;
            default: break;
            }
        }
    }
    // Reached both by selectors missing from the object's list and by listed ones that no switch
    // handles, so the log also shows a list entry whose case was forgotten.
    if (status == kUnknownPropertyError) {
        state.log.info("GetPropertyData: UNHANDLED obj=%u sel='%s' scope='%s'", object,
            fourCharText(address.selector).text, fourCharText(address.scope).text);
    }
    return status;
}

} // namespace quavermint::driver
