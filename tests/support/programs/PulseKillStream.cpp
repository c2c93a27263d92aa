// Ends a recording stream of another client, as a user does in a mixer: the test stand-in for
// the kill command that pactl lost (pacmd has it, but PipeWire's server offers no pacmd).
//
//     PulseKillStream <source output index>
//
// Talks to the server PULSE_SERVER names. Exits 0 once the server confirmed, 1 otherwise.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Run {
    pa_mainloop* loop = nullptr;
    int result = -1; // -1 waiting, 0 killed, 1 refused or failed
};

void onContextState(pa_context* context, void* userdata)
{
    auto& run = *static_cast<Run*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && run.result < 0) {
        run.result = 1; // gone before the answer
    }
}

void onKilled(pa_context*, int success, void* userdata)
{
    static_cast<Run*>(userdata)->result = success ? 0 : 1;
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
    run.loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(run.loop), "PulseKillStream");
    pa_context_set_state_callback(context, &onContextState, &run);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "PulseKillStream: %s\n", pa_strerror(pa_context_errno(context)));
        return 1;
    }
    bool asked = false;
    while (run.result < 0) {
        if (!asked && pa_context_get_state(context) == PA_CONTEXT_READY) {
            pa_operation_unref(
                pa_context_kill_source_output(context, static_cast<std::uint32_t>(index), &onKilled, &run));
            asked = true;
        }
        if (pa_mainloop_iterate(run.loop, 1, nullptr) < 0) {
            break;
        }
    }
    if (run.result != 0) {
        std::fprintf(stderr, "PulseKillStream: %s\n", pa_strerror(pa_context_errno(context)));
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(run.loop);
    return run.result == 0 ? 0 : 1;
}
