#pragma once

#include "platform/hal/sim/SimWorld.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace quavermint::hal::sim {

// A scenario file is bad: the message names the field and what is wrong with it.
class SimScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds a world from a scenario, so that a whole service process can run against the sim
// (QUAVERMINT_AUDIO_BACKEND=sim:<file>). JSON, every field optional but "name"/"uid" and "pid":
//
// {
//   "clock": "realtime",                 // "realtime" (default): time runs by itself; "driven": never
//   "captureAllowed": true,              // false: every tap hears zeros
//   "microphone": "authorized",          // "notDetermined" | "restricted" | "denied" | "authorized"
//   "microphoneAnswer": true,            // how requests are answered; null: never
//   "tapCapabilities": {"deviceStreamExcluding": true, "deviceStreamOfProcesses": true, "muteBehaviour": true},
//   "self": {"pid": 0, "bundleId": "com.quavermint.daemon"},
//   "devices": [
//     {"name": "Speakers", "uid": "sim.speakers", "output": [2], "input": [], "rate": 48000,
//      "bufferFrames": 512, "latency": 0, "safetyOffset": 0, "streamLatency": 0,
//      "transport": "builtIn", "hidden": 0, "aggregate": false, "preferredStereo": [1, 2],
//      "rateSettable": false, "defaultOutput": true, "defaultInput": false,
//      "inputSignal": {"sine": 440, "amplitude": 0.25}}
//   ],
//   "processes": [
//     {"pid": 4242, "parent": 1, "bundleId": "com.spotify.client", "name": "spotify", "playing": true,
//      "recording": false, "devices": ["sim.speakers"], "channels": [0, 1],
//      "signal": {"sine": 440, "amplitude": 0.25}}
//   ]
// }
//
// Signals: {"sine": hz, "amplitude": a} | {"constant": v} | {"perChannel": [v0, v1, ...]} | {"silence": true}.
// Transports: the TransportType names ("builtIn", "usb", "bluetooth", "virtualDevice", ...).
// "hidden" absent means the device has no hidden property. Processes name devices by UID.
// Numbers must fit their fields: a stream has 1 to 256 channels, a scope at most 16 streams,
// "bufferFrames" lies in 1..65536, a process "pid" is positive and its "channels" (at most 256)
// name device channels below 4096.
//
// Throws SimScenarioError for a file that cannot be read or does not fit this format.
std::unique_ptr<SimWorld> loadScenarioFile(const std::string& path);
std::unique_ptr<SimWorld> loadScenarioText(const std::string& json);

} // namespace quavermint::hal::sim
