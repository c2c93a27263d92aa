// The tone player of the tests: a libpulse client that plays a sine until it is told to quit, and
// corks or uncorks its stream on command, so that tests can stage what paplay cannot.
//
//     PulseTonePlayer [--frequency 440] [--amplitude 0.5] [--channels 2] [--rate 48000] [--device <sink>]
//                     [--channel-map <positions>] [--app-id <application.id>]
//
// Talks to the server PULSE_SERVER names. Prints "ready <sink input index>" once its stream
// plays; reads "cork", "uncork" and "quit" lines from its standard input and answers "corked" /
// "uncorked" once the server confirmed. Ends at "quit", at the end of its input or on SIGTERM.
#include <pulse/pulseaudio.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#if QUAVERMINT_TSAN
// libpulse is not built with ThreadSanitizer, so the accesses inside it look unordered to it (its
// atomics are invisible). Races are looked for in instrumented code only; the locks libpulse takes
// through pthreads still order our own accesses.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

// Shared between the main thread and the loop thread. main fills in the options before the loop
// starts; after that only onWrite changes phase and buffer.
struct Player {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    double frequency = 440.0;
    double amplitude = 0.5;
    unsigned channels = 2;
    unsigned rate = 48000;
    // Angle of the next sample in radians, carried from one write to the next so that the sine has
    // no jump between blocks.
    double phase = 0.0;
    std::vector<float> buffer;
};

// Runs on the loop thread and only wakes main, which reads the state again itself; the same holds
// for onStreamState.
void onContextState(pa_context*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<Player*>(userdata)->loop, 0);
}

void onStreamState(pa_stream*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<Player*>(userdata)->loop, 0);
}

// Runs on the loop thread whenever the server wants more data, and fills the whole request in one
// go. At 2 channels a frame takes 8 bytes, so a request of 19200 bytes becomes 2400 frames.
void onWrite(pa_stream* stream, std::size_t bytes, void* userdata)
{
    auto& player = *static_cast<Player*>(userdata);
    const std::size_t frames = bytes / (sizeof(float) * player.channels);
    player.buffer.resize(frames * player.channels);
    // At 440 Hz and a rate of 48000 this is about 0.0576 radians a frame, so one period takes
    // about 109 frames.
    const double step = 2.0 * std::numbers::pi * player.frequency / player.rate;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(player.amplitude * std::sin(player.phase));
        // Wrapping at a full turn leaves the sine unchanged and keeps the angle small, so
        // precision does not fade in a long run.
        player.phase = std::fmod(player.phase + step, 2.0 * std::numbers::pi);
        for (unsigned c = 0; c < player.channels; ++c) {
            player.buffer[i * player.channels + c] = value;
        }
    }
    // With no free callback libpulse copies the samples, so the buffer can be filled again at the
    // next request.
    pa_stream_write(stream, player.buffer.data(), frames * player.channels * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
}

struct Answer {
    pa_threaded_mainloop* loop = nullptr;
    int result = 0; // 1 confirmed, -1 refused
};

// Stores the outcome before it signals, so main finds a result other than 0 when it wakes.
void onSuccess(pa_stream*, int success, void* userdata)
{
    auto& answer = *static_cast<Answer*>(userdata);
    answer.result = success ? 1 : -1;
    pa_threaded_mainloop_signal(answer.loop, 0);
}

