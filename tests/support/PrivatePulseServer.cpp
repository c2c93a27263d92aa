/*
 * Runs a pulseaudio daemon as a child process on a start-up script generated from the options. The
 * constructor writes the script once, then start() spawns the daemon and polls until pactl gets an
 * answer. Script and folder outlive the daemon, so start() after kill() loads the same devices
 * again. The control methods share only daemon_ and act on it by sending signals.
 */
#include "support/PrivatePulseServer.h"

#include "support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quavermint::test {

namespace {
using namespace std::chrono_literals;

constexpr auto kStartDeadline = 20s; // only keeps a broken set-up from hanging
constexpr auto kPollInterval = 20ms;

// Escapes nothing, so the text must not contain a double quote itself.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
} // namespace

PrivatePulseServer::Options PrivatePulseServer::standard()
{
    Options options;
    options.sinks = {
        {kDefaultSink, "Quavermint Test Output", 2, 48000, ""},
        {kEightChannelSink, "Quavermint Test 7.1", 8, 48000,
         "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right"},
        {kFeedSink, "Quavermint Test Feed", 2, 48000, ""},
    };
    // An empty master gives a null source; "qm_feed.monitor" is the monitor source that PulseAudio
    // makes along with the sink qm_feed, and writeScript() turns it into a remap source.
    options.sources = {
        {kNullSource, "Quavermint Test Microphone", 1, 48000, ""},
        {kLoopSource, "Quavermint Test Loop", 2, 48000, std::string(kFeedSink) + ".monitor"},
    };
    options.defaultSink = kDefaultSink;
    options.defaultSource = kNullSource;
    return options;
}

PrivatePulseServer& PrivatePulseServer::shared()
{
    // The static is initialised once even when several threads call first, and a constructor that
    // throws leaves it uninitialised, so the next call tries again. PULSE_SERVER is set only after
    // the server has answered.
    static std::unique_ptr<PrivatePulseServer> server = [] {
        auto made = std::make_unique<PrivatePulseServer>(standard());
        ::setenv("PULSE_SERVER", made->address().c_str(), 1);
        return made;
    }();
    return *server;
}

PrivatePulseServer::PrivatePulseServer(Options options)
    : PrivateSoundServer("qm-pulse"), options_(std::move(options))
{
    writeScript();
    start();
}

PrivatePulseServer::~PrivatePulseServer()
{
    if (daemon_ && daemon_->running()) {
        // A paused server would leave SIGTERM pending for as long as it is stopped, so it is
        // continued first. SIGKILL follows only when five seconds were not enough for an orderly
        // exit.
        daemon_->signal(SIGCONT);
        daemon_->signal(SIGTERM);
        if (!daemon_->waitExit(5s)) {
            daemon_->signal(SIGKILL);
            daemon_->waitExit(5s);
        }
    }
}

void PrivatePulseServer::writeScript() const
{
    std::ofstream script(folder() / "default.pa");
    // Sinks come before sources because a remap source needs its master to exist when it is
    // loaded: qm_loop names the monitor of qm_feed.
    for (const Sink& sink : options_.sinks) {
        script << "load-module module-null-sink sink_name=" << sink.name << " rate=" << sink.rate
               << " channels=" << sink.channels;
        if (!sink.channelMap.empty()) {
            script << " channel_map=" << sink.channelMap;
        }
        // The outer single quotes hold the property list together, the inner double quotes a
        // description with spaces: 'device.description="Quavermint Test 7.1"'.
        script << " sink_properties='device.description=" << quoted(sink.description) << "'\n";
    }
    for (const Source& source : options_.sources) {
        if (source.master.empty()) {
            script << "load-module module-null-source source_name=" << source.name << " rate=" << source.rate
                   << " channels=" << source.channels << " description=" << quoted(source.description) << "\n";
        } else {
            // The source's rate is not written here; it counts for null sources only.
            script << "load-module module-remap-source source_name=" << source.name << " master=" << source.master
                   << " channels=" << source.channels << " source_properties='device.description="
                   << quoted(source.description) << "'\n";
        }
    }
    // Anonymous access is safe here: the socket lives in our own 0700 folder.
    script << "load-module module-native-protocol-unix auth-anonymous=1\n";
    // The defaults follow the modules that create the devices they name. An empty name writes no
    // line and leaves the choice to the server.
    if (!options_.defaultSink.empty()) {
        script << "set-default-sink " << options_.defaultSink << "\n";
    }
    if (!options_.defaultSource.empty()) {
        script << "set-default-source " << options_.defaultSource << "\n";
    }
}

pid_t PrivatePulseServer::pid() const { return daemon_ ? daemon_->pid() : -1; }

bool PrivatePulseServer::running() const { return daemon_ && daemon_->running(); }

void PrivatePulseServer::start()
{
    const std::string runtime = folder().string();
    ChildProcess::Options spawn;
    // setpriv replaces itself with pulseaudio, and --daemonize=no keeps that process from forking
    // away, so the signals sent through daemon_ reach the server itself. -n skips the installed
    // default script, leaving only the one given with -F, and the idle time of -1 keeps the server
    // up without clients.
    spawn.args = {programPath("setpriv"), "--pdeathsig", "KILL", "--", programPath("pulseaudio"), "-n",
                  "--daemonize=no", "--exit-idle-time=-1", "--realtime=yes", "--high-priority=yes",
                  "--use-pid-file=no", "-F", (folder() / "default.pa").string(),
                  "--log-target=file:" + (folder() / "server.log").string()};
    // PULSE_RUNTIME_PATH must stay the "pulse" folder that address() points into, since the server
    // creates its "native" socket there.
    spawn.env = {{"XDG_RUNTIME_DIR", runtime}, {"PULSE_RUNTIME_PATH", runtime + "/pulse"}, {"HOME", runtime}};
    spawn.unsetEnv = {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"};
    daemon_ = std::make_unique<ChildProcess>(spawn);
    waitUntilAnswering();
}

void PrivatePulseServer::waitUntilAnswering()
{
    // Start-up takes a few hundred milliseconds; ask until it answers.
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < end) {
        // Checked on each round so that a daemon that fails at once is reported with its log at
        // once, not after the full deadline.
        if (!daemon_->running()) {
            throw std::runtime_error("PrivatePulseServer: pulseaudio ended at start-up:\n"
                                     + tail(folder() / "server.log"));
        }
        // The file alone proves nothing, as a killed server leaves its socket behind; only a
        // successful pactl call ends the wait. A failed one counts as "not yet" and is tried
        // again.
        if (std::filesystem::exists(folder() / "pulse" / "native")) {
            try {
                pactl({"info"});
                return;
            } catch (const std::runtime_error&) {
            }
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    throw std::runtime_error("PrivatePulseServer: pulseaudio did not answer:\n" + tail(folder() / "server.log"));
}

void PrivatePulseServer::kill()
{
    if (daemon_ && daemon_->running()) {
        // SIGKILL also ends a server stopped by pause(), so no resume() is needed before.
        daemon_->signal(SIGKILL);
        daemon_->waitExit(10s);
    }
}

void PrivatePulseServer::pause()
{
    if (daemon_) {
        daemon_->signal(SIGSTOP);
    }
}

void PrivatePulseServer::resume()
{
    if (daemon_) {
        daemon_->signal(SIGCONT);
    }
}

} // namespace quavermint::test
