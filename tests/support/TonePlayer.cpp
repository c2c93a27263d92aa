/*
 * Runs a child program that plays a sine on the private server, and controls it until it ends.
 * Plain tones go to paplay with a WAV file rendered by sox and kept in the server's folder for
 * reuse. Corkable ones go to the tone player program, which talks in lines over its pipes: the
 * constructor waits for its "ready", then each setCorked() sends one command and reads one answer.
 * The destructor ends the child through quit().
 */
#include "support/TonePlayer.h"

#include "support/ChildProcess.h"
#include "support/PrivateSoundServer.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <utility>

#ifndef QM_PULSE_TONE_PLAYER
#error "QM_PULSE_TONE_PLAYER must name the test tone player program"
#endif

namespace quavermint::test {

namespace {
using namespace std::chrono_literals;

constexpr int kWavSeconds = 60; // longer than any test runs

// std::to_string writes six decimals, so 440 becomes "440.000000", then "440.", then "440", and
// 0.5 becomes "0.5". The decimal point stops the trimming, so the zeros of 100 stay. Values that
// round to zero at six decimals come out as "0".
std::string formatNumber(double value)
{
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// A WAV file of the tone in the server's folder, made once per set of parameters.
std::string toneFile(const PrivateSoundServer& server, const TonePlayer::Options& options)
{
    // The name holds each option that shapes the file, so a file found under it can be played as
    // it is. An option newly passed to sox must go into the name too.
    const std::string name = "tone-" + formatNumber(options.frequency) + "-" + formatNumber(options.amplitude) + "-"
        + std::to_string(options.channels) + "-" + std::to_string(options.rate) + ".wav";
    const std::filesystem::path path = server.folder() / name;
    if (std::filesystem::exists(path)) {
        return path.string();
    }
    static std::atomic<int> counter{0};
    // sox writes under a name of its own, and the rename puts the file in place only when it is
    // complete, so the exists() check above cannot meet a half-written one. The counter keeps
    // calls within one process apart.
    const std::filesystem::path partial = server.folder() / (name + ".part" + std::to_string(counter++) + ".wav");
    ChildProcess::Options spawn;
    spawn.args = {"/usr/bin/sox", "-n", "-r", std::to_string(options.rate), "-c", std::to_string(options.channels),
                  "-b", "16", partial.string(), "synth", std::to_string(kWavSeconds), "sine", formatNumber(options.frequency),
                  "vol", formatNumber(options.amplitude)};
    ChildProcess sox(spawn);
    const auto status = sox.waitExit(60s);
    if (!status || *status != 0) {
        throw std::runtime_error("TonePlayer: sox could not make " + name);
    }
    std::filesystem::rename(partial, path);
    return path.string();
}
} // namespace

TonePlayer::TonePlayer(const PrivateSoundServer& server, Options options)
    : corkable_(options.corkable || !options.applicationId.empty())
{
    ChildProcess::Options spawn;
    spawn.env = server.clientEnvironment();
    // The player dies with the test program, also when it crashes.
    spawn.args = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"};
    // An application id alone is enough to take this branch. latencyMs is used only in the other
    // one.
    if (corkable_) {
        spawn.args.insert(spawn.args.end(),
                          {QM_PULSE_TONE_PLAYER, "--frequency", formatNumber(options.frequency), "--amplitude",
                           formatNumber(options.amplitude), "--channels", std::to_string(options.channels), "--rate",
                           std::to_string(options.rate)});
        if (!options.device.empty()) {
            spawn.args.insert(spawn.args.end(), {"--device", options.device});
        }
        if (!options.channelMap.empty()) {
            spawn.args.insert(spawn.args.end(), {"--channel-map", options.channelMap});
        }
        if (!options.applicationId.empty()) {
            spawn.args.insert(spawn.args.end(), {"--app-id", options.applicationId});
        }
        spawn.pipeStdin = true;
        spawn.pipeStdout = true;
    } else {
        spawn.args.insert(spawn.args.end(), {"/usr/bin/paplay", "--server=" + server.address()});
        if (!options.device.empty()) {
            spawn.args.push_back("--device=" + options.device);
        }
        if (!options.channelMap.empty()) {
            spawn.args.insert(spawn.args.end(), {"--channel-map=" + options.channelMap, "--no-remix"});
        }
        if (options.latencyMs > 0) {
            spawn.args.push_back("--latency-msec=" + std::to_string(options.latencyMs));
        }
        spawn.args.push_back(toneFile(server, options));
    }
    child_ = std::make_unique<ChildProcess>(spawn);
    if (corkable_) {
        // Only the start of the line is compared, so more text may follow "ready". A throw here
        // comes before the object is complete: ~TonePlayer does not run, and the child is left to
        // the destructor of child_.
        const auto line = child_->readLine(30s);
        if (!line || line->rfind("ready", 0) != 0) {
            throw std::runtime_error("TonePlayer: the tone player did not get its stream ready");
        }
    }
}

TonePlayer::~TonePlayer() { quit(); }

// setpriv executes the player in its own place, so the child's process id is also the player's.
pid_t TonePlayer::pid() const { return child_->pid(); }

void TonePlayer::setCorked(bool corked)
{
    if (!corkable_) {
        throw std::runtime_error("TonePlayer: paplay cannot be corked");
    }
    const std::string command = corked ? "cork" : "uncork";
    const std::string answer = corked ? "corked" : "uncorked";
    // The answer is read only after the command was written. No line within 30 seconds compares
    // unequal to the expected word, so it throws just as a wrong answer does.
    if (!child_->writeLine(command) || child_->readLine(30s) != answer) {
        throw std::runtime_error("TonePlayer: the tone player did not confirm " + command);
    }
}

// May be called again, or after the program ended by itself: it then returns at once. A player
// that ignores SIGTERM for 10 seconds gets SIGKILL, which it cannot catch, so the two waits
// together take at most about 20 seconds.
void TonePlayer::quit()
{
    if (!child_ || !child_->running()) {
        return;
    }
    child_->signal(SIGTERM);
    if (!child_->waitExit(10s)) {
        child_->signal(SIGKILL);
        child_->waitExit(10s);
    }
}

} // namespace quavermint::test
