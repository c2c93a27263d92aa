#pragma once

#include "platform/hal/ObjectId.h"
#include "platform/hal/PropertyValue.h"
#include "platform/hal/TransportType.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quavermint::hal::pulse {

// The backend's copy of what the server knows: filled from the info replies that follow the
// server's subscription events, read by every property call. Plain data; the backend guards it
// with its state mutex.

// A sink (output device) or a source that is not a monitor (input device).
struct DeviceRecord {
    ObjectId id = kNoObject;       // the device object
    ObjectId streamId = kNoObject; // its one stream object (output for a sink, input for a source)
    bool output = true;
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;        // the UID
    std::string description; // the display name
    double rate = 0;
    std::uint32_t channels = 0;
    std::vector<std::uint8_t> channelMap; // pa_channel_position_t per channel
    std::string monitorSource;             // sinks: the name of their monitor source
    bool running = false;
    std::uint32_t latencyFrames = 0;
    std::uint32_t bufferFrames = 0;
    TransportType transport = TransportType::unknown;
};

// A client stream: a sink input (playback) or a source output (recording).
struct ClientStream {
    std::uint32_t index = PA_INVALID_INDEX;
    bool playback = true;
    std::int32_t pid = 0; // "application.process.id"; 0 when the client gave none
    std::string applicationId;
    std::string portalAppId; // "pipewire.access.portal.app_id" (Flatpak clients of PipeWire)
    std::string binary;      // "application.process.binary"
    std::string applicationName;
    std::uint32_t device = PA_INVALID_INDEX; // its sink or source
    bool corked = false;
};

// One process that has at least one client stream, keyed by its pid.
struct ProcessRecord {
    ObjectId id = kNoObject;
    std::int32_t pid = 0;
    std::optional<std::int32_t> parentPid;
    std::string flatpakId; // read once, when the process appears
    std::string bundleId;
    std::string name;
};

struct PulseMirror {
    std::map<std::uint32_t, DeviceRecord> sinks;   // by sink index
    std::map<std::uint32_t, DeviceRecord> sources; // by source index, monitors left out
    std::map<std::uint32_t, ClientStream> sinkInputs;
    std::map<std::uint32_t, ClientStream> sourceOutputs;
    std::map<std::int32_t, ProcessRecord> processes; // by pid
    std::string defaultSinkName;
    std::string defaultSourceName;
    std::string serverName;

    void clear() { *this = PulseMirror{}; }

    const DeviceRecord* sinkByName(const std::string& name) const;
    const DeviceRecord* sourceByName(const std::string& name) const;
    const DeviceRecord* deviceById(ObjectId id) const;
    const DeviceRecord* deviceByStream(ObjectId streamId) const;
    const DeviceRecord* deviceByUid(const std::string& uid) const;
    const ProcessRecord* processById(ObjectId id) const;
    // Devices in list order: sinks, then sources, each in index order.
    std::vector<const DeviceRecord*> devices() const;
    // Process objects in the order they appeared (ids only grow).
    std::vector<const ProcessRecord*> processesInOrder() const;
};

// The records of one info reply. Device and stream ids are left for the caller to assign.
DeviceRecord deviceFromSink(const pa_sink_info& info);
// nullopt for a monitor source: monitors are not input devices.
std::optional<DeviceRecord> deviceFromSource(const pa_source_info& info);
ClientStream streamFromSinkInput(const pa_sink_input_info& info);
ClientStream streamFromSourceOutput(const pa_source_output_info& info);

// Frames of `usec` at `rate`.
std::uint32_t framesOf(pa_usec_t usec, double rate);

} // namespace quavermint::hal::pulse
