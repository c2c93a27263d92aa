/*
 * Runs a private PipeWire sound system in a folder of its own: the daemon, its session manager and
 * the PulseAudio front end. The constructor writes the configuration, starts the programs in the
 * order they depend on each other and creates the null sinks through pactl, returning only when
 * the sinks are listed and the wanted default is set. Waiting is done by polling against a
 * deadline, and a failed wait throws with the end of the programs' logs. The folder ties the steps
 * together, as sockets, settings and logs are all found by their paths in it.
 */
#include "support/PrivatePipeWireServer.h"

#include "support/ChildProcess.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quavermint::test {

namespace {
using namespace std::chrono_literals;

constexpr auto kStartDeadline = 30s; // only keeps a broken set-up from hanging
constexpr auto kPollInterval = 20ms;

// Drops the newline that ends pactl's output; text without one is returned whole, since find()
// then gives npos.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
} // namespace

PrivatePipeWireServer::Options PrivatePipeWireServer::standard()
{
    Options options;
    options.sinks = {{kDefaultSink, "Quavermint Test Output", 2, 48000, ""}};
    options.defaultSink = kDefaultSink;
    return options;
}

// The order matters: the session manager finds its settings at start-up, and both it and
// pipewire-pulse are clients that need the daemon's socket.
PrivatePipeWireServer::PrivatePipeWireServer(Options options)
    : PrivateSoundServer("qm-pipewire"), options_(std::move(options))
{
    // A start that throws leaves nothing behind: each started program is killed with its ChildProcess.
    writeConfiguration();
    programs_.push_back(startProgram("pipewire"));
    waitForSocket(folder() / "pipewire-0", "pipewire");
    programs_.push_back(startProgram("wireplumber"));
    programs_.push_back(startProgram("pipewire-pulse"));
    waitUntilAnswering();
    makeSinks();
}

// Stops the programs in reverse order, so the clients go before the daemon they are connected to.
// Each gets five seconds to end on SIGTERM before SIGKILL.
PrivatePipeWireServer::~PrivatePipeWireServer()
{
    for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) {
        ChildProcess& program = **it;
        if (program.running()) {
            program.signal(SIGTERM);
            if (!program.waitExit(5s)) {
                program.signal(SIGKILL);
                program.waitExit(5s);
            }
        }
    }
    programs_.clear();
}

void PrivatePipeWireServer::writeConfiguration() const
{
    // The session manager of the tests watches no hardware: no sound card, camera or Bluetooth
    // device of the machine is ever opened, and nothing asks the system bus.
    const std::filesystem::path config = folder() / "home" / ".config" / "wireplumber";
    std::filesystem::create_directories(config / "main.lua.d");
    std::filesystem::create_directories(config / "bluetooth.lua.d");
    // The temporary streams close at the end of their statements, so the files are complete before
    // any program starts. Their folder must match the HOME and XDG_CONFIG_HOME that startProgram()
    // sets.
    std::ofstream(config / "main.lua.d" / "80-quavermint-tests.lua") << "alsa_monitor.enabled = false\n"
                                                                        "v4l2_monitor.enabled = false\n"
                                                                        "libcamera_monitor.enabled = false\n";
    std::ofstream(config / "bluetooth.lua.d" / "80-quavermint-tests.lua") << "bluez_monitor.enabled = false\n";
    std::filesystem::create_directories(folder() / "home" / ".local" / "state");
}

