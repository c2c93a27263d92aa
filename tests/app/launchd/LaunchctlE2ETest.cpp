// launchctl and the agent supervisor for real: our launchctl program starts the supervisor on
// first use, and the agents are real processes (the tests' agent program) that log their starts
// and ends. Every test has its own control folder and HOME.
#include "app/launchd/ControlProtocol.h"
#include "app/launchd/LaunchctlExit.h"
#include "platform/os/ProgramRun.h"
#include "support/ChildProcess.h"
#include "support/ControlTestClient.h"
#include "support/Eventually.h"
#include "support/ForeignUserProcess.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint::launchd {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using testing::HasSubstr;

// Runs launchctl, the supervisor and agent processes end to end and judges them from outside, by
// exit codes, printed text and the logs the agents write. A test writes a property list, hands it
// to launchctl and then polls the agent's log, because a start shows up there some time after the
// launch. The processes meet through inherited environment variables that point into a temporary
// tree. The pid in launchd.lock lets the fixture end the supervisor before that tree goes. A
// second fixture puts the capture service in the agent's place and asks its socket and pid file
// instead of a log.
const std::string kLaunchctl = QM_LAUNCHCTL;
const std::string kSupervisor = QM_SUPERVISOR;
const std::string kAgent = QM_TEST_AGENT;
const std::string kService = QM_DAEMON_BINARY;

// One "start" line of an agent's log. The line "start 4711 98213 --log|/t/a.log|--stay" gives pid
// 4711, monotonicMs 98213 and the rest as arguments, with '|' between one argument and the next.
struct AgentStart {
    pid_t pid = 0;
    long long monotonicMs = 0;
    std::string arguments;
};

class LaunchctlE2ETest : public testing::Test {
protected:
    // The body runs after the members are set up, so home already names a path below root. The
    // control folder is not made here; that is left to the programs under test.
    LaunchctlE2ETest() { std::filesystem::create_directories(home); }

    // Runs before this class's members are destroyed, so the supervisor has ended while its
    // control folder still exists.
    ~LaunchctlE2ETest() override { stopSupervisor(); }

    std::string domain() const { return "gui/" + std::to_string(::getuid()); }
    // For uid 1000 the domain is "gui/1000" and a label's target is "gui/1000/com.test.run".
    std::string target(const std::string& label) const { return domain() + "/" + label; }

    os::ProgramRun launchctl(std::vector<std::string> args) {
        // The program's own path has to come first in the vector. args is taken by value, so the
        // insertion leaves the caller's vector alone.
        args.insert(args.begin(), kLaunchctl);
        return os::runProgram(args, 30s);
    }
    int launchctlExit(const std::vector<std::string>& args) {
        const os::ProgramRun run = launchctl(args);
        // An end other than a normal exit becomes -1, so a launchctl that was killed cannot pass
        // for one that returned exit_code::ok.
        return run.end == os::ProgramRun::End::exited ? run.exitCode : -1;
    }

    // An agent running the test program, logging to `<label>.log`, with `keys` added.
    std::string writeAgent(const std::string& label, const std::string& keys,
                           const std::vector<std::string>& extraArguments = {"--stay"}) {
        // The log arguments come first for every agent, since startsOf and termsOf read what they
        // produce. Label, keys and arguments go into the XML unescaped, so they must not contain
        // '<' or '&'; keys has to be complete key and value elements.
        std::string arguments = "<string>" + kAgent + "</string><string>--log</string><string>" +
                                logOf(label).string() + "</string>";
        for (const std::string& argument : extraArguments) {
            arguments += "<string>" + argument + "</string>";
        }
        const std::filesystem::path file = root / (label + ".plist");
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            << "\t<key>Label</key>\n\t<string>" << label << "</string>\n"
                            << "\t<key>ProgramArguments</key>\n\t<array>" << arguments << "</array>\n"
                            << keys << "</dict>\n</plist>\n";
        return file.string();
    }

    std::filesystem::path logOf(const std::string& label) const { return root / (label + ".log"); }

