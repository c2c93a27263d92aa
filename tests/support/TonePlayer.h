#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quavermint::test {

class ChildProcess;
class PrivateSoundServer;

// A real client program that plays a sine on a private PulseAudio server until it is told to quit
// (or the test ends): paplay with a WAV file made by sox, or, when the test must cork the stream
// or set the client's "application.id", the libpulse tone player of the tests
// (programs/PulseTonePlayer.cpp). The constructor returns once the program runs; the server may
// need a moment more to announce its stream.
class TonePlayer final {
public:
    struct Options {
        double frequency = 440.0;
        double amplitude = 0.5;
        std::string device;          // sink name; empty: the default sink
        std::uint32_t channels = 2;
        std::uint32_t rate = 48000; // the stream's rate (the server converts to its sink's)
        // With a map, only those positions carry the tone (no up-mixing onto the others), e.g.
        // "rear-left,rear-right" on an 8-channel sink.
        std::string channelMap;
        // The libpulse player: setCorked() works, and it plays for as long as the test runs
        // (paplay's file lasts a minute).
        bool corkable = false;
        std::string applicationId;   // the libpulse player, with this "application.id"

        // TonePlayer::Options::sine(1000).on("qm_8ch").at("rear-left,rear-right")
        static Options sine(double hz, double level = 0.5)
        {
            Options options;
            options.frequency = hz;
            options.amplitude = level;
            return options;
        }
        Options& on(std::string sink)
        {
            device = std::move(sink);
            return *this;
        }
        Options& at(std::string positions)
        {
            channelMap = std::move(positions);
            return *this;
        }
        // paplay's buffer in ms; 0: its default of about two seconds, which a null sink renders
        // ahead, so that a new monitor stream of it hears the sink only that much later.
        std::uint32_t latencyMs = 0;
        Options& withLatency(std::uint32_t ms)
        {
            latencyMs = ms;
            return *this;
        }
        Options& atRate(std::uint32_t hz)
        {
            rate = hz;
            return *this;
        }
        Options& corkableStream()
        {
            corkable = true;
            return *this;
        }
        Options& withApplicationId(std::string id)
        {
            applicationId = std::move(id);
            return *this;
        }
    };

    TonePlayer(const PrivateSoundServer& server, Options options); // throws when it cannot start
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    pid_t pid() const;
    // The libpulse player only: corks or uncorks its stream; returns once the server confirmed.
    // Throws when the player is no corkable one or does not confirm.
    void setCorked(bool corked);
    // Ends the program and waits until it is gone.
    void quit();

private:
    std::unique_ptr<ChildProcess> child_;
    bool corkable_ = false;
};

} // namespace quavermint::test
