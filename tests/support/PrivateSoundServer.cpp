/*
 * Provides the folder, the socket address and the client calls that the concrete servers build on.
 * The address is fixed at construction, before a server listens, so a derived class must make its
 * server open pulse/native in this folder. Queries go through pactl(): sourceOutputOf() searches
 * its listing, and the index found there is what killSourceOutput() hands to a helper program.
 */
#include "support/PrivateSoundServer.h"

#include "support/ChildProcess.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef QM_PULSE_KILL_STREAM
#error "QM_PULSE_KILL_STREAM must name the test program that kills a stream"
#endif

namespace quavermint::test {

namespace {
using namespace std::chrono_literals;
} // namespace

// dir_ is declared before address_, so the folder already exists when the address is built from
// its path.
PrivateSoundServer::PrivateSoundServer(const std::string& folderPrefix)
    : dir_(folderPrefix), address_("unix:" + (dir_.path() / "pulse" / "native").string())
{
    std::filesystem::create_directories(dir_.path() / "pulse");
}

std::vector<std::pair<std::string, std::string>> PrivateSoundServer::clientEnvironment() const
{
    return {{"PULSE_SERVER", address_}};
}

std::string PrivateSoundServer::programPath(const char* name)
{
    // Searches fixed folders, not PATH; the first match wins, so /usr/bin goes before
    // /usr/local/bin.
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    throw std::runtime_error(std::string("private sound server: ") + name + " is not installed");
}

std::string PrivateSoundServer::tail(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    // Keeps the last 2000 bytes: a log of 5000 is cut to start at byte 3000. A file that cannot be
    // opened gives an empty string.
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

std::string PrivateSoundServer::pactl(const std::vector<std::string>& args) const
{
    ChildProcess::Options spawn;
    spawn.args = {programPath("pactl"), "--server=" + address_};
    spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    spawn.pipeStdout = true;
    ChildProcess child(spawn);
    std::string output;
    // The output is drained before the wait for the exit, since pactl would block on a full pipe
    // and not end.
    while (auto line = child.readLine(10s)) {
        output += *line + "\n";
    }
    const auto status = child.waitExit(10s);
    // An empty status, when no exit was seen in time, is an error just like a non-zero one.
    if (!status || *status != 0) {
        std::string joined;
        for (const auto& arg : args) {
            joined += " " + arg;
        }
        throw std::runtime_error("pactl" + joined + " failed");
    }
    return output;
}

std::optional<std::string> PrivateSoundServer::sourceOutputOf(pid_t pid) const
{
    std::istringstream listing(pactl({"list", "source-outputs"}));
    const std::string heading = "Source Output #";
    // The closing quote is part of the search text, so process 12 does not match a line for 123.
    const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
    std::string line;
    std::string index;
    while (std::getline(listing, line)) {
        // A stream's heading precedes its properties, so the last index read belongs to the owner
        // line that matches. "Source Output #7" yields "7"; with several streams of one process
        // the first listed is returned.
        if (const auto at = line.find(heading); at != std::string::npos) {
            index = line.substr(at + heading.size());
        } else if (line.find(owner) != std::string::npos && !index.empty()) {
            return index;
        }
    }
    return std::nullopt;
}

bool PrivateSoundServer::killSourceOutput(const std::string& index) const
{
    ChildProcess::Options spawn;
    spawn.args = {QM_PULSE_KILL_STREAM, index};
    spawn.env = clientEnvironment();
    ChildProcess child(spawn);
    const auto status = child.waitExit(10s);
    return status && *status == 0;
}

} // namespace quavermint::test