    static std::string readAll(const std::filesystem::path& file) {
        // A file that does not exist reads as empty text, which lets a polling test call this
        // before the file has been created.
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<AgentStart> startsOf(const std::string& label) const {
        std::vector<AgentStart> starts;
        std::ifstream in(logOf(label));
        std::string word;
        // Goes through the log word by word and picks up the remaining fields after each "start",
        // so other lines are passed over. A restarted agent adds to the same log, which is why a
        // second launch shows as a second element; a missing log gives an empty vector.
        while (in >> word) {
            if (word == "start") {
                AgentStart start;
                in >> start.pid >> start.monotonicMs;
                std::getline(in, start.arguments);
                // Reading the number stops at the space behind it, so the rest of the line begins
                // with that space. Erasing from an empty string at position 0 is allowed, so a
                // start without arguments is fine.
                start.arguments.erase(0, 1);
                starts.push_back(start);
            }
        }
        return starts;
    }

    int termsOf(const std::string& label) const {
        std::ifstream in(logOf(label));
        std::string line;
        int terms = 0;
        while (std::getline(in, line)) {
            // An agent that handles SIGTERM leaves a line beginning with "term "; one started with
            // --ignore-term leaves none.
            terms += line.starts_with("term ") ? 1 : 0;
        }
        return terms;
    }

    // Running, and not a zombie waiting for whoever adopted it to reap it.
    static bool alive(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The line looks like "4711 (name) S 1 ...", and the name may itself hold spaces or ')',
        // so the search runs from the right. The state letter is two characters after the last
        // ')'. For a pid that no longer exists the file cannot be opened, the line stays empty and
        // the answer is false.
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
    }

    pid_t supervisorPid() const {
        std::ifstream in(control / "launchd.lock");
        // The start value counts: reading from a file that could not be opened leaves the variable
        // untouched, and callers take 0 as no supervisor.
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    void stopSupervisor() {
        const pid_t pid = supervisorPid();
        // A missing lock file gives 0, and kill with pid 0 would signal the test's own process
        // group. The second condition covers a lock file that still names a supervisor which has
        // already ended.
        if (pid > 0 && alive(pid)) {
            ::kill(pid, SIGTERM);
            // Waiting here matters to callers that go on to use the control folder: the next
            // launchctl must meet no supervisor that is still shutting down.
            EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "the supervisor ends on SIGTERM";
        }
    }

    // The order of these members is needed: home and control are built from root, and the
    // variables are set from those paths. Destruction runs backwards, so root goes last.
    test::TempDir root{"qm-launchctl"};
    std::filesystem::path home = root / "home";
    std::filesystem::path control = root / "ctl";
    test::ScopedEnv homeEnv{"HOME", home.c_str()};
    test::ScopedEnv controlEnv{"QUAVERMINT_LAUNCHD_DIR", control.c_str()};
    test::ScopedEnv stateEnv{"XDG_STATE_HOME", nullptr};
    // The login entry is expected in home/.config, which is the place XDG prescribes when
    // XDG_CONFIG_HOME is not set.
    test::ScopedEnv configEnv{"XDG_CONFIG_HOME", nullptr};
    test::ScopedEnv displayEnv{"DISPLAY", nullptr};
    test::ScopedEnv waylandEnv{"WAYLAND_DISPLAY", nullptr};
};

TEST_F(LaunchctlE2ETest, BootstrapStartsTheSupervisorAndRunsTheAgent) {
    const std::string plist = writeAgent("com.test.run",
                                         "\t<key>RunAtLoad</key>\n\t<true/>\n"
                                         "\t<key>StandardOutPath</key>\n\t<string>" + (root / "out.log").string() +
                                             "</string>\n",
                                         {"--out", "hello from the agent", "--stay", "two words"});

    EXPECT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);

    // This has to be an ASSERT, because the next line takes element 0, which does not exist before
    // the agent has logged its start.
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.run").size() == 1; }));
    const AgentStart start = startsOf("com.test.run")[0];
    EXPECT_EQ(start.arguments, "--log|" + logOf("com.test.run").string() + "|--out|hello from the agent|--stay|two words")
        << "the argument vector arrives unsplit";
    EXPECT_TRUE(alive(start.pid));
    // The start is logged to one file and the greeting goes to another, so having seen the start
    // does not prove the greeting has arrived; it is polled for separately.
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(root / "out.log");
        std::string line;
        return std::getline(in, line) && line == "hello from the agent";
    }));
    const os::ProgramRun print = launchctl({"print", target("com.test.run")});
    EXPECT_TRUE(print.exitedWith(0));
    EXPECT_THAT(print.output, HasSubstr("pid = " + std::to_string(start.pid)));
    // Loading a label that is already loaded has an exit code of its own, so a caller can tell it
    // from a real failure.
    EXPECT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::alreadyLoaded);

    // The login entry names the supervisor, so the agents come back after the next login.
    std::ifstream entry(home / ".config/autostart/quavermint-launchd.desktop");
    std::stringstream text;
    text << entry.rdbuf();
    // The quotes keep a supervisor path with spaces together as one word when the desktop session
    // reads the Exec line.
    EXPECT_THAT(text.str(), HasSubstr("Exec=\"" + kSupervisor + "\" --login\n"));
}

