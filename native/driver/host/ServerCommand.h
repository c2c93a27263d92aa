#pragma once

// One command line to the sound server's command-line protocol socket (module-cli-protocol-unix),
// the server's means to change a source's properties while programs record it.
//
// The command is sent, the sending side closed, and everything the server prints is read until it
// closes the connection: a command that succeeds prints nothing. Never send "exit": it ends the
// server itself. Blocks for at most `timeout`.
#include <chrono>
#include <optional>
#include <string>

namespace quavermint::driverhost {

// The server's answer (empty on success), or nothing when the socket could not be reached or did not
// answer in time.
std::optional<std::string> sendServerCommand(const std::string& socketPath, const std::string& line,
    std::chrono::milliseconds timeout);

} // namespace quavermint::driverhost
