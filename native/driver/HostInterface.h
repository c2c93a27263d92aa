#pragma once

// The contract between the sound-server host (QuavermintDriverHost, or a test harness) and a driver
// module (QuavermintDriver.so). It is a C ABI: plain records and tables of function pointers, no
// exceptions and no C++ library types cross it, so host and module may be built apart.
//
// How a host uses a module:
//   1. dlopen the module and look up the factory `QuavermintDriver_Create` (type DriverFactory).
//   2. Call it with kPlugInTypeUUID; it returns the module's IUnknown reference (or null).
//   3. QueryInterface for kDriverInterfaceUUID, then Release the IUnknown reference.
//   4. Initialize with the host's reference; from then on the driver may call the host.
//
// Object model: objects have ids (0 is none); each answers properties addressed by selector, scope
// and element. Selectors, classes and status codes are four-character codes of our own.
#include <cstdint>
#include <sys/types.h>

namespace quavermint::host {

constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

using Status = std::int32_t;
using ObjectID = std::uint32_t;
using Selector = std::uint32_t;
using Scope = std::uint32_t;
using Element = std::uint32_t;
using Bool = std::uint8_t; // 0 false, anything else true

// ---- status codes ----------------------------------------------------------------------------
inline constexpr Status kStatusOK = 0;
inline constexpr Status kUnknownPropertyError = Status(fourCC("unkp"));
inline constexpr Status kIllegalOperationError = Status(fourCC("ille"));
inline constexpr Status kUnsupportedOperationError = Status(fourCC("unsp"));
inline constexpr Status kBadPropertySizeError = Status(fourCC("size"));
inline constexpr Status kBadObjectError = Status(fourCC("bobj"));
// QueryInterface's answer for an interface the module does not implement.
inline constexpr std::int32_t kNoInterface = std::int32_t(0x80000004u);

// ---- UUIDs -----------------------------------------------------------------------------------
struct UUIDBytes {
    std::uint8_t bytes[16];
};

// 00000000-0000-0000-C000-000000000046: the base interface every module answers.
inline constexpr UUIDBytes kIUnknownUUID = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// 443ABAB8-E7B3-491A-B985-BEB9187030DB: the plug-in type a host asks the factory for.
inline constexpr UUIDBytes kPlugInTypeUUID = {
    {0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB}};
// EEA5773D-CC43-49F1-8E00-8F96E7D23B17: the driver interface (DriverInterface below).
inline constexpr UUIDBytes kDriverInterfaceUUID = {
    {0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17}};

inline bool sameUUID(const UUIDBytes& a, const UUIDBytes& b) {
    for (int i = 0; i < 16; ++i) {
        if (a.bytes[i] != b.bytes[i]) {
            return false;
        }
    }
    return true;
}

// ---- reference-counted strings -----------------------------------------------------------------
// A string handle that either side may create and the other may keep: each object carries the
// functions of the module that made it, so whoever drops the last reference frees it with the right
// allocator. A property whose value is a string hands out a new reference that the caller
// releases. HostString.h makes them.
struct StringObject;
struct StringFunctions {
    void (*retain)(const StringObject* string);
    void (*release)(const StringObject* string);
    const char* (*utf8)(const StringObject* string); // zero-terminated, lives as long as the object
};
struct StringObject {
    const StringFunctions* functions;
};
using StringRef = const StringObject*;

inline void retainString(StringRef string) {
    if (string != nullptr) {
        string->functions->retain(string);
    }
}
inline void releaseString(StringRef string) {
    if (string != nullptr) {
        string->functions->release(string);
    }
}
inline const char* stringText(StringRef string) { return string != nullptr ? string->functions->utf8(string) : ""; }

// ---- properties --------------------------------------------------------------------------------
struct PropertyAddress {
    Selector selector;
    Scope scope;
    Element element;
};

inline constexpr Scope kScopeGlobal = fourCC("glob");
inline constexpr Scope kScopeInput = fourCC("inpt");
inline constexpr Scope kScopeOutput = fourCC("outp");
inline constexpr Element kElementMain = 0;

inline constexpr ObjectID kObjectUnknown = 0;
inline constexpr ObjectID kPlugInObject = 1;

// Classes.
inline constexpr std::uint32_t kObjectClass = fourCC("aobj");
inline constexpr std::uint32_t kPlugInClass = fourCC("plug");
inline constexpr std::uint32_t kDeviceClass = fourCC("devc");
inline constexpr std::uint32_t kStreamClass = fourCC("stre");
inline constexpr std::uint32_t kLevelControlClass = fourCC("levl");

// Every object.
inline constexpr Selector kObjectPropertyBaseClass = fourCC("base");
inline constexpr Selector kObjectPropertyClass = fourCC("clss");
inline constexpr Selector kObjectPropertyOwner = fourCC("ownr");
inline constexpr Selector kObjectPropertyName = fourCC("name");               // StringRef
inline constexpr Selector kObjectPropertyManufacturer = fourCC("mfgr");       // StringRef
inline constexpr Selector kObjectPropertyOwnedObjects = fourCC("owns");       // ObjectID[]
inline constexpr Selector kObjectPropertyControlList = fourCC("ctls");        // ObjectID[]

// The plug-in.
inline constexpr Selector kPlugInPropertyDeviceList = fourCC("devs");         // ObjectID[]
inline constexpr Selector kPlugInPropertyTranslateUIDToDevice = fourCC("uid>"); // qualifier: StringRef
inline constexpr Selector kPlugInPropertyBundleID = fourCC("bndl");           // StringRef
inline constexpr Selector kPlugInPropertyResourceBundle = fourCC("rbnd");     // StringRef

// Devices.
inline constexpr Selector kDevicePropertyDeviceUID = fourCC("duid");          // StringRef
inline constexpr Selector kDevicePropertyModelUID = fourCC("muid");           // StringRef
inline constexpr Selector kDevicePropertyTransportType = fourCC("trns");
inline constexpr Selector kDevicePropertyRelatedDevices = fourCC("rela");     // ObjectID[]
inline constexpr Selector kDevicePropertyClockDomain = fourCC("cdom");
inline constexpr Selector kDevicePropertyDeviceIsAlive = fourCC("aliv");
inline constexpr Selector kDevicePropertyDeviceIsRunning = fourCC("runs");
inline constexpr Selector kDevicePropertyDeviceCanBeDefaultDevice = fourCC("cdef");
inline constexpr Selector kDevicePropertyDeviceCanBeDefaultSystemDevice = fourCC("csys");
inline constexpr Selector kDevicePropertyLatency = fourCC("late");            // also streams
inline constexpr Selector kDevicePropertySafetyOffset = fourCC("safe");
inline constexpr Selector kDevicePropertyStreams = fourCC("strm");            // ObjectID[]
inline constexpr Selector kDevicePropertyPreferredChannelsForStereo = fourCC("ster"); // uint32[2]
inline constexpr Selector kDevicePropertyZeroTimeStampPeriod = fourCC("ztsp");
inline constexpr Selector kDevicePropertyNominalSampleRate = fourCC("rate");  // double
inline constexpr Selector kDevicePropertyAvailableNominalSampleRates = fourCC("rats"); // ValueRange[]
inline constexpr Selector kDevicePropertyBufferFrameSize = fourCC("bufs");
inline constexpr Selector kDevicePropertyBufferFrameSizeRange = fourCC("bufr"); // ValueRange
inline constexpr Selector kDevicePropertyIsHidden = fourCC("hide");

inline constexpr std::uint32_t kTransportTypeVirtual = fourCC("virt");

// Streams.
inline constexpr Selector kStreamPropertyIsActive = fourCC("actv");
inline constexpr Selector kStreamPropertyDirection = fourCC("dirn");          // 1 input, 0 output
inline constexpr Selector kStreamPropertyTerminalType = fourCC("term");
inline constexpr Selector kStreamPropertyStartingChannel = fourCC("chn1");
inline constexpr Selector kStreamPropertyLatency = kDevicePropertyLatency;
inline constexpr Selector kStreamPropertyVirtualFormat = fourCC("vfmt");      // StreamBasicDescription
inline constexpr Selector kStreamPropertyPhysicalFormat = fourCC("pfmt");     // StreamBasicDescription
inline constexpr Selector kStreamPropertyAvailableVirtualFormats = fourCC("vfms");  // StreamRangedDescription[]
inline constexpr Selector kStreamPropertyAvailablePhysicalFormats = fourCC("pfms"); // StreamRangedDescription[]

inline constexpr std::uint32_t kTerminalTypeMicrophone = fourCC("mic ");

// Controls.
inline constexpr Selector kControlPropertyScope = fourCC("ctsc");
inline constexpr Selector kControlPropertyElement = fourCC("ctel");
inline constexpr Selector kLevelControlPropertyScalarValue = fourCC("scal");  // float 0..1
inline constexpr Selector kLevelControlPropertyDecibelValue = fourCC("dbvl"); // float dB
inline constexpr Selector kLevelControlPropertyDecibelRange = fourCC("dbrg"); // ValueRange

// ---- value records -----------------------------------------------------------------------------
struct ValueRange {
    double minimum;
    double maximum;
};

inline constexpr std::uint32_t kFormatLinearPCM = fourCC("lpcm");
inline constexpr std::uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t kFormatFlagIsPacked = 1u << 3;

// One stream format.
struct StreamBasicDescription {
    double sampleRate;
    std::uint32_t formatID;
    std::uint32_t formatFlags;
    std::uint32_t bytesPerPacket;
    std::uint32_t framesPerPacket;
    std::uint32_t bytesPerFrame;
    std::uint32_t channelsPerFrame;
    std::uint32_t bitsPerChannel;
    std::uint32_t reserved;
};

// A format with the range of rates it is offered at.
struct StreamRangedDescription {
    StreamBasicDescription format;
    ValueRange sampleRateRange;
};

static_assert(sizeof(ValueRange) == 16);
static_assert(sizeof(StreamBasicDescription) == 40);
static_assert(sizeof(StreamRangedDescription) == 56);

// Who a device client is (AddDeviceClient, RemoveDeviceClient).
struct ClientInfo {
    std::uint32_t clientID;
    pid_t processID;
    Bool isNativeEndian;
    StringRef bundleID; // may be null
};

// IO operations. The device announces only kIOOperationReadInput.
inline constexpr std::uint32_t kIOOperationReadInput = fourCC("read");

// What the host knows about the IO cycle it is running.
struct IOCycleInfo {
    std::uint64_t ioCycleCounter;
    std::uint32_t nominalIOBufferFrameSize;
    double inputSampleTime;
    std::uint64_t inputHostTime;
};

// ---- the host's table ----------------------------------------------------------------------------
// The host embeds this table at the start of its own object and hands out a pointer to it. The driver
// calls it from its entry points, from its timer and dispatch threads and while holding its own
// mutex, never from the IO thread: a host must answer without blocking on anything the driver may
// hold (queue the work and return).
struct HostInterface;
using HostRef = const HostInterface*;

struct HostInterface {
    // The values of `count` properties of `object` changed.
    Status (*PropertiesChanged)(HostRef host, ObjectID object, std::uint32_t count, const PropertyAddress* addresses);
    // The device asks to be reconfigured. The host later stops IO, calls the driver's
    // PerformDeviceConfigurationChange with the same action and info, and resumes IO.
    Status (*RequestDeviceConfigurationChange)(HostRef host, ObjectID device, std::uint64_t changeAction, void* changeInfo);
};

// ---- the driver's table -------------------------------------------------------------------------
// COM style: a driver reference points at a pointer to this table. The host calls the entries from
// its own threads; the IO entries (StartIO on) are described with the driver.
struct DriverInterface;
using DriverRef = DriverInterface**;

struct DriverInterface {
    void* reserved;
    std::int32_t (*QueryInterface)(void* self, UUIDBytes interfaceID, void** outInterface);
    std::uint32_t (*AddRef)(void* self);
    std::uint32_t (*Release)(void* self);
    Status (*Initialize)(DriverRef driver, HostRef host);
    Status (*CreateDevice)(DriverRef driver, const void* description, const ClientInfo* client, ObjectID* outDevice);
    Status (*DestroyDevice)(DriverRef driver, ObjectID device);
    Status (*AddDeviceClient)(DriverRef driver, ObjectID device, const ClientInfo* client);
    Status (*RemoveDeviceClient)(DriverRef driver, ObjectID device, const ClientInfo* client);
    Status (*PerformDeviceConfigurationChange)(DriverRef driver, ObjectID device, std::uint64_t changeAction, void* changeInfo);
    Status (*AbortDeviceConfigurationChange)(DriverRef driver, ObjectID device, std::uint64_t changeAction, void* changeInfo);
    Bool (*HasProperty)(DriverRef driver, ObjectID object, pid_t client, const PropertyAddress* address);
    Status (*IsPropertySettable)(DriverRef driver, ObjectID object, pid_t client, const PropertyAddress* address, Bool* outSettable);
    Status (*GetPropertyDataSize)(DriverRef driver, ObjectID object, pid_t client, const PropertyAddress* address,
        std::uint32_t qualifierSize, const void* qualifier, std::uint32_t* outSize);
    Status (*GetPropertyData)(DriverRef driver, ObjectID object, pid_t client, const PropertyAddress* address,
        std::uint32_t qualifierSize, const void* qualifier, std::uint32_t dataSize, std::uint32_t* outDataSize, void* outData);
    Status (*SetPropertyData)(DriverRef driver, ObjectID object, pid_t client, const PropertyAddress* address,
        std::uint32_t qualifierSize, const void* qualifier, std::uint32_t dataSize, const void* data);
    Status (*StartIO)(DriverRef driver, ObjectID device, std::uint32_t clientID);
    Status (*StopIO)(DriverRef driver, ObjectID device, std::uint32_t clientID);
    Status (*GetZeroTimeStamp)(DriverRef driver, ObjectID device, std::uint32_t clientID, double* outSampleTime,
        std::uint64_t* outHostTime, std::uint64_t* outSeed);
    Status (*WillDoIOOperation)(DriverRef driver, ObjectID device, std::uint32_t clientID, std::uint32_t operation,
        Bool* outWillDo, Bool* outWillDoInPlace);
    Status (*BeginIOOperation)(DriverRef driver, ObjectID device, std::uint32_t clientID, std::uint32_t operation,
        std::uint32_t frames, const IOCycleInfo* cycle);
    Status (*DoIOOperation)(DriverRef driver, ObjectID device, ObjectID stream, std::uint32_t clientID,
        std::uint32_t operation, std::uint32_t frames, const IOCycleInfo* cycle, void* mainBuffer, void* secondaryBuffer);
    Status (*EndIOOperation)(DriverRef driver, ObjectID device, std::uint32_t clientID, std::uint32_t operation,
        std::uint32_t frames, const IOCycleInfo* cycle);
};

// The module's factory, exported as "QuavermintDriver_Create". `allocator` is unused (null).
// Returns the module's IUnknown reference, or null when `requestedType` is not kPlugInTypeUUID.
using DriverFactory = void* (*)(void* allocator, const UUIDBytes* requestedType);
inline constexpr const char* kDriverFactoryName = "QuavermintDriver_Create";

} // namespace quavermint::host
