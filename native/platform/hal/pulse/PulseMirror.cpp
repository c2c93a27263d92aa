/*
 * Turns PulseAudio's info structs into the mirror's plain records, and finds those records again
 * by name, id, stream id or uid. Two templates do the shared conversion, one for sinks and sources
 * and one for sink inputs and source outputs, since the paired structs use the same field names;
 * the functions after them add what differs. Null strings and missing properties become empty
 * strings, so readers need no null checks. The lookups take no lock and return pointers into the
 * mirror's maps, so a caller must hold the state mutex for as long as it uses a result.
 */
#include "platform/hal/pulse/PulseMirror.h"

#include "platform/hal/pulse/PulseTransportType.h"

#include <algorithm>
#include <charconv>

namespace quavermint::hal::pulse {

namespace {
// Used when the server reports no configured latency: what an IO cycle commonly holds.
constexpr std::uint32_t kDefaultBufferFrames = 1024;

std::string property(const pa_proplist* list, const char* key)
{
    const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
    return value != nullptr ? value : "";
}

// Walks the list with the library's iterator, which keeps its place in state and must start from
// null. A null list gives a null key at once, so the result is an empty map.
std::map<std::string, std::string> properties(const pa_proplist* list)
{
    std::map<std::string, std::string> result;
    void* state = nullptr;
    while (const char* key = list != nullptr ? pa_proplist_iterate(list, &state) : nullptr) {
        result.emplace(key, property(list, key));
    }
    return result;
}

// Accepts the text only if all of it is one positive number that fits: "1234" gives 1234, while
// "12a", "-5", an empty text and an overflowing one give 0, which stands for no pid.
std::int32_t pidOf(const pa_proplist* list)
{
    const std::string text = property(list, PA_PROP_APPLICATION_PROCESS_ID);
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    return error == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

std::vector<std::uint8_t> positionsOf(const pa_channel_map& map)
{
    std::vector<std::uint8_t> positions;
    for (unsigned i = 0; i < map.channels; ++i) {
        positions.push_back(static_cast<std::uint8_t>(map.map[i]));
    }
    return positions;
}

template <typename Info>
DeviceRecord deviceFrom(const Info& info, bool output)
{
    DeviceRecord record;
    record.output = output;
    record.index = info.index;
    record.name = info.name != nullptr ? info.name : "";
    record.description = info.description != nullptr ? info.description : record.name;
    record.rate = info.sample_spec.rate;
    record.channels = info.sample_spec.channels;
    record.channelMap = positionsOf(info.channel_map);
    // Both latency conversions need record.rate, so it has to be filled in first.
    record.latencyFrames = framesOf(info.latency, record.rate);
    const std::uint32_t configured = framesOf(info.configured_latency, record.rate);
    // A zero here means no configured latency, or one shorter than a frame; readers then get the
    // default rather than a buffer of no frames.
    record.bufferFrames = configured != 0 ? configured : kDefaultBufferFrames;
    record.transport = transportTypeFromProperties(properties(info.proplist));
    return record;
}

template <typename Info>
ClientStream streamFrom(const Info& info, bool playback, std::uint32_t device)
{
    ClientStream stream;
    stream.index = info.index;
    stream.playback = playback;
    stream.pid = pidOf(info.proplist);
    stream.applicationId = property(info.proplist, PA_PROP_APPLICATION_ID);
    stream.portalAppId = property(info.proplist, "pipewire.access.portal.app_id");
    stream.binary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    stream.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
    stream.device = device;
    stream.corked = info.corked != 0;
    return stream;
}
} // namespace

// Rounds down: at 44100 Hz, 23220 usec is 1024.002 frames and gives 1024, while 23219 usec is
// 1023.96 and gives 1023.
std::uint32_t framesOf(pa_usec_t usec, double rate)
{
    return static_cast<std::uint32_t>(static_cast<double>(usec) * rate / 1e6);
}

DeviceRecord deviceFromSink(const pa_sink_info& info)
{
    DeviceRecord record = deviceFrom(info, true);
    record.monitorSource = info.monitor_source_name != nullptr ? info.monitor_source_name : "";
    // Idle and suspended sinks both count as not running; sources are treated the same way below.
    record.running = info.state == PA_SINK_RUNNING;
    return record;
}

std::optional<DeviceRecord> deviceFromSource(const pa_source_info& info)
{
    // A source that monitors no sink carries the invalid index here; any other value names the
    // sink it listens to.
    if (info.monitor_of_sink != PA_INVALID_INDEX) {
        return std::nullopt;
    }
    DeviceRecord record = deviceFrom(info, false);
    record.running = info.state == PA_SOURCE_RUNNING;
    return record;
}

ClientStream streamFromSinkInput(const pa_sink_input_info& info) { return streamFrom(info, true, info.sink); }

ClientStream streamFromSourceOutput(const pa_source_output_info& info)
{
    return streamFrom(info, false, info.source);
}

const DeviceRecord* PulseMirror::sinkByName(const std::string& name) const
{
    for (const auto& [index, sink] : sinks) {
        if (sink.name == name) {
            return &sink;
        }
    }
    return nullptr;
}

const DeviceRecord* PulseMirror::sourceByName(const std::string& name) const
{
    for (const auto& [index, source] : sources) {
        if (source.name == name) {
            return &source;
        }
    }
    return nullptr;
}

const DeviceRecord* PulseMirror::deviceById(ObjectId id) const
{
    for (const DeviceRecord* device : devices()) {
        if (device->id == id) {
            return device;
        }
    }
    return nullptr;
}

const DeviceRecord* PulseMirror::deviceByStream(ObjectId streamId) const
{
    for (const DeviceRecord* device : devices()) {
        if (device->streamId == streamId) {
            return device;
        }
    }
    return nullptr;
}

// Sinks are searched first, so a sink wins if a source has the same name.
const DeviceRecord* PulseMirror::deviceByUid(const std::string& uid) const
{
    const DeviceRecord* sink = sinkByName(uid);
    return sink != nullptr ? sink : sourceByName(uid);
}

const ProcessRecord* PulseMirror::processById(ObjectId id) const
{
    for (const auto& [pid, process] : processes) {
        if (process.id == id) {
            return &process;
        }
    }
    return nullptr;
}

std::vector<const DeviceRecord*> PulseMirror::devices() const
{
    std::vector<const DeviceRecord*> list;
    for (const auto& [index, sink] : sinks) {
        list.push_back(&sink);
    }
    for (const auto& [index, source] : sources) {
        list.push_back(&source);
    }
    return list;
}

// The map is ordered by pid, which says nothing about age, so the list is sorted by id: pid 900
// with id 5 comes before pid 200 with id 9.
std::vector<const ProcessRecord*> PulseMirror::processesInOrder() const
{
    std::vector<const ProcessRecord*> list;
    for (const auto& [pid, process] : processes) {
        list.push_back(&process);
    }
    std::sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    return list;
}

} // namespace quavermint::hal::pulse
