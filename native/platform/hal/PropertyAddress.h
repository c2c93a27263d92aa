#pragma once

#include "platform/hal/FourCharCode.h"

#include <cstdint>

namespace quavermint::hal {

// Which part of an object a property belongs to. Device properties that differ between the
// capture side and the playback side (channels, latency, streams) are read per scope.
enum class Scope : std::uint32_t {
    global = fourCharCode("glob"),
    input = fourCharCode("inpt"),
    output = fourCharCode("outp"),
    wildcard = fourCharCode("****"), // listeners only: any scope
};

// Element 0 is the main element; every property of ours lives there.
using Element = std::uint32_t;
inline constexpr Element kMainElement = 0;
inline constexpr Element kWildcardElement = 0xFFFFFFFFu; // listeners only: any element

// The properties of the layer. Each line: value type, objects, scope; "settable" when it can be
// written; what the PulseAudio backend reads (pulse:). A property an object does not have answers
// Status::unknownProperty. Every property notifies its listeners when its value changes.
enum class Selector : std::uint32_t {
    // --- every object -------------------------------------------------------------------------
    // uint32 (ClassId). pulse: fixed by the kind of object.
    objectClass = fourCharCode("clas"),
    // string. Device: its display name; process: its process name; tap: the description's name.
    // pulse: sink/source "description"; process "application.process.binary" (else
    // "application.name"); tap and aggregate: the name they were created with.
    name = fourCharCode("lnam"),

    // --- the system object --------------------------------------------------------------------
    // ObjectList: every device, in the server's order, including this process's private
    // aggregate devices (as on the platform, they are visible to the process that made them).
    // pulse: sinks, then sources that are not monitors (monitor_of_sink == PA_INVALID_INDEX),
    // each in index order, then our aggregates.
    devices = fourCharCode("dev#"),
    // uint32 ObjectId, kNoObject when there is none. pulse: server_info default_source_name
    // (0 when that source is a monitor: monitors are not input devices).
    defaultInputDevice = fourCharCode("dIn "),
    // uint32 ObjectId, kNoObject when there is none. pulse: server_info default_sink_name.
    defaultOutputDevice = fourCharCode("dOut"),
    // ObjectList of process objects: processes that are clients of the server (play or record).
    // pulse: one object per "application.process.id" over all sink inputs and source outputs.
    processObjectList = fourCharCode("prs#"),
    // uint32 ObjectId for the int32 pid given as qualifier; kNoObject (with Status::ok) when the
    // process is no client of the server. Without a qualifier: Status::badPropertySize.
    translatePidToProcessObject = fourCharCode("id2p"),
    // uint32 ObjectId for the device UID (string) given as qualifier; kNoObject when none.
    translateUidToDevice = fourCharCode("uidd"),
    // ObjectList of the taps this process created.
    tapList = fourCharCode("tps#"),

    // --- devices (class device or aggregateDevice) ---------------------------------------------
    // string: stable identifier that survives restarts. pulse: the sink or source "name"
    // (e.g. "alsa_output.pci-0000_00_1f.3.analog-stereo"); aggregates: the uid they were given.
    deviceUid = fourCharCode("uid "),
    // uint32 TransportType. pulse: see TransportType.h; aggregates read TransportType::aggregate.
    transportType = fourCharCode("tran"),
    // uint32, non-zero when the device is hidden from users. A device may not have it at all
    // (unknownProperty): that counts as visible. pulse: absent on every sink and source.
    isHidden = fourCharCode("hidn"),
    // uint32, 1 while the device is usable; 0 is announced once when it goes away (unplugged),
    // after which every read of the device answers badObject. pulse: 1 while the sink/source
    // exists; its removal event posts isAlive before the device list changes.
    isAlive = fourCharCode("livn"),
    // uint32, 1 while some client does IO on the device. pulse: state RUNNING.
    isRunning = fourCharCode("goin"),
    // BufferLayout, scope input or output: the channels of each of the device's streams in that
    // scope; empty when it has none. A private aggregate over taps has its taps in the INPUT
    // scope (one buffer per tap) and nothing in the output scope. pulse: a sink has one output
    // stream of sample_spec.channels, a source one input stream.
    streamConfiguration = fourCharCode("slay"),
    // ObjectList of stream objects, scope input or output (empty when none).
    streams = fourCharCode("stm#"),
    // float64 Hz; settable on aggregate devices (the sim also lets tests allow it elsewhere).
    // pulse: sample_spec.rate; writing it on a sink or source answers illegalOperation (the server
    // picks its rates); on our aggregates it sets the rate the taps are recorded at.
    nominalSampleRate = fourCharCode("nsrt"),
    // uint32 frames per IO cycle, scope input or output. pulse: configured_latency in frames
    // (rate x usec / 1e6), 1024 when the server reports 0; aggregates: their cycle size.
    bufferFrameSize = fourCharCode("fsiz"),
    // uint32 frames, scope input or output. pulse: the sink's / source's latency field in frames.
    // Device latency and a stream's latency share this selector.
    latency = fourCharCode("ltnc"),
    // uint32 frames, scope input or output. pulse: 0.
    safetyOffset = fourCharCode("saft"),
    // StereoPair (1-based channel numbers), output scope. pulse: the positions of front-left and
    // front-right in the sink's channel map (1, 2 when it has none).
    preferredChannelsForStereo = fourCharCode("dch2"),
    // int32 pid of the process that owns the device exclusively, -1 when none. pulse: always -1.
    hogMode = fourCharCode("oink"),
    // StreamFormat. On a device (scope input or output): the format of its first stream in that
    // scope; on a stream: its virtual format. pulse: float32 interleaved at the sink's or
    // source's rate and channels.
    streamFormat = fourCharCode("sfmt"),
    // ObjectList of the taps an aggregate device carries, in the order of its input buffers.
    aggregateTapList = fourCharCode("tap#"),

