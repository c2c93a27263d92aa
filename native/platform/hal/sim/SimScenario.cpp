/*
 * Builds a SimWorld from a JSON scenario. The world's options are read first, then the world is
 * made and filled with devices, then processes, and the clock is chosen last. Devices precede
 * processes because a process names its devices by uid, which is looked up in a map filled while
 * the devices are added. The parse helpers check shapes and ranges and hand fail() a location such
 * as devices[2], so that a message points at the entry it concerns.
 */
#include "platform/hal/sim/SimScenario.h"
#include "platform/hal/sim/SimScenarioFields.h"

#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace quavermint::hal::sim {

namespace {

using scenario::field;
using scenario::fieldWithin;
using scenario::fail;
using scenario::json;

// Bounds for what a file may ask of a device: far beyond real hardware, yet small enough that the
// channel numbers of a device and the buffers the IO cycles render stay within reach.
constexpr std::uint32_t kMostStreamChannels = 256;
constexpr std::size_t kMostStreams = 16;
// 256 channels x 16 streams = 4096, the most a device can have in one direction.
constexpr std::uint32_t kMostDeviceChannels = kMostStreamChannels * kMostStreams;
constexpr std::uint32_t kMostBufferFrames = 65536;
constexpr std::int32_t kMostPid = std::numeric_limits<std::int32_t>::max();

// The keys are tested in a fixed order, so an object holding both "sine" and "constant" becomes a
// sine. A sine without "amplitude" gets 0.25.
Signal parseSignal(const json& object, const std::string& where)
{
    if (!object.is_object()) {
        fail(where + ": a signal must be an object");
    }
    if (object.contains("sine")) {
        return Signal::sine(field<double>(object, "sine", 440.0, where), field<float>(object, "amplitude", 0.25f, where));
    }
    if (object.contains("constant")) {
        return Signal::constant(field<float>(object, "constant", 0.0f, where));
    }
    if (object.contains("perChannel")) {
        return Signal::perChannel(field<std::vector<float>>(object, "perChannel", {}, where));
    }
    // Only the presence of the key counts; its value is not read.
    if (object.contains("silence")) {
        return Signal::silence();
    }
    // No return follows, so this relies on fail() not returning, as do the checks in the functions
    // below.
    fail(where + ": a signal needs \"sine\", \"constant\", \"perChannel\" or \"silence\"");
}

TransportType parseTransport(const std::string& name, const std::string& where)
{
    // Built once, on the first call. Names must match exactly, including case: "usb" is found,
    // "USB" is not.
    static const std::map<std::string, TransportType> kNames{
        {"unknown", TransportType::unknown},
        {"builtIn", TransportType::builtIn},
        {"usb", TransportType::usb},
        {"bluetooth", TransportType::bluetooth},
        {"bluetoothLE", TransportType::bluetoothLE},
        {"fireWire", TransportType::fireWire},
        {"thunderbolt", TransportType::thunderbolt},
        {"pci", TransportType::pci},
        {"displayPort", TransportType::displayPort},
        {"hdmi", TransportType::hdmi},
        {"avb", TransportType::avb},
        {"aggregate", TransportType::aggregate},
        {"autoAggregate", TransportType::autoAggregate},
        {"virtualDevice", TransportType::virtualDevice},
        {"continuityWired", TransportType::continuityWired},
        {"continuityWireless", TransportType::continuityWireless},
    };
    auto it = kNames.find(name);
    if (it == kNames.end()) {
        fail(where + ": unknown transport \"" + name + "\"");
    }
    return it->second;
}

// Takes no location, unlike the other parsers, because "microphone" is read only at the top level.
MicrophoneAuthorization parseMicrophone(const std::string& name)
{
    if (name == "notDetermined") return MicrophoneAuthorization::notDetermined;
    if (name == "restricted") return MicrophoneAuthorization::restricted;
    if (name == "denied") return MicrophoneAuthorization::denied;
    if (name == "authorized") return MicrophoneAuthorization::authorized;
    fail("unknown \"microphone\" state \"" + name + "\"");
}

// Each number is the channel count of one stream, so [2, 8] means two streams with ten channels
// together. Without the key the list is empty, and the device has no streams in that direction.
std::vector<std::uint32_t> parseStreams(const json& object, const char* key, const std::string& where)
{
    auto streams = field<std::vector<std::uint32_t>>(object, key, {}, where);
    if (streams.size() > kMostStreams) {
        fail(where + ": \"" + key + "\" may hold at most " + std::to_string(kMostStreams) + " streams");
    }
    for (std::uint32_t channels : streams) {
        if (channels == 0 || channels > kMostStreamChannels) {
            fail(where + ": \"" + key + "\" channel counts must lie between 1 and " + std::to_string(kMostStreamChannels));
        }
    }
    return streams;
}

// `fallback` is used when the key is absent, and it passes through the same checks as a list from
// the file.
std::vector<std::uint32_t> parseChannelMap(const json& object, std::vector<std::uint32_t> fallback,
                                           const std::string& where)
{
    auto channels = field<std::vector<std::uint32_t>>(object, "channels", std::move(fallback), where);
    if (channels.size() > kMostStreamChannels) {
        fail(where + ": \"channels\" may name at most " + std::to_string(kMostStreamChannels) + " channels");
    }
    for (std::uint32_t channel : channels) {
        // Channel numbers count from 0, so 4095 is the highest accepted. The bound is the general
        // one; the channel count of a particular device is not consulted.
        if (channel >= kMostDeviceChannels) {
            fail(where + ": \"channels\" must name device channels below " + std::to_string(kMostDeviceChannels));
        }
    }
    return channels;
}

// Only "name" and "uid" are required. An absent rate or buffer size keeps the default that
// DeviceSpec carries, while most other fields take the fallback written at their line.
DeviceSpec parseDevice(const json& object, const std::string& where)
{
    DeviceSpec spec;
    spec.name = field<std::string>(object, "name", "", where);
    spec.uid = field<std::string>(object, "uid", "", where);
    // A key present with an empty string is refused just like a missing one.
    if (spec.name.empty() || spec.uid.empty()) {
        fail(where + ": a device needs \"name\" and \"uid\"");
    }
    spec.outputStreams = parseStreams(object, "output", where);
    spec.inputStreams = parseStreams(object, "input", where);
    spec.sampleRate = field<double>(object, "rate", spec.sampleRate, where);
    // Both ends are accepted; the negated form would also refuse a NaN.
    if (!(spec.sampleRate >= 8000.0 && spec.sampleRate <= 384000.0)) {
        fail(where + ": \"rate\" must lie between 8000 and 384000");
    }
    spec.bufferFrames = fieldWithin<std::uint32_t>(object, "bufferFrames", spec.bufferFrames, 1, kMostBufferFrames, where);
    spec.latencyFrames = field<std::uint32_t>(object, "latency", 0, where);
    spec.safetyOffsetFrames = field<std::uint32_t>(object, "safetyOffset", 0, where);
    spec.streamLatencyFrames = field<std::uint32_t>(object, "streamLatency", 0, where);
    spec.transport = parseTransport(field<std::string>(object, "transport", "builtIn", where), where);
    // A null "hidden" is treated like an absent one and leaves the spec's own default in place.
    if (object.contains("hidden") && !object["hidden"].is_null()) {
        spec.hidden = field<std::uint32_t>(object, "hidden", 0, where);
    }
    spec.aggregate = field<bool>(object, "aggregate", false, where);
    const auto pair = field<std::vector<std::uint32_t>>(object, "preferredStereo", {1, 2}, where);
    // The list must have exactly two entries; without the key the pair is channels 1 and 2.
    if (pair.size() != 2) {
        fail(where + ": \"preferredStereo\" must hold two channel numbers");
    }
    spec.preferredStereo = StereoPair{pair[0], pair[1]};
    // -1 is both the default and the lowest value accepted.
    spec.hogPid = fieldWithin<std::int32_t>(object, "hogPid", -1, -1, kMostPid, where);
    spec.rateSettable = field<bool>(object, "rateSettable", false, where);
    if (object.contains("inputSignal")) {
        spec.inputSignal = parseSignal(object["inputSignal"], where + ".inputSignal");
    }
    return spec;
}

} // namespace

