#pragma once

// Publishes the device on the Linux sound server (PulseAudio, or PipeWire's PulseAudio server) as an
// input source: a pipe source (module-pipe-source) whose pipe the host writes, in a folder only this
// user can enter. Listeners are followed through the server's source events: the source runs while a
// program records it. Renaming goes through a command socket of the server's command-line protocol
// (module-cli-protocol-unix) that the publisher opens in the same folder; a server without that
// module keeps the name.
//
// A source of the same name left behind by an earlier host that did not end cleanly is removed first;
// the publisher's own modules are unloaded when it goes.
//
// Threads: publish, setDescription and discardPending on the control thread; write on the IO thread;
// the listener callback on the publisher's own server thread.
#include "driver/host/SourcePublisher.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quavermint::driverhost {

class PulseSourcePublisher final : public ISourcePublisher {
public:
    struct Settings {
        std::string sourceName = "quavermint_input";
        std::filesystem::path folder; // private; holds the pipe and the command socket
        std::uint32_t rate = 48000;
        std::uint32_t channels = 2;
        std::chrono::milliseconds timeout{5000}; // for each answer of the server
    };

    // Connects to the server (the default one, as every client of it finds it). Throws PublishError.
    explicit PulseSourcePublisher(Settings settings);
    ~PulseSourcePublisher() override;

    void publish(const std::string& description, ListenerCallback onListeners) override;
    bool setDescription(const std::string& description) override;
    void write(std::span<const float> frames) override;
    void discardPending() override;
    std::uint32_t rate() const override { return settings.rate; }
    std::uint32_t channels() const override { return settings.channels; }

    // False once the connection to the server is lost.
    bool connected() const;
    // Bytes of audio dropped because the source did not take them in time.
    std::uint64_t droppedBytes() const { return dropped.load(); }
    std::filesystem::path pipePath() const { return settings.folder / "input.fifo"; }
    std::filesystem::path commandSocketPath() const { return settings.folder / "server-commands.socket"; }

    struct Server; // the libpulse objects; defined with the implementation

private:
    void removeLeftovers();
    void openPipe();
    void loadCommandSocket();

    Settings settings;
    std::unique_ptr<Server> server;
    int pipeWriter = -1;   // IO thread writes
    int pipeDrainer = -1;  // control thread reads stale audio out
    std::vector<std::uint8_t> partialFrame; // IO thread: the rest of a frame a short write left over
    std::atomic<std::uint64_t> dropped{0};
    bool canRename = false;
};

} // namespace quavermint::driverhost