TEST_F(LaunchctlE2ETest, KeepAliveRespawnsNoSoonerThanTheThrottleAfterAKill) {
    // There is no RunAtLoad key here, yet a first start is expected right after the bootstrap:
    // KeepAlive alone launches the agent.
    const std::string plist = writeAgent("com.test.keep", "\t<key>KeepAlive</key>\n\t<true/>\n"
                                                          "\t<key>ThrottleInterval</key>\n\t<integer>1</integer>\n");
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.keep").size() == 1; }));

    ::kill(startsOf("com.test.keep")[0].pid, SIGKILL);

    ASSERT_TRUE(eventually([&] { return startsOf("com.test.keep").size() == 2; }));
    // The agents log their own start, a little after the supervisor launched them. Launches at
    // 5000 and 6000 ms that are logged at 5030 and 6010 show a gap of 980, which the limit of 950
    // still accepts.
    const auto starts = startsOf("com.test.keep");
    // The launch time is taken just before the first agent ran, so allow for its start-up.
    EXPECT_GE(starts[1].monotonicMs - starts[0].monotonicMs, 950) << "one second between launches";
    EXPECT_FALSE(alive(starts[0].pid)) << "the killed agent was reaped";
    EXPECT_TRUE(alive(starts[1].pid));
}

TEST_F(LaunchctlE2ETest, BootoutEndsTheAgentAndUnloadsIt) {
    // With KeepAlive set, an agent that merely ended would be launched again, so bootout has to
    // unload the label as well as end the process. The two notFound answers at the end show that
    // the label is gone.
    const std::string plist = writeAgent("com.test.out", "\t<key>RunAtLoad</key>\n\t<true/>\n"
                                                         "\t<key>KeepAlive</key>\n\t<true/>\n");
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.out").size() == 1; }));
    const pid_t pid = startsOf("com.test.out")[0].pid;

    EXPECT_EQ(launchctlExit({"bootout", target("com.test.out")}), exit_code::ok);

    // Checked once, without polling, because bootout must not answer while the process is still
    // there.
    EXPECT_FALSE(alive(pid)) << "gone (and reaped) when bootout answers";
    EXPECT_EQ(termsOf("com.test.out"), 1) << "asked to end with SIGTERM";
    EXPECT_EQ(launchctlExit({"print", target("com.test.out")}), exit_code::notFound);
    EXPECT_EQ(launchctlExit({"bootout", target("com.test.out")}), exit_code::notFound);
}

TEST_F(LaunchctlE2ETest, BootoutKillsAnAgentThatIgnoresSigterm) {
    // ExitTimeOut is how long the agent gets between SIGTERM and SIGKILL. One second keeps the
    // bootout short although this agent has to be killed.
    const std::string plist = writeAgent("com.test.stubborn", "\t<key>RunAtLoad</key>\n\t<true/>\n"
                                                              "\t<key>ExitTimeOut</key>\n\t<integer>1</integer>\n",
                                         {"--stay", "--ignore-term"});
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.stubborn").size() == 1; }));
    const pid_t pid = startsOf("com.test.stubborn")[0].pid;

    EXPECT_EQ(launchctlExit({"bootout", target("com.test.stubborn")}), exit_code::ok);

    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(termsOf("com.test.stubborn"), 0);
}

