#pragma once

#include "platform/hal/AggregateDeviceDescription.h"
#include "platform/hal/IInputUnit.h"
#include "platform/hal/IOutputQueue.h"
#include "platform/hal/IoProc.h"
#include "platform/hal/MicrophoneAuthorization.h"
#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyAddress.h"
#include "platform/hal/PropertyListener.h"
#include "platform/hal/PropertyValue.h"
#include "platform/hal/Status.h"
#include "platform/hal/TapDescription.h"
#include "platform/hal/TransportType.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quavermint::hal {

// The sound server as the capture code sees it: objects with properties, listeners, process taps,
// private aggregate devices over taps with IO procs, an input unit for microphones, an output queue
// for the probe tone, and the microphone permission.
//
// Backends: sim (platform/hal/sim, a deterministic world for tests and end-to-end runs) and pulse
// (platform/hal/pulse, the Linux sound server through libpulse). One server object per process is
// chosen by openSoundServer() (platform/hal/backends/SoundServerFactory.h); code that uses it takes
// an ISoundServer& in its constructor. The server must outlive every unit, queue, tap, aggregate,
// IO proc and listener made from it.
//
// Threads: every call may be made from any thread, including listener callbacks, except an IO
// callback (IoProc, InputCallback), which may call nothing but IInputUnit::render and, to stop
// itself, stopDevice / IInputUnit::stop. Calls may block while the backend asks the server
// (pulse: one round trip on its threaded main loop; never longer than the backend's time-out,
// after which they answer Status::timedOut). No call throws.
//
// How the pulse backend serves the model, in short (details at each call and at each Selector):
// - devices are sinks and sources; monitor sources are not input devices; the defaults are the
//   server's default sink and source;
// - process objects are the sink inputs and source outputs grouped by "application.process.id";
// - a tap records monitor streams: of the default sink for the global tap, of one sink for a device
//   tap, of each of the processes' sink inputs (pa_stream_set_monitor_stream) for process taps;
// - an aggregate device joins its taps' record streams into one IO callback on a real-time thread
//   of its own, one buffer per tap, every cycle of bufferFrameSize frames;
// - listeners follow the server's subscription events (sink, source, sink input, source output,
//   server), compared with the cached values so that only what changed is announced.
class ISoundServer {
public:
    virtual ~ISoundServer() = default;

    // "sim" or "pulse".
    virtual std::string backendName() const = 0;

    // --- properties ---------------------------------------------------------------------------

