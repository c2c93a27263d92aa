#pragma once

#include "support/TempDir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::test {

// What the tests use of a private sound server, whichever server speaks the PulseAudio protocol
// there (PrivatePulseServer: PulseAudio itself; PrivatePipeWireServer: PipeWire's PulseAudio
// server): a runtime folder of its own, the address its clients connect to, and pactl against it.
// Programs of the tests (paplay, parec, the service) reach it through clientEnvironment().
class PrivateSoundServer {
public:
    // A null sink the server is started with.
    struct Sink {
        std::string name;
        std::string description;
        std::uint32_t channels = 2;
        std::uint32_t rate = 48000;
        std::string channelMap; // empty: the server's default for the channel count
    };

    virtual ~PrivateSoundServer() = default;
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // "PulseAudio" or "PipeWire": which server this is, for messages and test names.
    virtual const char* kind() const = 0;

    // "unix:<folder>/pulse/native": what PULSE_SERVER and PulseOptions::server take.
    const std::string& address() const { return address_; }
    // The server's runtime folder (0700); tests may keep their own files here.
    const std::filesystem::path& folder() const { return dir_.path(); }
    // PULSE_SERVER and friends, for child programs that must talk to this server.
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;

    // Runs pactl against this server and answers its standard output; throws when pactl fails.
    std::string pactl(const std::vector<std::string>& args) const;
    // The index of a recording stream (source output) of process `pid`, if it has one.
    std::optional<std::string> sourceOutputOf(pid_t pid) const;
    // Ends another client's recording stream, as a user does in a mixer; true once the stream is
    // gone from the server, false when the server refuses (no such stream: it may have ended
    // meanwhile) or the stream outlives the kill.
    bool killSourceOutput(const std::string& index) const;

protected:
    explicit PrivateSoundServer(const std::string& folderPrefix);

    // The installed program's path; throws std::runtime_error naming it when it is not installed.
    static std::string programPath(const char* name);
    // The end of a log file, for the message of a server that did not come up.
    static std::string tail(const std::filesystem::path& path);

private:
    TempDir dir_;
    std::string address_;
};

} // namespace quavermint::test