TEST_F(LaunchctlE2ETest, ADisabledLabelRefusesBootstrapUntilEnabled) {
    const std::string plist = writeAgent("com.test.off", "\t<key>RunAtLoad</key>\n\t<true/>\n");
    // The label has not been loaded at this point: disabling applies to the name, not to a loaded
    // agent, and therefore holds for a later bootstrap.
    ASSERT_EQ(launchctlExit({"disable", target("com.test.off")}), exit_code::ok);

    const os::ProgramRun refused = launchctl({"bootstrap", domain(), plist});
    EXPECT_EQ(refused.exitCode, exit_code::disabled);
    EXPECT_THAT(refused.output, HasSubstr("disabled"));
    // The refusal has already been returned, so an empty log here means the bootstrap was turned
    // down before anything was launched.
    EXPECT_TRUE(startsOf("com.test.off").empty());

    ASSERT_EQ(launchctlExit({"enable", target("com.test.off")}), exit_code::ok);
    EXPECT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    EXPECT_TRUE(eventually([&] { return startsOf("com.test.off").size() == 1; }));
}

TEST_F(LaunchctlE2ETest, PrintDisabledListsEachLabelAndSurvivesTheSupervisor) {
    ASSERT_EQ(launchctlExit({"disable", target("com.quavermint.daemon")}), exit_code::ok);
    ASSERT_EQ(launchctlExit({"enable", target("com.quavermint.app")}), exit_code::ok);
    // The list is sorted by label, not by the order of the calls: the daemon was disabled first
    // but comes second. A label that was enabled without having been disabled is listed too.
    const std::string expected = "disabled services = {\n"
                                 "\t\"com.quavermint.app\" => enabled\n"
                                 "\t\"com.quavermint.daemon\" => disabled\n"
                                 "}\n";
    EXPECT_EQ(launchctl({"print-disabled", domain()}).output, expected);

    // Ending the supervisor makes the next launchctl start a new one, which can know the two
    // labels only from what was stored outside the old process.
    stopSupervisor();
    const os::ProgramRun again = launchctl({"print-disabled", domain()});

    EXPECT_TRUE(again.exitedWith(0));
    EXPECT_EQ(again.output, expected);
}