int fail(const char* what)
{
    std::fprintf(stderr, "PulseTonePlayer: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Player player;
    std::string device;
    std::string channelMap;
    std::string appId;
    // Options come in pairs of key and value; a last key without a value is not read.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--frequency") {
            player.frequency = std::atof(value.c_str());
        } else if (key == "--amplitude") {
            player.amplitude = std::atof(value.c_str());
        } else if (key == "--channels") {
            player.channels = static_cast<unsigned>(std::atoi(value.c_str()));
        } else if (key == "--rate") {
            player.rate = static_cast<unsigned>(std::atoi(value.c_str()));
        } else if (key == "--device") {
            device = value;
        } else if (key == "--channel-map") {
            channelMap = value;
        } else if (key == "--app-id") {
            appId = value;
        } else {
            return fail("unknown option");
        }
    }

    player.loop = pa_threaded_mainloop_new();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "PulseTonePlayer");
    if (!appId.empty()) {
        pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, appId.c_str());
    }
    player.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(player.loop), "PulseTonePlayer",
                                                  properties);
    // The context keeps its own copy of the properties.
    pa_proplist_free(properties);
    pa_context_set_state_callback(player.context, &onContextState, &player);
    // Taken before the loop starts, so callbacks can run only while main waits, and no state
    // change slips in between a check and the wait.
    pa_threaded_mainloop_lock(player.loop);
    pa_threaded_mainloop_start(player.loop);
    if (pa_context_connect(player.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail("cannot connect");
    }
    while (pa_context_get_state(player.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(player.context))) {
            return fail("connection failed");
        }
        // Releases the lock while it sleeps and holds it again on return. A wake-up may announce
        // an intermediate state, hence the loop.
        pa_threaded_mainloop_wait(player.loop);
    }

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, player.rate, static_cast<std::uint8_t>(player.channels)};
    pa_channel_map map;
    if (channelMap.empty()) {
        pa_channel_map_init_extend(&map, player.channels, PA_CHANNEL_MAP_DEFAULT);
    } else if (pa_channel_map_parse(&map, channelMap.c_str()) == nullptr || map.channels != player.channels) {
        return fail("bad channel map");
    }
    player.stream = pa_stream_new(player.context, "tone", &spec, &map);
    pa_stream_set_state_callback(player.stream, &onStreamState, &player);
    pa_stream_set_write_callback(player.stream, &onWrite, &player);
    pa_buffer_attr attributes{};
    // The value -1 leaves these sizes to the server's defaults.
    attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize = static_cast<std::uint32_t>(-1);
    // 50 ms of sound: 2400 frames, or 19200 bytes, at 48000 Hz with 2 channels.
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec));
    // A map given by the caller also turns off up- and downmixing, so channels reach only the sink
    // positions of the same name.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY
                                                      | (channelMap.empty() ? 0 : PA_STREAM_NO_REMIX_CHANNELS));
    if (pa_stream_connect_playback(player.stream, device.empty() ? nullptr : device.c_str(), &attributes, flags,
                                   nullptr, nullptr)
        < 0) {
        return fail("cannot connect the stream");
    }
    while (pa_stream_get_state(player.stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(player.stream))) {
            return fail("stream failed");
        }
        pa_threaded_mainloop_wait(player.loop);
    }
    std::printf("ready %u\n", pa_stream_get_index(player.stream));
    // Standard output is buffered in full when it is a pipe, so a waiting test would not see the
    // line without this.
    std::fflush(stdout);
    // The loop thread needs the lock to serve onWrite while main blocks on its input.
    pa_threaded_mainloop_unlock(player.loop);

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line != "cork" && line != "uncork") {
            continue;
        }
        // Lives on the stack, so the loop below must not end while onSuccess can still be called.
        Answer answer{player.loop, 0};
        pa_threaded_mainloop_lock(player.loop);
        pa_operation* op = pa_stream_cork(player.stream, line == "cork" ? 1 : 0, &onSuccess, &answer);
        // A lost connection cancels the operation without calling onSuccess; the result then stays
        // 0 and "failed" is printed.
        while (op != nullptr && answer.result == 0 && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(player.loop);
        }
        if (op != nullptr) {
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(player.loop);
        const int result = answer.result;
        std::printf("%s\n", result == 1 ? (line == "cork" ? "corked" : "uncorked") : "failed");
        std::fflush(stdout);
    }

    pa_threaded_mainloop_lock(player.loop);
    pa_stream_disconnect(player.stream);
    pa_stream_unref(player.stream);
    pa_context_disconnect(player.context);
    pa_context_unref(player.context);
    pa_threaded_mainloop_unlock(player.loop);
    // Stopping joins the loop thread, which may need the lock to finish, so the lock is released
    // first.
    pa_threaded_mainloop_stop(player.loop);
    pa_threaded_mainloop_free(player.loop);
    return 0;
}
