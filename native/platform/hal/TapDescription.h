#pragma once

#include "platform/hal/ObjectId.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::hal {

// What a process tap hears. Build one with the factories below (they give it a fresh UUID), then
// set name, privacy and mute behaviour, then ISoundServer::createProcessTap.
enum class TapKind : std::uint32_t {
    // Stereo mixdown of everything every process plays, minus `processes`.
    // pulse: the default sink's monitor recorded as stereo while nothing is excluded (or none of
    // the excluded has a stream); otherwise one monitor stream per sink input of every other
    // process (pa_stream_set_monitor_stream), followed as sink inputs come and go, mixed to stereo.
    stereoGlobalExcluding = 1,
    // All channels of one output stream of one device (`deviceUid`, `stream`), minus `processes`.
    // pulse: that sink's monitor with all its channels; with exclusions, the sink inputs of the
    // other processes on that sink, each recorded with the sink's channel map and summed.
    deviceStreamExcluding = 2,
    // All channels of one output stream of one device, only what `processes` play on it.
    // pulse: one monitor stream per sink input of those processes on that sink, summed.
    deviceStreamOfProcesses = 3,
    // Stereo mixdown of what `processes` play, wherever they play it.
    // pulse: one stereo monitor stream per sink input of those processes, summed.
    stereoMixdownOfProcesses = 4,
};

enum class MuteBehaviour : std::uint32_t {
    unmuted = 0,          // the tapped audio still plays
    muted = 1,            // the tapped processes are silenced on their devices
    mutedWhenTapped = 2,  // silenced only while the tap is being read
};

struct TapDescription {
    TapKind kind = TapKind::stereoGlobalExcluding;
    // Process objects (not pids): excluded for the *Excluding kinds, included otherwise.
    std::vector<ObjectId> processes;
    // The device-stream kinds: the device's UID and the index of its output stream (0-based).
    std::string deviceUid;
    std::uint32_t stream = 0;

    std::string name;
    std::string uuid; // set by the factories; aggregate descriptions name the tap by it
    bool isPrivate = false; // visible only to this process. pulse: always so.
    // True when `processes` lists processes to leave out; the factories set it from the kind and
    // the backends follow the kind.
    bool exclusive = false;
    // Needs TapCapabilities::muteBehaviour for anything but unmuted.
    // pulse: muted / mutedWhenTapped mute the tapped sink inputs (pa_context_set_sink_input_mute)
    // for the tap's life; unmuted touches nothing.
    MuteBehaviour muteBehaviour = MuteBehaviour::unmuted;

    static TapDescription stereoGlobalExcluding(std::vector<ObjectId> excluded);
    static TapDescription deviceStreamExcluding(std::vector<ObjectId> excluded, std::string deviceUid,
                                                std::uint32_t stream);
    static TapDescription deviceStreamOfProcesses(std::vector<ObjectId> processes, std::string deviceUid,
                                                  std::uint32_t stream);
    static TapDescription stereoMixdownOfProcesses(std::vector<ObjectId> processes);
};

// Which descriptions this server can build. The stereo kinds always work; a server without a
// capability answers illegalOperation when asked for it, so callers check first and fall back.
struct TapCapabilities {
    bool deviceStreamExcluding = true;   // TapKind::deviceStreamExcluding
    bool deviceStreamOfProcesses = true; // TapKind::deviceStreamOfProcesses
    bool muteBehaviour = true;           // MuteBehaviour other than unmuted
};

// A fresh random (version 4) UUID in upper-case text, "8-4-4-4-12" hex digits.
std::string makeUuid();

} // namespace quavermint::hal