TEST_F(LaunchctlE2ETest, KickstartKillRestartsAnAgentThatDoesNotRunAtLoad) {
    // With RunAtLoad false and no KeepAlive the agent is loaded but not launched, so print finds
    // it while its log stays empty.
    const std::string plist = writeAgent("com.test.kick", "\t<key>RunAtLoad</key>\n\t<false/>\n");
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    EXPECT_EQ(launchctlExit({"print", target("com.test.kick")}), exit_code::ok);
    EXPECT_TRUE(startsOf("com.test.kick").empty());

    // Nothing is running yet, so -k has nothing to kill, and the call still has to succeed and
    // launch the agent.
    EXPECT_EQ(launchctlExit({"kickstart", "-k", target("com.test.kick")}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.kick").size() == 1; }));
    const pid_t first = startsOf("com.test.kick")[0].pid;

    // This time an instance is running: it gets SIGTERM and has to be gone before the answer, and
    // then the new one starts, which makes two starts and one "term" line in the log.
    EXPECT_EQ(launchctlExit({"kickstart", "-k", target("com.test.kick")}), exit_code::ok);

    EXPECT_FALSE(alive(first)) << "the old instance has ended when kickstart answers";
    EXPECT_EQ(termsOf("com.test.kick"), 1);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.kick").size() == 2; }));
    EXPECT_TRUE(alive(startsOf("com.test.kick")[1].pid));
}

TEST_F(LaunchctlE2ETest, LoginLoadsTheAgentsFolder) {
    std::filesystem::create_directories(home / "Library/LaunchAgents");
    // The file is moved, not written in place, because writeAgent puts it directly below root. The
    // log path inside it is absolute, so startsOf still finds the log after the move.
    std::filesystem::rename(writeAgent("com.test.login", "\t<key>RunAtLoad</key>\n\t<true/>\n"),
                            home / "Library/LaunchAgents/com.test.login.plist");

    test::ChildProcess::Options options;
    // The supervisor is started directly, without launchctl, as the login entry would do it. Being
    // a child of the test, it can be waited for and its exit status checked.
    options.args = {kSupervisor, "--login"};
    test::ChildProcess supervisor(options);

    ASSERT_TRUE(eventually([&] { return startsOf("com.test.login").size() == 1; }));
    EXPECT_EQ(launchctlExit({"print", target("com.test.login")}), exit_code::ok);
    supervisor.signal(SIGTERM);
    EXPECT_EQ(supervisor.waitExit(), 0);
    EXPECT_FALSE(alive(startsOf("com.test.login")[0].pid)) << "agents end with the supervisor";
}

// Connects to the supervisor's socket; -1 when it does not answer the connect.
int connectTo(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and the copy leaves out its last byte, so sun_path ends in a zero
    // whatever the length; a longer path would be cut off.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it. A socket that could not be created also
    // comes back as -1.
    return fd;
}

// A client that sends a request one byte at a time, a byte every 200 ms: well within any time-out
// per read, so only a deadline for the whole request ends it. Notes when the supervisor closes
// the connection.
class TricklingClient final {
public:
    explicit TricklingClient(const std::filesystem::path& socketPath) : fd_(connectTo(socketPath)) {
        // The magic, one argument of 4096 bytes, and the argument itself: 4,108 bytes in all.
        const std::uint32_t header[] = {kRequestMagic, 1, kMaxArgumentBytes};
        // The three numbers go out in this machine's own byte order, which suits a socket between
        // processes of one machine. Three times 4 bytes and the 4096 of the argument make the
        // total.
        bytes_.assign(reinterpret_cast<const char*>(header), sizeof header);
        bytes_.append(kMaxArgumentBytes, 'x');
        // The thread starts last, once the bytes are complete. From then on neither fd_ nor bytes_
        // changes until the thread has been joined, so these two need no lock.
        thread_ = std::thread([this] { trickle(); });
    }
    ~TricklingClient() {
        // The order matters: ask the thread to stop, join it, then close. Closing first could let
        // trickle send on a descriptor number that has been given out again, and destroying a
        // thread that was not joined ends the program. The join can take one pause of 200 ms.
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool connected() const { return fd_ >= 0; }
    bool closedBySupervisor() const { return closed_; }
    int bytesSent() const { return sent_; }

private:
    void trickle() {
        // Without a connection the loop does not run at all, and closed_ stays false.
        for (std::size_t at = 0; fd_ >= 0 && at < bytes_.size() && !stop_; ++at) {
            // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would
            // end the whole test program. The close is noticed at the next send, so up to 200 ms
            // after it happened.
            if (::send(fd_, &bytes_[at], 1, MSG_NOSIGNAL) != 1) {
                closed_ = true;
                return;
            }
            ++sent_;
            std::this_thread::sleep_for(200ms); // the slowness being staged, not a wait for anything
        }
    }

    int fd_;
    std::string bytes_;
    // These three are shared by the sending thread and the test that polls them, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST_F(LaunchctlE2ETest, ASlowClientHoldsNeitherOtherRequestsNorRespawns) {
    const std::string plist = writeAgent("com.test.slow", "\t<key>KeepAlive</key>\n\t<true/>\n"
                                                          "\t<key>ThrottleInterval</key>\n\t<integer>1</integer>\n");
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.slow").size() == 1; }));

    TricklingClient slow(control / "launchd.sock");
    ASSERT_TRUE(slow.connected());
    // Two bytes are less than the first 4-byte number, so the supervisor has begun to receive a
    // request that it cannot yet make anything of.
    ASSERT_TRUE(eventually([&] { return slow.bytesSent() >= 2; })) << "the slow request is under way";

    // While its request trickles in, others are answered and a killed agent comes back.
    const os::ProgramRun print = launchctl({"print", target("com.test.slow")});
    EXPECT_TRUE(print.exitedWith(exit_code::ok)) << print.output;
    EXPECT_THAT(print.output, HasSubstr("state = running"));
    ::kill(startsOf("com.test.slow")[0].pid, SIGKILL);
    // The respawn has to happen while the slow connection is being served, so receiving a request
    // must not hold up the watch over the agents.
    EXPECT_TRUE(eventually([&] { return startsOf("com.test.slow").size() == 2; }));
    EXPECT_EQ(launchctlExit({"print-disabled", domain()}), exit_code::ok);

    // Its request never became whole in time: the supervisor closed the connection.
    EXPECT_TRUE(eventually([&] { return slow.closedBySupervisor(); }));
    // Fewer bytes than the full request show that it was cut short and not answered. At 200 ms a
    // byte the whole would need about 822 seconds.
    EXPECT_LT(slow.bytesSent(), 4108);
}

TEST_F(LaunchctlE2ETest, AnAgentsOutputFileIsKeptWithinItsCap) {
    const std::filesystem::path logs = root / "logs";
    const std::filesystem::path err = logs / "agent_stderr.log";
    const std::string plist =
        writeAgent("com.test.spew",
                   "\t<key>RunAtLoad</key>\n\t<true/>\n"
                   "\t<key>StandardErrorPath</key>\n\t<string>" + err.string() + "</string>\n",
                   {"--spew", std::to_string(8 << 20), "--stay"});
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.spew").size() == 1; }));

    // A file that is not there counts as 0 bytes. The overload with an error code does not throw,
    // which matters because the rotated file may not exist yet while this is polled.
    const auto size = [](const std::filesystem::path& file) {
        std::error_code ignored;
        const auto bytes = std::filesystem::file_size(file, ignored);
        return ignored ? 0 : bytes;
    };
    const std::filesystem::path rotated = logs / "agent_stderr.log.1";
    // 8 MiB written: once the agent has said it is done, what is kept settles within the cap.
    EXPECT_TRUE(eventually([&] {
        // The closing line may sit in either file, depending on when the last rotation took place,
        // so both are searched. Each may hold up to 1,048,576 bytes, which leaves at most 2 MiB of
        // the 8 written.
        const std::string kept = readAll(rotated) + readAll(err);
        return kept.find("spew done\n") != std::string::npos && size(err) <= (1u << 20) &&
               size(rotated) <= (1u << 20);
    })) << size(err) << " and " << size(rotated) << " bytes";
    // A missing rotated file also reads as empty, so the check for a whole first line applies only
    // when something was rotated out.
    const std::string older = readAll(rotated);
    EXPECT_TRUE(older.empty() || older.starts_with("line ")) << "the kept part starts at a whole line";
}

TEST_F(LaunchctlE2ETest, RespawnsKeepOneSecondApartWhateverTheThrottle) {
    // Without --stay the agent ends soon after logging its start, so KeepAlive launches it again
    // and again, and the interval of 0 asks for no pause between launches.
    const std::string plist = writeAgent("com.test.quick", "\t<key>KeepAlive</key>\n\t<true/>\n"
                                                           "\t<key>ThrottleInterval</key>\n\t<integer>0</integer>\n",
                                         {});
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    // At least three, not exactly three: the launches go on, and a poll could miss the moment when
    // the count is 3.
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.quick").size() >= 3; }));
    // Unloading first stops the launches, so the log read below no longer grows.
    ASSERT_EQ(launchctlExit({"bootout", target("com.test.quick")}), exit_code::ok);

    const auto starts = startsOf("com.test.quick");
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // Each agent notes its start once it runs, so the gaps carry the spread of its start-up
        // (far wider in a sanitizer build); without the floor they are a few milliseconds.
        EXPECT_GE(starts[i].monotonicMs - starts[i - 1].monotonicMs, 500) << "launch " << i;
    }
    EXPECT_THAT(readAll(control / "launchd.log"),
                HasSubstr("com.test.quick asks for ThrottleInterval 0 s; respawns keep at least 1 s apart"));
}

TEST_F(LaunchctlE2ETest, AgentsEndWithAKilledSupervisorAndTheNextOneRunsThemAgain) {
    const std::string plist = writeAgent("com.test.orphan", "\t<key>KeepAlive</key>\n\t<true/>\n");
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.orphan").size() == 1; }));
    // Both pids are noted before the kill: later the log holds a second start and the lock file
    // names another supervisor.
    const pid_t first = startsOf("com.test.orphan")[0].pid;
    const pid_t supervisor = supervisorPid();

    ASSERT_EQ(::kill(supervisor, SIGKILL), 0);

    EXPECT_TRUE(eventually([&] { return !alive(supervisor) && !alive(first); })) << "no agent runs unsupervised";
    EXPECT_EQ(termsOf("com.test.orphan"), 1) << "told to end with SIGTERM, as at a bootout";
    // The answer is ok and not alreadyLoaded: which agents are loaded is not carried over to the
    // next supervisor, unlike the disabled labels, which are kept.
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok) << "a new supervisor loads it again";
    ASSERT_TRUE(eventually([&] { return startsOf("com.test.orphan").size() == 2; }));
    const pid_t second = startsOf("com.test.orphan")[1].pid;
    EXPECT_TRUE(alive(second));
    const os::ProgramRun print = launchctl({"print", target("com.test.orphan")});
    EXPECT_THAT(print.output, HasSubstr("pid = " + std::to_string(second)));
}

// The capture service as the agent, with names of its own (inherited from this process through
// launchctl and the supervisor).
class ServiceAgentE2ETest : public LaunchctlE2ETest {
protected:
    // The service gets no --log argument and so leaves no start lines; tests of this fixture have
    // to use serviceAnswers, lockHolder and printedPid instead of startsOf.
    std::string writeServiceAgent() {
        const std::filesystem::path file = root / "com.quavermint.daemon.plist";
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            << "\t<key>Label</key>\n\t<string>com.quavermint.daemon</string>\n"
                            << "\t<key>ProgramArguments</key>\n\t<array><string>" << kService << "</string></array>\n"
                            << "\t<key>RunAtLoad</key>\n\t<true/>\n\t<key>KeepAlive</key>\n\t<true/>\n"
                            << "\t<key>ThrottleInterval</key>\n\t<integer>1</integer>\n"
                            << "</dict>\n</plist>\n";
        return file.string();
    }

    bool serviceAnswers() {
        // A new connection is made on each call, so a poll after a restart cannot be answered
        // through the old service's socket. Connecting alone is not enough; the heartbeat has to
        // bring a message back.
        test::ControlTestClient client(socketPath);
        return client.connected() && client.send(ipc::MessageType::Heartbeat) && client.receive(200).has_value();
    }

    // The service that holds the single-instance lock, by its pid file.
    pid_t lockHolder() const {
        std::ifstream in(runDir / "quavermint-daemon.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    pid_t printedPid(const std::string& label) {
        const std::string text = launchctl({"print", target(label)}).output;
        const std::size_t at = text.find("pid = ");
        // The 6 is the length of "pid = ", and atoi stops at the first character that is not a
        // digit, so "pid = 4711" gives 4711. Output without a pid gives 0.
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
    }

    std::string socketPath = (root / "ctl.sock").string();
    std::filesystem::path runDir = root / "run";
    // The ring's name does not lie below root, so the test's own pid in it keeps test programs
    // that run side by side apart.
    std::string ringName = "/qm-agent-e2e-ring-" + std::to_string(::getpid());
    test::ScopedEnv socketEnv{"QUAVERMINT_CTL_SOCKET", socketPath.c_str()};
    test::ScopedEnv xpcEnv{"QUAVERMINT_XPC_NAME", ("qm-agent-e2e-xpc-" + std::to_string(::getpid())).c_str()};
    test::ScopedEnv ringEnv{"QUAVERMINT_RING_NAME", ringName.c_str()};
    test::ScopedEnv runEnv{"QUAVERMINT_RUN_DIR", runDir.c_str()};
    // Nothing creates this socket, so the service finds no session bus and leaves the one of the
    // desktop alone.
    test::ScopedEnv busEnv{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str()};
    test::ScopedEnv telemetryEnv{"QUAVERMINT_TELEMETRY_HOST", nullptr};
    test::ScopedEnv reportEnv{"QUAVERMINT_CRASH_REPORT_URL", nullptr};
};

TEST_F(ServiceAgentE2ETest, AKilledSupervisorLeavesNoServiceBehindAndTheNextOneRunsItAgain) {
    const std::string plist = writeServiceAgent();
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    ASSERT_TRUE(eventually([&] { return serviceAnswers(); }));
    // Read once the service has answered, when its pid file can be expected to be there; the next
    // line stops the test if it is not.
    const pid_t first = lockHolder();
    ASSERT_GT(first, 0);
    const pid_t supervisor = supervisorPid();

    ASSERT_EQ(::kill(supervisor, SIGKILL), 0);

    EXPECT_TRUE(eventually([&] { return !alive(supervisor) && !alive(first); }))
        << "the service ends with its supervisor";
    ASSERT_EQ(launchctlExit({"bootstrap", domain(), plist}), exit_code::ok);
    EXPECT_TRUE(eventually([&] {
        const pid_t holder = lockHolder();
        // A pid file left by the first service may still name the old pid, hence the comparison
        // with it. The match with launchctl's output ties the lock holder to the new supervisor,
        // and the heartbeat shows that it is working.
        return holder > 0 && holder != first && holder == printedPid("com.quavermint.daemon") && serviceAnswers();
    })) << "the service that answers is the one the new supervisor runs";
}

// Connects to the supervisor's socket as the caller, sends a print request and says whether a
// reply came. Plain system calls only: it runs in a forked child.
bool getsAReply(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // A supervisor that accepts the connection but stays silent would otherwise block the child
    // for good; after ten seconds without data the read fails and counts as no reply.
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const bool replied = writeRequest(fd, {"print-disabled", "gui/65534"}) && readReply(fd).has_value();
    ::close(fd);
    return replied;
}

TEST_F(LaunchctlE2ETest, AnotherUserIsRefused) {
    if (!test::ForeignUserProcess::available()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    ASSERT_EQ(launchctlExit({"print-disabled", domain()}), exit_code::ok); // starts the supervisor
    const std::filesystem::path socketPath = control / "launchd.sock";
    struct stat folder {};
    ASSERT_EQ(::stat(control.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    // The folder keeps others away from the socket...
    test::ForeignUserProcess blocked([&] { return !getsAReply(socketPath); });
    EXPECT_TRUE(blocked.ready());
    blocked.stop();

    // ...and were it opened, the supervisor itself checks who is calling.
    ::chmod(root.path().c_str(), 0755);
    ::chmod(control.c_str(), 0711);
    ::chmod(socketPath.c_str(), 0777);
    // The modes set above let anybody reach and open the socket, so file permissions no longer
    // stand in the way, and a missing reply has to come from the supervisor's own check of the
    // caller.
    test::ForeignUserProcess intruder([&] { return !getsAReply(socketPath); });
    EXPECT_TRUE(intruder.ready()) << "no answer for another user";
    intruder.stop();
    ::chmod(control.c_str(), 0700);
    EXPECT_EQ(launchctlExit({"print-disabled", domain()}), exit_code::ok) << "still serving its own user";

    // launchctl never uses a control folder that another user owns.
    stopSupervisor();
    // The mode is already back to 0700, so the owner is the one thing wrong with the folder. The
    // supervisor was ended first, so launchctl has to judge the folder before it could start
    // another.
    ASSERT_EQ(::chown(control.c_str(), test::ForeignUserProcess::nobodyUid(), 65534), 0);
    const os::ProgramRun refused = launchctl({"print-disabled", domain()});
    EXPECT_EQ(refused.exitCode, exit_code::unavailable);
    EXPECT_THAT(refused.output, HasSubstr("not a private folder"));
}

TEST_F(LaunchctlE2ETest, UsageErrorsDoNotNeedTheSupervisor) {
    EXPECT_EQ(launchctlExit({}), exit_code::usage);
    EXPECT_EQ(launchctlExit({"frobnicate", domain()}), exit_code::usage);
    // The target is well formed but belongs to the next uid, for example "gui/1001/com.x" for uid
    // 1000, so the answer is notPermitted and not usage.
    EXPECT_EQ(launchctlExit({"print", "gui/" + std::to_string(::getuid() + 1) + "/com.x"}), exit_code::notPermitted);
}

} // namespace
} // namespace quavermint::launchd
