#pragma once

#include "support/PrivateSessionBus.h"
#include "support/PrivateSoundServer.h"

#include <memory>
#include <string>
#include <vector>

namespace quavermint::test {

class ChildProcess;

// A private PipeWire for the tests, as a Linux desktop runs it: pipewire, its session manager
// (wireplumber) and its PulseAudio server (pipewire-pulse), with their own runtime folder (a fresh
// 0700 temporary folder), home, configuration and state, and a D-Bus session bus of their own; never
// the user's server, never a real sound card (the session manager watches no devices). Clients
// find it as they find a PulseAudio server (address(), clientEnvironment()), and its null sinks are
// made through that server, as a user would make them with pactl.
//
// Started by the constructor, which returns once the sinks are there and the default sink is the
// one asked for; stopped by the destructor. Every process dies with the test program (setpriv
// --pdeathsig), also when the program crashes.
//
//     test::PrivatePipeWireServer pipewire;
//     test::TonePlayer tone(pipewire, test::TonePlayer::Options::sine(440));
class PrivatePipeWireServer final : public PrivateSoundServer {
public:
    struct Options {
        std::vector<Sink> sinks;
        std::string defaultSink;
    };

    // One stereo 48 kHz null sink "out", the default: the set-up of a desktop with one output.
    static Options standard();
    static constexpr const char* kDefaultSink = "out";

    // Throws std::runtime_error (with the end of the logs) when it does not come up.
    explicit PrivatePipeWireServer(Options options = standard());
    ~PrivatePipeWireServer() override;

    const char* kind() const override { return "PipeWire"; }

private:
    void writeConfiguration() const;
    std::unique_ptr<ChildProcess> startProgram(const char* name) const;
    void waitForSocket(const std::filesystem::path& socket, const char* program) const;
    void waitUntilAnswering() const;
    void makeSinks() const;
    std::string logs() const;

    Options options_;
    PrivateSessionBus bus_;
    // In the order they start; stopped in the reverse order.
    std::vector<std::unique_ptr<ChildProcess>> programs_;
};

} // namespace quavermint::test