std::unique_ptr<SimWorld> loadScenarioText(const std::string& text)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) { // a syntax error, or a number too large for any type
        // Parser errors are routed through fail(), so callers meet the same kind of failure for
        // bad syntax as for bad values.
        fail(std::string("not valid JSON: ") + e.what());
    }
    if (!root.is_object()) {
        fail("the top level must be an object");
    }
    // The options must be complete before the SimWorld is made, since its constructor takes them;
    // the remaining settings go through setters on the finished object.
    SimWorld::Options options;
    const json self = scenario::objectField(root, "self", "top level");
    options.selfPid = fieldWithin<std::int32_t>(self, "pid", 0, 0, kMostPid, "self");
    options.selfBundleId = field<std::string>(self, "bundleId", options.selfBundleId, "self");
    const json caps = scenario::objectField(root, "tapCapabilities", "top level");
    // The three capabilities default to true, so a scenario names only those it wants to take
    // away.
    options.tapCapabilities.deviceStreamExcluding = field<bool>(caps, "deviceStreamExcluding", true, "tapCapabilities");
    options.tapCapabilities.deviceStreamOfProcesses = field<bool>(caps, "deviceStreamOfProcesses", true, "tapCapabilities");
    options.tapCapabilities.muteBehaviour = field<bool>(caps, "muteBehaviour", true, "tapCapabilities");
    auto world = std::make_unique<SimWorld>(options);
    world->setCaptureAllowed(field<bool>(root, "captureAllowed", true, "top level"));
    world->setMicrophoneAuthorization(parseMicrophone(field<std::string>(root, "microphone", "authorized", "top level")));
    // There are three cases: a boolean sets that answer, an absent key sets true, and an explicit
    // null calls no setter, so the world keeps the state it was constructed with.
    if (root.contains("microphoneAnswer") && !root["microphoneAnswer"].is_null()) {
        world->setMicrophoneRequestAnswer(field<bool>(root, "microphoneAnswer", true, "top level"));
    } else if (!root.contains("microphoneAnswer")) {
        world->setMicrophoneRequestAnswer(true);
    }

    // Serves two purposes: refusing a uid that occurs twice, and resolving the uids that processes
    // list.
    std::map<std::string, ObjectId> byUid;
    const json devices = scenario::listField(root, "devices", "top level");
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string where = "devices[" + std::to_string(i) + "]";
        const json& object = devices[i];
        if (!object.is_object()) {
            fail(where + ": must be an object");
        }
        DeviceSpec spec = parseDevice(object, where);
        // Copied because the spec is moved into addDevice() while the uid is still needed as the
        // map key.
        const std::string uid = spec.uid;
        if (byUid.contains(uid)) {
            fail(where + ": the uid \"" + uid + "\" is used twice");
        }
        const ObjectId id = world->addDevice(std::move(spec));
        byUid[uid] = id;
        // If several devices are marked as default, the setter runs for each in file order, the
        // last marked one coming last.
        if (field<bool>(object, "defaultOutput", false, where)) {
            world->setDefaultOutput(id);
        }
        if (field<bool>(object, "defaultInput", false, where)) {
            world->setDefaultInput(id);
        }
    }

    const json processes = scenario::listField(root, "processes", "top level");
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const std::string where = "processes[" + std::to_string(i) + "]";
        const json& object = processes[i];
        if (!object.is_object() || !object.contains("pid")) {
            fail(where + ": a process needs a \"pid\"");
        }
        ProcessSpec spec;
        // A process's own pid must be at least 1, while its parent may be 0 and defaults to 1.
        spec.pid = fieldWithin<std::int32_t>(object, "pid", 0, 1, kMostPid, where);
        spec.parentPid = fieldWithin<std::int32_t>(object, "parent", 1, 0, kMostPid, where);
        spec.bundleId = field<std::string>(object, "bundleId", "", where);
        spec.name = field<std::string>(object, "name", "", where);
        spec.playing = field<bool>(object, "playing", false, where);
        spec.recording = field<bool>(object, "recording", false, where);
        // All devices are already in the map here, so the order of the "devices" and "processes"
        // keys in the file does not matter. The order of the uids is kept.
        for (const std::string& uid : field<std::vector<std::string>>(object, "devices", {}, where)) {
            auto it = byUid.find(uid);
            if (it == byUid.end()) {
                fail(where + ": no device has the uid \"" + uid + "\"");
            }
            spec.outputDevices.push_back(it->second);
        }
        // Passing the spec's own channels as the fallback keeps the ProcessSpec default when the
        // key is absent.
        spec.channels = parseChannelMap(object, spec.channels, where);
        if (object.contains("signal")) {
            spec.signal = parseSignal(object["signal"], where + ".signal");
        }
        world->addProcess(std::move(spec));
    }

    // The clock comes last, so that devices and processes are in place before it starts. With
    // "driven" no clock is started here, and any other word is refused.
    const std::string clock = field<std::string>(root, "clock", "realtime", "top level");
    if (clock == "realtime") {
        world->startRealtimeClock();
    } else if (clock != "driven") {
        fail("\"clock\" must be \"realtime\" or \"driven\"");
    }
    return world;
}

// Reads the whole file into memory and leaves the parsing to loadScenarioText(). An empty file
// opens without error and is then refused as invalid JSON.
std::unique_ptr<SimWorld> loadScenarioFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        fail("cannot read \"" + path + "\"");
    }
    std::stringstream text;
    text << in.rdbuf();
    return loadScenarioText(text.str());
}

} // namespace quavermint::hal::sim
