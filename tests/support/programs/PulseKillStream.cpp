// Ends a recording stream of another client, as a user does in a mixer: the test stand-in for
// the kill command that pactl lost (pacmd has it, but PipeWire's server offers no pacmd).
//
//     PulseKillStream <source output index>
//
// Talks to the server PULSE_SERVER names. Exits 0 once the stream is gone from the server, 1
// otherwise. The server's confirmation alone is not enough: PipeWire's server confirms as soon as
// it has asked PipeWire to destroy the stream, on this client's own connection, and a client that
// leaves at once can take that request with it, so the stream lives on. This program stays until
// the server announces that the stream was removed.
#include <pulse/pulseaudio.h>

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr pa_usec_t kRemovalDeadline = 5 * PA_USEC_PER_SEC;

struct Run {
    pa_mainloop* loop = nullptr;
    std::uint32_t index = PA_INVALID_INDEX;
    bool confirmed = false; // the server accepted the kill
    int result = -1;        // -1 waiting, 0 gone, 1 refused or failed
    const char* why = nullptr;
};

void fail(Run& run, const char* why)
{
    if (run.result < 0) {
        run.result = 1;
        run.why = why;
    }
}

void onContextState(pa_context* context, void* userdata)
{
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        fail(*static_cast<Run*>(userdata), "the connection ended");
    }
}

void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* userdata)
{
    auto& run = *static_cast<Run*>(userdata);
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    const bool sourceOutput = (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT;
    if (removed && sourceOutput && index == run.index && run.result < 0) {
        run.result = 0;
    }
}

void onKilled(pa_context*, int success, void* userdata)
{
    auto& run = *static_cast<Run*>(userdata);
    run.confirmed = success != 0;
    if (!success) {
        fail(run, "the server refused");
    }
}

void onSubscribed(pa_context* context, int success, void* userdata)
{
    auto& run = *static_cast<Run*>(userdata);
    if (!success) {
        fail(run, "cannot watch the server's streams");
        return;
    }
    // Watching before asking, so that the removal cannot slip by unseen.
    pa_operation_unref(pa_context_kill_source_output(context, run.index, &onKilled, &run));
}

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto& run = *static_cast<Run*>(userdata);
    fail(run, run.confirmed ? "the server confirmed, but the stream is still there" : "no answer");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: PulseKillStream <source output index>\n");
        return 1;
    }
    char* end = nullptr;
    const unsigned long index = std::strtoul(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "PulseKillStream: '%s' is no index\n", argv[1]);
        return 1;
    }
    Run run;
    run.index = static_cast<std::uint32_t>(index);
    run.loop = pa_mainloop_new();
    pa_mainloop_api* api = pa_mainloop_get_api(run.loop);
    pa_context* context = pa_context_new(api, "PulseKillStream");
    pa_context_set_state_callback(context, &onContextState, &run);
    pa_context_set_subscribe_callback(context, &onEvent, &run);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "PulseKillStream: %s\n", pa_strerror(pa_context_errno(context)));
        return 1;
    }
    timeval deadline{};
    pa_timeval_add(pa_gettimeofday(&deadline), kRemovalDeadline);
    pa_time_event* timer = api->time_new(api, &deadline, &onDeadline, &run);
    bool asked = false;
    while (run.result < 0) {
        if (!asked && pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_operation_unref(
                pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, &onSubscribed, &run));
            asked = true;
        }
        if (pa_mainloop_iterate(run.loop, 1, nullptr) < 0) {
            fail(run, "the main loop failed");
        }
    }
    if (run.result != 0) {
        std::fprintf(stderr, "PulseKillStream: source output %lu: %s (%s)\n", index, run.why,
                     pa_strerror(pa_context_errno(context)));
    }
    api->time_free(timer);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(run.loop);
    return run.result == 0 ? 0 : 1;
}