    // True when the object has the property at that address. Never fails.
    virtual bool hasProperty(ObjectId object, const PropertyAddress& address) const = 0;
    // badObject / unknownProperty as for getProperty.
    virtual Status isPropertySettable(ObjectId object, const PropertyAddress& address, bool& settable) const = 0;
    // Reads a property into `value` (see Selector for each type). `qualifier` is std::monostate
    // except for the translate selectors. On failure `value` is left untouched:
    //   badObject        no such object (or it went away),
    //   unknownProperty  the object has no such property in that scope,
    //   badPropertySize  the qualifier has the wrong type.
    virtual Status getProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& qualifier,
                               PropertyValue& value) const = 0;
    // Writes a property. illegalOperation when it is not settable, badPropertySize for a value of
    // the wrong type, unsupportedFormat for a value the object cannot take (e.g. a rate of 0).
    // The change is announced to listeners like any other.
    virtual Status setProperty(ObjectId object, const PropertyAddress& address, const PropertyValue& value) = 0;

    // Typed reads: getProperty plus a type check (badPropertySize when the property holds another
    // type). `out` is left untouched on any failure.
    Status getUInt32(ObjectId object, const PropertyAddress& address, std::uint32_t& out) const;
    Status getInt32(ObjectId object, const PropertyAddress& address, std::int32_t& out) const;
    Status getFloat64(ObjectId object, const PropertyAddress& address, double& out) const;
    Status getString(ObjectId object, const PropertyAddress& address, std::string& out) const;
    Status getObjectList(ObjectId object, const PropertyAddress& address, ObjectList& out) const;
    Status getBufferLayout(ObjectId object, const PropertyAddress& address, BufferLayout& out) const;
    Status getStereoPair(ObjectId object, const PropertyAddress& address, StereoPair& out) const;
    Status getStreamFormat(ObjectId object, const PropertyAddress& address, StreamFormat& out) const;
    Status setFloat64(ObjectId object, const PropertyAddress& address, double value);
    // Selector::translatePidToProcessObject: kNoObject with ok when the pid is no client.
    Status translatePidToProcessObject(std::int32_t pid, ObjectId& processObject) const;
    // Selector::translateUidToDevice: kNoObject with ok when no device has that UID.
    Status translateUidToDevice(const std::string& uid, ObjectId& device) const;

    // --- listeners ----------------------------------------------------------------------------

    // Calls `listener` on the server's notification thread whenever one of `addresses` of
    // `object` changes; several changed addresses may arrive in one call. The listener is kept
    // until removed, also after its object went away (it is then simply never called).
    // badObject when the object does not exist; `id` is set only on success.
    // pulse: subscription events arrive on the pa main loop; the backend compares the new
    // state with its cache and hands the changed addresses to its notification thread.
    virtual Status addPropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                       PropertyListener listener, ListenerId& id) = 0;
    // The same, but each call is handed to `poster` (a serial queue) and runs there.
    virtual Status addQueuePropertyListener(ObjectId object, std::span<const PropertyAddress> addresses,
                                            ListenerPoster poster, PropertyListener listener, ListenerId& id) = 0;
    // Synchronous: once it returns, the listener is not running and will never be called again,
    // also for notifications already queued. Called from inside that listener's own call, it
    // returns without waiting for that call. badObject (harmless) for an unknown or removed id.
    // Do not hold a lock the listener takes while removing it.
    virtual Status removePropertyListener(ListenerId id) = 0;

    // --- process taps -------------------------------------------------------------------------

    // Which tap descriptions this server can build.
    virtual TapCapabilities tapCapabilities() const = 0;
    // Creates a tap from the description; `tap` is set only on success.
    //   illegalOperation  the kind or mute behaviour is not among tapCapabilities(),
    //   badDevice         a device-stream kind names an unknown device or stream,
    //   badObject         a process-list kind names a process object that does not exist.
    // A tap the user has not allowed to capture is still created; it delivers silence.
    // pulse: records nothing yet; the streams are made when an aggregate device carries the tap.
    virtual Status createProcessTap(const TapDescription& description, ObjectId& tap) = 0;
    // badObject for an unknown tap. An aggregate device that still carries it delivers silence
    // for it from then on.
    virtual Status destroyProcessTap(ObjectId tap) = 0;

    // --- private aggregate devices ------------------------------------------------------------

    // Creates a device whose input streams are the taps (see AggregateDeviceDescription: read its
    // channels and format from the INPUT scope). badObject when a tap UID names no tap,
    // illegalOperation when the UID is taken or the list of taps is empty.
    // pulse: a client-side device; its record streams are connected when it is created and
    // uncorked by startDevice (or at once with tapAutoStart).
    virtual Status createAggregateDevice(const AggregateDeviceDescription& description, ObjectId& device) = 0;
    // Stops its IO procs (synchronously) and removes it. badObject for an unknown device.
    virtual Status destroyAggregateDevice(ObjectId device) = 0;

    // --- IO procs -----------------------------------------------------------------------------

    // Registers `proc` for the device's IO cycles; it is called only between startDevice and
    // stopDevice. Only aggregate devices over taps run IO procs here (illegalOperation for other
    // devices: record those with an input unit). badObject for an unknown device.
    virtual Status createIoProc(ObjectId device, IoProc proc, IoProcId& id) = 0;
    // Stops it first when running (synchronously), then forgets it. badObject for an unknown id.
    virtual Status destroyIoProc(ObjectId device, IoProcId id) = 0;
    // Starts cycles for that IO proc. Fails with timedOut when the device does not come up in
    // time (the sim can inject it), badObject for an unknown device or id. Starting a running proc
    // does nothing. pulse: uncorks the taps' record streams and starts the aggregate's IO thread;
    // timedOut (and nothing started) when the server has not made the streams within its request
    // time-out.
    virtual Status startDevice(ObjectId device, IoProcId id) = 0;
    // Synchronous: once it returns the proc is not running and is not called again (when called
    // from inside the proc itself it returns without waiting for that call). Stopping a stopped
    // proc does nothing.
    virtual Status stopDevice(ObjectId device, IoProcId id) = 0;

    // --- input unit and output queue ----------------------------------------------------------

    // A new input unit (see IInputUnit). unspecified when the backend cannot make one.
    virtual Status createInputUnit(std::unique_ptr<IInputUnit>& unit) = 0;
    // A new output queue in `format` (float32 interleaved; any rate and 1 or 2 channels).
    // unsupportedFormat for another format, badDevice when there is no default output.
    virtual Status createOutputQueue(const StreamFormat& format, std::unique_ptr<IOutputQueue>& queue) = 0;

    // --- microphone permission ----------------------------------------------------------------

    // The current answer; never blocks. pulse: always authorized.
    virtual MicrophoneAuthorization microphoneAuthorization() const = 0;
    // Asks for access; `done` is called exactly once, later, on another thread, with the answer
    // (never from inside this call). pulse: answers true at once from its notification thread.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
};

} // namespace quavermint::hal