// setpriv has the kernel kill the program when its parent dies, so a crashed test leaves no server
// running. The log path here must be the one logs() reads.
std::unique_ptr<ChildProcess> PrivatePipeWireServer::startProgram(const char* name) const
{
    const std::string runtime = folder().string();
    const std::string home = (folder() / "home").string();
    ChildProcess::Options spawn;
    spawn.args = {programPath("setpriv"), "--pdeathsig", "KILL", "--", programPath(name)};
    spawn.env = {{"XDG_RUNTIME_DIR", runtime},
                 {"PIPEWIRE_RUNTIME_DIR", runtime},
                 {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
                 {"HOME", home},
                 {"XDG_CONFIG_HOME", home + "/.config"},
                 {"XDG_STATE_HOME", home + "/.local/state"},
                 {"XDG_DATA_HOME", home + "/.local/share"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                 {"PIPEWIRE_LOG", (folder() / (std::string(name) + ".log")).string()},
                 {"PIPEWIRE_LOG_SYSTEMD", "false"},
                 {"WIREPLUMBER_DEBUG", "2"}};
    // Inherited values of these could lead a program to the sound server or display of the user's
    // own session.
    spawn.unsetEnv = {"PULSE_SERVER", "PIPEWIRE_REMOTE", "DISPLAY", "WAYLAND_DISPLAY", "JACK_DEFAULT_SERVER"};
    return std::make_unique<ChildProcess>(spawn);
}

void PrivatePipeWireServer::waitForSocket(const std::filesystem::path& socket, const char* program) const
{
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(socket)) {
            return;
        }
        // Every program started so far is checked, not just the awaited one, so an early exit
        // fails at once instead of after 30 seconds.
        for (auto& started : programs_) {
            if (!started->running()) {
                throw std::runtime_error(std::string("PrivatePipeWireServer: a program ended at start-up:\n") + logs());
            }
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    throw std::runtime_error(std::string("PrivatePipeWireServer: ") + program + " made no socket:\n" + logs());
}

// A socket file can exist before its server replies, so a real request has to succeed as well.
void PrivatePipeWireServer::waitUntilAnswering() const
{
    waitForSocket(folder() / "pulse" / "native", "pipewire-pulse");
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < end) {
        try {
            // pactl throws while the server is not ready; the catch below turns that into another
            // round. The name shows that PipeWire is what answered.
            if (pactl({"info"}).find("PipeWire") != std::string::npos) {
                return;
            }
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    throw std::runtime_error("PrivatePipeWireServer: pipewire-pulse did not answer:\n" + logs());
}

void PrivatePipeWireServer::makeSinks() const
{
    for (const Sink& sink : options_.sinks) {
        std::vector<std::string> args = {"load-module", "module-null-sink", "sink_name=" + sink.name,
                                         "rate=" + std::to_string(sink.rate),
                                         "channels=" + std::to_string(sink.channels)};
        // Without a map the module picks its default layout for the channel count, as for the
        // stereo sink of standard().
        if (!sink.channelMap.empty()) {
            args.push_back("channel_map=" + sink.channelMap);
        }
        // The inner quotes keep a description with blanks together as one value when the module
        // parses its arguments.
        args.push_back("sink_properties=device.description=\"" + sink.description + "\"");
        pactl(args);
    }
    // The session manager takes a moment to announce each new sink, and the default is its
    // decision: until it has started, the server answers "not supported".
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < end) {
        try {
            const std::string sinks = pactl({"list", "short", "sinks"});
            bool all = true;
            for (const Sink& sink : options_.sinks) {
                // The short list separates its columns by tabs, so with both tabs "out" does not
                // match a sink called "out2".
                all = all && sinks.find("\t" + sink.name + "\t") != std::string::npos;
            }
            if (all && options_.defaultSink.empty()) {
                return;
            }
            if (all) {
                pactl({"set-default-sink", options_.defaultSink});
                // The request is read back because the session manager decides; until the answer
                // matches, the next round asks again.
                if (firstLine(pactl({"get-default-sink"})) == options_.defaultSink) {
                    return;
                }
            }
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    throw std::runtime_error("PrivatePipeWireServer: the sinks did not come up:\n" + logs());
}

std::string PrivatePipeWireServer::logs() const
{
    std::string text;
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"}) {
        text += std::string("--- ") + name + "\n" + tail(folder() / (std::string(name) + ".log")) + "\n";
    }
    return text;
}

} // namespace quavermint::test
