#pragma once

#include "support/PrivateSoundServer.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::test {

class ChildProcess;

// A private PulseAudio server for the tests: its own runtime folder (a fresh 0700 temporary
// folder), its own socket, null sinks and sources, no modules beyond the ones asked for, never
// the user's server. Started by the constructor (which returns once `pactl info` answers) and
// stopped by the destructor. The server dies with the test program (setpriv --pdeathsig), also
// when the program crashes.
//
// One per test program: shared() starts the standard server on first use, points PULSE_SERVER of
// the program at it (so libpulse of the code under test and every child find it) and stops it at
// exit. Tests that need a server of their own (killed, paused) make their own object.
//
//     auto& pulse = test::PrivatePulseServer::shared();
//     auto server = hal::pulse::openPulseSoundServer({.server = pulse.address()});
//     test::TonePlayer a(pulse, {.frequency = 440});
class PrivatePulseServer final : public PrivateSoundServer {
public:
    struct Source {
        std::string name;
        std::string description;
        std::uint32_t channels = 1;
        std::uint32_t rate = 48000;
        // Empty: a null source (silence). Otherwise a remap source over this source (a sink's
        // monitor), so that what is played into that sink is heard on a real input device.
        std::string master;
    };
    struct Options {
        std::vector<Sink> sinks;
        std::vector<Source> sources;
        std::string defaultSink;
        std::string defaultSource;
    };

    // The standard set-up, by name:
    //   "qm_null"  2 ch 48 kHz, the default sink;
    //   "qm_8ch"   8 ch 48 kHz, map front-left, front-right, rear-left, rear-right, front-center,
    //              lfe, side-left, side-right;
    //   "qm_feed"  2 ch 48 kHz, what plays here is heard on "qm_loop";
    //   "qm_mic"   1 ch 48 kHz null source (silence), the default source;
    //   "qm_loop"  2 ch 48 kHz input device over qm_feed's monitor.
    static Options standard();
    static constexpr const char* kDefaultSink = "qm_null";
    static constexpr const char* kEightChannelSink = "qm_8ch";
    static constexpr const char* kFeedSink = "qm_feed";
    static constexpr const char* kNullSource = "qm_mic";
    static constexpr const char* kLoopSource = "qm_loop";

    // The program's shared standard server (see the class comment). Throws when it cannot start.
    static PrivatePulseServer& shared();

    // Starts a server; throws std::runtime_error (with the end of its log) when it does not come up.
    explicit PrivatePulseServer(Options options = standard());
    ~PrivatePulseServer() override;

    const char* kind() const override { return "PulseAudio"; }
    pid_t pid() const;
    bool running() const;

    // A crash of the server: SIGKILL, then waits until it is gone.
    void kill();
    // Starts it again on the same socket and with the same set-up (after kill()).
    void start();
    // SIGSTOP / SIGCONT: a server that keeps its connections but answers nothing.
    void pause();
    void resume();

private:
    void writeScript() const;
    void waitUntilAnswering();

    Options options_;
    std::unique_ptr<ChildProcess> daemon_;
};

} // namespace quavermint::test
