#pragma once

#include "platform/hal/pulse/AggregateIo.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::hal::pulse {

class PulseSoundServer;

// What one tap of an aggregate should hear right now, as one record stream: a whole monitor
// source, or one sink input through that sink's monitor (pa_stream_set_monitor_stream).
struct StreamWish {
    std::size_t tap = 0;                       // position in the aggregate
    std::string source;                        // the monitor source to record
    std::uint32_t sink = PA_INVALID_INDEX;     // the sink whose monitor that is
    std::uint32_t sinkInput = PA_INVALID_INDEX; // PA_INVALID_INDEX: the whole monitor
    std::uint32_t channels = 2;
    std::vector<std::uint8_t> channelMap; // pa_channel_position_t per channel; empty: the default
    double rate = 48000;
    friend bool operator==(const StreamWish&, const StreamWish&) = default;
};

// One record stream of an aggregate and the slot its data goes to. Lives on the pa main loop:
// made, changed and closed with the loop lock held; its pa callbacks run there too.
struct RecordStream {
    StreamWish wish;
    PulseSoundServer* server = nullptr; // told when the stream becomes ready or ends
    pa_stream* stream = nullptr;
    AggregateIo* io = nullptr;
    AggregateIo::Slot* slot = nullptr; // nullptr once the stream ended
    std::uint32_t frameBytes = 0;
    bool wantRunning = false; // uncorked once ready (the aggregate runs or starts its taps at once)
    bool corked = true;       // as connected or last corked
    bool ready = false;       // the server made it
    bool delivered = false;   // it delivered audio
    bool ended = false;       // failed or terminated: closed at the next reconcile
    bool awaitingRepair = false; // ended by the server: kept (so no reconcile makes it again) until the repair
};

} // namespace quavermint::hal::pulse