    // --- streams -------------------------------------------------------------------------------
    // uint32, 1-based number of the stream's first channel within its device and scope.
    startingChannel = fourCharCode("schn"),
    // uint32: 0 output, 1 input.
    streamDirection = fourCharCode("sdir"),

    // --- process objects -----------------------------------------------------------------------
    // int32 pid. pulse: "application.process.id".
    processPid = fourCharCode("ppid"),
    // int32 pid of the parent process; our addition, so that the sim can stage process trees.
    // pulse: field 4 of /proc/<pid>/stat; unknownProperty when unreadable.
    processParentPid = fourCharCode("ppar"),
    // string: the application's identifier. pulse: "application.id" when set (our own processes
    // set "com.quavermint.<deliverable>"), else "application.process.binary"; empty when neither.
    processBundleId = fourCharCode("pbid"),
    // uint32, 1 while the process does IO in either direction. pulse: some uncorked stream.
    processIsRunning = fourCharCode("pir?"),
    // uint32, 1 while it records. pulse: some uncorked source output.
    processIsRunningInput = fourCharCode("piri"),
    // uint32, 1 while it plays. pulse: some sink input that is not corked.
    processIsRunningOutput = fourCharCode("piro"),
    // ObjectList, scope output (devices it plays to) or input (devices it records from).
    // pulse: the sinks of its sink inputs / the sources of its source outputs.
    processDevices = fourCharCode("pdv#"),

    // --- taps ----------------------------------------------------------------------------------
    // string: the description's UUID. Aggregate descriptions name taps by it.
    tapUid = fourCharCode("tuid"),
    // StreamFormat the tap delivers: float32 interleaved; 2 channels for the stereo kinds, the
    // stream's channels for the device-stream kinds; rate of the device it follows.
    tapFormat = fourCharCode("tfmt"),
};

// A property of an object: selector, scope, element.
struct PropertyAddress {
    Selector selector = Selector::objectClass;
    Scope scope = Scope::global;
    Element element = kMainElement;

    friend constexpr bool operator==(const PropertyAddress&, const PropertyAddress&) = default;
};

// True when a listener's address covers a changed address (wildcards match anything).
constexpr bool covers(const PropertyAddress& listened, const PropertyAddress& changed) noexcept
{
    return listened.selector == changed.selector
        && (listened.scope == Scope::wildcard || listened.scope == changed.scope)
        && (listened.element == kWildcardElement || listened.element == changed.element);
}

constexpr PropertyAddress globalAddress(Selector selector) noexcept { return {selector, Scope::global, kMainElement}; }
constexpr PropertyAddress inputAddress(Selector selector) noexcept { return {selector, Scope::input, kMainElement}; }
constexpr PropertyAddress outputAddress(Selector selector) noexcept { return {selector, Scope::output, kMainElement}; }
constexpr PropertyAddress scopedAddress(Selector selector, bool input) noexcept
{
    return {selector, input ? Scope::input : Scope::output, kMainElement};
}

} // namespace quavermint::hal
