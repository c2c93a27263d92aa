// The supervisor's control socket as launchctl (or any process of the user) may write to it. The
// input is what successive clients send, one connection each: every request is taken apart by the
// real parseRequest and handed to one Supervisor that lives for the whole input, with its replies
// encoded by encodeReply and written on a socket pair, as the server does. The agents are not started: a
// launcher stands in for the processes, which end when signalled (except /bin/stubborn, which
// waits for SIGKILL), and the clock moves a second per request.
//
// Checked: every request is answered exactly once, by the time the supervisor has shut down, and
// each reply reads back whole with readReply; shutting down leaves no agent behind.
//
// bootstrap needs files at fixed paths: the agents below are written into the scratch folder, which
// the process also holds open as descriptor kAgentsFd, so "/proc/self/fd/900/<name>" reaches them.
#include "app/launchd/ControlProtocol.h"
#include "app/launchd/Supervisor.h"

#include "common/ScratchFolder.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quavermint::launchd;
using quavermint::fuzz::ScratchFolder;
using namespace std::chrono_literals;

constexpr int kAgentsFd = 900;

std::string agentPlist(const std::string& label, const std::string& program, const std::string& keys) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>Label</key><string>" + label + "</string>\n"
           "<key>ProgramArguments</key><array><string>" + program + "</string></array>\n" +
           keys + "</dict>\n</plist>\n";
}

void writeAgents() {
    const auto& folder = ScratchFolder::path();
    ScratchFolder::write(folder / "a.plist", agentPlist("com.test.a", "/bin/agent", "<key>RunAtLoad</key><true/>\n"));
    ScratchFolder::write(folder / "b.plist", agentPlist("com.test.b", "/bin/agent",
                                                        "<key>KeepAlive</key><true/>\n"
                                                        "<key>ThrottleInterval</key><integer>3</integer>\n"));
    ScratchFolder::write(folder / "idle.plist", agentPlist("com.test.idle", "/bin/agent", ""));
    ScratchFolder::write(folder / "stubborn.plist", agentPlist("com.test.stubborn", "/bin/stubborn",
                                                               "<key>RunAtLoad</key><true/>\n"
                                                               "<key>ExitTimeOut</key><integer>4</integer>\n"));
    ScratchFolder::write(folder / "failing.plist", agentPlist("com.test.failing", "/no/such/program",
                                                              "<key>KeepAlive</key><true/>\n"));
    ScratchFolder::write(folder / "aqua.plist", agentPlist("com.test.aqua", "/bin/agent",
                                                           "<key>LimitLoadToSessionType</key>"
                                                           "<array><string>Aqua</string></array>\n"));
    ScratchFolder::write(folder / "broken.plist", "<plist><dict><key>Label</key>");
}

struct Setting {
    Setting() {
        spdlog::set_level(spdlog::level::off); // the supervisor logs every request: keep the runs fast
        writeAgents();
        const int fd = ::open(ScratchFolder::path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::dup2(fd, kAgentsFd) != kAgentsFd) {
            __builtin_trap();
        }
        ::close(fd);
    }
};

// Processes that exist only here: a pid per start, ended when signalled.
class StandInLauncher final : public IAgentLauncher {
public:
    pid_t start(const AgentDefinition& agent, std::string& error) override {
        if (agent.program.rfind("/no/", 0) == 0) {
            error = "No such file or directory";
            return -1;
        }
        const pid_t pid = nextPid_++;
        running_[pid] = agent.program == "/bin/stubborn";
        return pid;
    }
    void signal(pid_t pid, int signalNumber) override {
        if (pid < kFirstPid || pid >= nextPid_ || reaped_.contains(pid)) {
            __builtin_trap(); // never ours, or reaped: the pid may be another process's by now
        }
        const auto found = running_.find(pid);
        if (found == running_.end()) {
            return; // ended, not yet reaped: as harmless as for a real zombie
        }
        if (signalNumber == SIGKILL || !found->second) {
            ended_.push_back({pid, signalNumber});
            running_.erase(found);
        }
    }
    // Hands each ended process to the supervisor, as the server does on SIGCHLD.
    void reap(Supervisor& supervisor) {
        while (!ended_.empty()) {
            const auto [pid, status] = ended_.back();
            ended_.pop_back();
            reaped_.insert(pid);
            supervisor.childExited(pid, status);
        }
    }
    bool anyRunning() const { return !running_.empty(); }

private:
    static constexpr pid_t kFirstPid = 1000;
    pid_t nextPid_ = kFirstPid;
    std::map<pid_t, bool> running_; // pid -> ignores SIGTERM
    std::set<pid_t> reaped_;
    std::vector<std::pair<pid_t, int>> ended_;
};

struct Connection {
    Connection() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            __builtin_trap();
        }
    }
    ~Connection() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int client() const { return fds[0]; }
    int server() const { return fds[1]; }

    int fds[2] = {-1, -1};
    int answers = 0;
};

Supervisor::Replier replierFor(const std::shared_ptr<Connection>& connection) {
    return [connection](const Supervisor::Reply& reply) {
        ++connection->answers;
        const std::string bytes = encodeReply({reply.exitCode, reply.output});
        if (::send(connection->server(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            __builtin_trap();
        }
        const auto read = readReply(connection->client());
        if (!read || read->exitCode != reply.exitCode || read->output != reply.output) {
            __builtin_trap();
        }
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Setting setting;
    const std::filesystem::path disabledList = ScratchFolder::path() / "state" / "disabled";
    std::error_code ignored;
    std::filesystem::remove(disabledList, ignored);

    auto launcher = std::make_shared<StandInLauncher>();
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    SupervisorSetup setup;
    setup.uid = 501;
    setup.launcher = launcher;
    setup.now = [&now] { return now; };
    setup.disabledListFile = disabledList;
    setup.graphicalSession = false;
    Supervisor supervisor(std::move(setup));

    std::vector<std::shared_ptr<Connection>> connections;
    for (std::size_t offset = 0; offset < size;) {
        std::vector<std::string> request;
        std::size_t used = 0;
        const std::string_view bytes(reinterpret_cast<const char*>(data) + offset, size - offset);
        if (parseRequest(bytes, request, used) != RequestParse::complete) {
            break; // the server closes such a connection unanswered
        }
        offset += used;
        auto connection = std::make_shared<Connection>();
        connections.push_back(connection);
        supervisor.handle(request, replierFor(connection));
        launcher->reap(supervisor);
        now += 1s;
        supervisor.runDue();
    }

    supervisor.shutDown();
    for (int round = 0; round < 1000 && !supervisor.idle(); ++round) {
        launcher->reap(supervisor);
        now += 1s;
        supervisor.runDue();
    }
    if (!supervisor.idle() || launcher->anyRunning()) {
        __builtin_trap();
    }
    for (const auto& connection : connections) {
        if (connection->answers != 1) {
            __builtin_trap();
        }
    }
    return 0;
}
