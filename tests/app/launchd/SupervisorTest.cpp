// The supervisor's rules with a scripted launcher and a driven clock: when agents start, restart
// and stop, what each verb answers, and what survives a restart of the supervisor.
#include "app/launchd/Supervisor.h"

#include "app/launchd/LaunchctlExit.h"
#include "support/CapturedDefaultLog.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>

namespace quavermint::launchd {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// Drives a Supervisor without real processes or waiting: this launcher only records starts and
// signals, and the fixture supplies the clock. Tests write a property list, send launchctl-style
// requests, and then move time with advance() or report a process's end with childExited(). A
// signal recorded here ends nothing, so a test must report the exit itself before a bootout or
// restart can finish. Launcher, clock and disabled list belong to the fixture, so a second
// supervisor made in the same test shares them but has to load its agents anew.
class ScriptedLauncher final : public IAgentLauncher {
public:
    // Successful starts hand out 100, 101 and so on, which is why tests can name pids outright. A
    // failed start returns -1 with a reason, records no label and uses up no pid, so the first
    // success after failures is still 100.
    pid_t start(const AgentDefinition& agent, std::string& error) override {
        if (failStarts) {
            error = "No such file or directory";
            return -1;
        }
        started.push_back(agent.label);
        return nextPid++;
    }
    void signal(pid_t pid, int signalNumber) override { signals.push_back({pid, signalNumber}); }

    bool failStarts = false;
    pid_t nextPid = 100;
    std::vector<std::string> started;
    std::vector<std::pair<pid_t, int>> signals;
};

// Raw wait statuses carry the terminating signal in the low bits and an exit code in the next
// byte. A bare SIGTERM passed to childExited therefore means death by that signal, not exit code
// 15.
constexpr int kExitedZero = 0;          // waitpid status of exit(0)
constexpr int kKilled = SIGKILL;        // waitpid status of death by SIGKILL

class SupervisorTest : public testing::Test {
protected:
    SupervisorTest() { supervisor = makeSupervisor(); }

    // Assigning the result to the supervisor member acts as a restart: the new one is built first,
    // then the old one is destroyed.
    std::unique_ptr<Supervisor> makeSupervisor(bool graphical = true) {
        SupervisorSetup setup;
        setup.uid = 501;
        setup.launcher = launcher;
        // Reads the fixture's clock at each call, so changing now is enough to move the
        // supervisor's time.
        setup.now = [this] { return now; };
        // The fixture does not create the "state" folder, so the list has to be written where no
        // folder has been prepared.
        setup.disabledListFile = dir / "state" / "disabled";
        setup.graphicalSession = graphical;
        setup.onAgentAccepted = [this](const std::filesystem::path& file) { accepted.push_back(file.string()); };
        return std::make_unique<Supervisor>(std::move(setup));
    }

    // Returns the path of a complete file: the temporary stream closes at the end of its
    // statement, before the return. A second call with the same label overwrites the first file.
    // The program path is never executed, since starts go to the scripted launcher.
    std::string agentFile(const std::string& label, const std::string& keys) {
        const std::filesystem::path file = dir / (label + ".plist");
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                               "<key>Label</key><string>" << label << "</string>\n"
                               "<key>ProgramArguments</key><array><string>/bin/agent</string></array>\n"
                            << keys << "</dict>\n</plist>\n";
        return file.string();
    }

    // Only for requests answered before handle() returns. The callback refers to a local variable,
    // so a later answer would write to a variable that no longer exists; use askLater for those.
    // If no answer comes, the -1000 set here is returned.
    Supervisor::Reply ask(const std::vector<std::string>& request) {
        Supervisor::Reply answer{-1000, "no answer"};
        supervisor->handle(request, [&answer](const Supervisor::Reply& reply) { answer = reply; });
        return answer;
    }

    // Asks, keeping the answer for later (bootout and kickstart -k answer when the process ends).
    std::shared_ptr<std::optional<Supervisor::Reply>> askLater(const std::vector<std::string>& request) {
        // The callback holds its own share of the optional, so an answer can arrive after this
        // function has returned. An empty optional means not answered yet.
        auto answer = std::make_shared<std::optional<Supervisor::Reply>>();
        supervisor->handle(request, [answer](const Supervisor::Reply& reply) { *answer = reply; });
        return answer;
    }

    // The 501 in the domain must match the uid given in makeSupervisor; another number is refused
    // as not permitted.
    int bootstrap(const std::string& file) { return ask({"bootstrap", "gui/501", file}).exitCode; }
    int print(const std::string& label) { return ask({"print", "gui/501/" + label}).exitCode; }

    // Moves the clock in one jump and runs due work once, at the end. Checking that nothing
    // happens early takes two calls, such as 1999 ms and then 1 ms.
    void advance(std::chrono::milliseconds by) {
        now += by;
        supervisor->runDue();
    }

    test::TempDir dir{"qm-supervisor"};
    std::shared_ptr<ScriptedLauncher> launcher = std::make_shared<ScriptedLauncher>();
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::vector<std::string> accepted;
    // Declared last so that it is destroyed first, while the clock and the accepted list its
    // callbacks use still exist.
    std::unique_ptr<Supervisor> supervisor;
};

TEST_F(SupervisorTest, BootstrapRunsAnAgentThatRunsAtLoad) {
    const std::string file = agentFile("com.test.a", "<key>RunAtLoad</key><true/>\n");

    EXPECT_EQ(bootstrap(file), exit_code::ok);

    EXPECT_THAT(launcher->started, ElementsAre("com.test.a"));
    EXPECT_EQ(supervisor->pidOf("com.test.a"), 100);
    EXPECT_EQ(print("com.test.a"), exit_code::ok);
    EXPECT_THAT(ask({"print", "gui/501/com.test.a"}).output, HasSubstr("state = running"));
    // The callback receives the path that was passed to bootstrap, once for the accepted agent.
    EXPECT_THAT(accepted, ElementsAre(file));
}

TEST_F(SupervisorTest, LoadedWithoutRunAtLoadWaitsForKickstart) {
    EXPECT_EQ(bootstrap(agentFile("com.test.a", "<key>RunAtLoad</key><false/>\n")), exit_code::ok);
    EXPECT_TRUE(launcher->started.empty());
    EXPECT_EQ(print("com.test.a"), exit_code::ok) << "loaded counts, running or not";

    // With no process running, -k has nothing to end, so the agent starts and the answer comes
    // within the call.
    EXPECT_EQ(ask({"kickstart", "-k", "gui/501/com.test.a"}).exitCode, exit_code::ok);
    EXPECT_EQ(supervisor->pidOf("com.test.a"), 100);
    EXPECT_EQ(ask({"kickstart", "gui/501/com.test.a"}).exitCode, exit_code::ok) << "already running: nothing to do";
    EXPECT_EQ(launcher->started.size(), 1u);
}

TEST_F(SupervisorTest, BootstrapRefusals) {
    const std::string file = agentFile("com.test.a", "");
    ASSERT_EQ(bootstrap(file), exit_code::ok);
    // The label is already loaded, and that alone refuses the second request; the agent has no
    // running process.
    EXPECT_EQ(bootstrap(file), exit_code::alreadyLoaded);

    // A label can be disabled before any agent with that name has been loaded.
    ASSERT_EQ(ask({"disable", "gui/501/com.test.b"}).exitCode, exit_code::ok);
    // Being disabled outranks RunAtLoad: the agent is neither started nor left loaded, as the
    // print after it shows.
    EXPECT_EQ(bootstrap(agentFile("com.test.b", "<key>RunAtLoad</key><true/>\n")), exit_code::disabled);
    EXPECT_EQ(print("com.test.b"), exit_code::notFound);

    EXPECT_EQ(bootstrap((dir / "missing.plist").string()), exit_code::ioError);
    std::ofstream(dir / "broken.plist") << "<plist><dict><key>Label</key>";
    EXPECT_EQ(bootstrap((dir / "broken.plist").string()), exit_code::ioError);
    EXPECT_EQ(ask({"bootstrap", "gui/502", file}).exitCode, exit_code::notPermitted) << "another user's domain";
    // A relative path is a malformed request, so it gets the usage code and not the I/O error of a
    // missing file.
    EXPECT_EQ(ask({"bootstrap", "gui/501", "relative.plist"}).exitCode, exit_code::usage);
    EXPECT_TRUE(launcher->started.empty());
}

// A FIFO (or a terminal) named as the property list would hold the supervisor's one thread until
// someone writes to it; only a regular file is read.
TEST_F(SupervisorTest, BootstrapOfSomethingOtherThanAFileFailsAtOnce) {
    const std::filesystem::path fifo = dir / "fifo.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    EXPECT_EQ(bootstrap(fifo.string()), exit_code::ioError);
    EXPECT_EQ(bootstrap(dir.path().string()), exit_code::ioError) << "a folder";
    EXPECT_EQ(bootstrap(agentFile("com.test.a", "")), exit_code::ok) << "a plain file still loads";
}

TEST_F(SupervisorTest, GraphicalAgentsLoadOnlyInAGraphicalSession) {
    const std::string file = agentFile("com.test.app", "<key>LimitLoadToSessionType</key><string>Aqua</string>\n");
    EXPECT_EQ(bootstrap(file), exit_code::ok);

    // The new supervisor has nothing loaded, so the refusal of the same file comes from the
    // session and not from a duplicate label.
    supervisor = makeSupervisor(false);
    EXPECT_EQ(bootstrap(file), exit_code::ioError);
    EXPECT_EQ(bootstrap(agentFile("com.test.plain", "")), exit_code::ok);
}

TEST_F(SupervisorTest, KeepAliveRespawnsNoSoonerThanTheThrottleAfterTheLastLaunch) {
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>KeepAlive</key><true/>\n"
                                               "<key>ThrottleInterval</key><integer>5</integer>\n")),
              exit_code::ok);
    ASSERT_THAT(launcher->started, ElementsAre("com.test.a")) << "KeepAlive runs the agent at load";

    // With the launch at 0 s and a throttle of 5 s, a death at 2 s leaves 3 s to wait. The next
    // two steps reach 4.999 s, where nothing may start, and then 5 s exactly, where the respawn is
    // due.
    advance(2000ms);
    supervisor->childExited(100, kKilled);
    EXPECT_EQ(supervisor->nextDeadline(), now + 3000ms);
    advance(2999ms);
    EXPECT_EQ(launcher->started.size(), 1u) << "5 s after the launch, not before";
    advance(1ms);
    EXPECT_EQ(launcher->started.size(), 2u);
    EXPECT_EQ(supervisor->pidOf("com.test.a"), 101);

    // A process that lived longer than the throttle comes back at once.
    advance(60s);
    supervisor->childExited(101, kExitedZero);
    // The second launch was 60 s ago, so its 5 s have long passed and the deadline is the present
    // moment. The exit only schedules the respawn; runDue() performs it.
    EXPECT_EQ(supervisor->nextDeadline(), now);
    supervisor->runDue();
    EXPECT_EQ(launcher->started.size(), 3u);
}

// A throttle of 0 (or none at all between launches) would relaunch an agent that ends at once
// about a thousand times a second, each launch logged.
TEST_F(SupervisorTest, AThrottleBelowOneSecondIsRaisedToOneAndTheLogSaysSo) {
    // Capture has to begin before the bootstrap, because the message is written while the agent
    // loads.
    test::CapturedDefaultLog log;
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>KeepAlive</key><true/>\n"
                                               "<key>ThrottleInterval</key><integer>0</integer>\n")),
              exit_code::ok);
    EXPECT_THAT(log.text(), HasSubstr("com.test.a asks for ThrottleInterval 0 s; respawns keep at least 1 s apart"));

    // The agent ends at once, again and again, for ten seconds.
    for (int step = 0; step < 10'000; ++step) {
        // pidOf gives 0 while the agent waits for its respawn, and those steps only move the
        // clock.
        if (const pid_t pid = supervisor->pidOf("com.test.a"); pid != 0) {
            supervisor->childExited(pid, kExitedZero);
        }
        advance(1ms);
    }
    // Launches fall at 0 s, 1 s and so on up to 10 s, the instant the last step reaches, which
    // makes eleven. The lower bound leaves room for one fewer.
    EXPECT_LE(launcher->started.size(), 11u) << "one launch a second at most";
    EXPECT_GE(launcher->started.size(), 10u) << "and still one a second";
}

TEST_F(SupervisorTest, AProgramThatCannotStartIsRetriedAfterTheThrottle) {
    launcher->failStarts = true;
    // Loading succeeds even though the program cannot start: the agent stays loaded and its launch
    // is tried again later.
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>KeepAlive</key><true/>\n"
                                               "<key>ThrottleInterval</key><integer>10</integer>\n")),
              exit_code::ok);
    // The wait counts from the failed attempt, so a missing program is not retried in a tight
    // loop.
    EXPECT_EQ(supervisor->nextDeadline(), now + 10s);
    launcher->failStarts = false;
    advance(10s);
    EXPECT_EQ(supervisor->pidOf("com.test.a"), 100);
}

TEST_F(SupervisorTest, BootoutTermsThenKillsAfterTheExitTimeoutAndAnswersOnceGone) {
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>RunAtLoad</key><true/>\n<key>KeepAlive</key><true/>\n"
                                               "<key>ExitTimeOut</key><integer>2</integer>\n")),
              exit_code::ok);

    // The request sends SIGTERM at once and starts the two-second exit timeout. The two steps
    // below stop at 1.999 s, where there is still one signal, and at 2 s, where SIGKILL follows.
    const auto answer = askLater({"bootout", "gui/501/com.test.a"});
    EXPECT_THAT(launcher->signals, ElementsAre(std::pair<pid_t, int>{100, SIGTERM}));
    EXPECT_FALSE(answer->has_value()) << "answered only when the process has gone";
    advance(1999ms);
    EXPECT_EQ(launcher->signals.size(), 1u);
    advance(1ms);
    EXPECT_THAT(launcher->signals, ElementsAre(std::pair<pid_t, int>{100, SIGTERM}, std::pair<pid_t, int>{100, SIGKILL}));

    // Sending SIGKILL does not finish the bootout; the reported exit does, and only then is the
    // agent unloaded and the caller answered.
    supervisor->childExited(100, kKilled);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->exitCode, exit_code::ok);
    EXPECT_EQ(print("com.test.a"), exit_code::notFound);
    EXPECT_EQ(supervisor->nextDeadline(), std::nullopt) << "no KeepAlive respawn after a bootout";
    EXPECT_EQ(launcher->started.size(), 1u);
}

TEST_F(SupervisorTest, BootoutOfAnIdleAgentUnloadsAtOnce) {
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "")), exit_code::ok);
    // There is no process to wait for, so ask() is enough here, unlike the bootout of a running
    // agent.
    EXPECT_EQ(ask({"bootout", "gui/501/com.test.a"}).exitCode, exit_code::ok);
    EXPECT_EQ(ask({"bootout", "gui/501/com.test.a"}).exitCode, exit_code::notFound);
    EXPECT_EQ(bootstrap(agentFile("com.test.a", "")), exit_code::ok) << "loads again after the bootout";
}

TEST_F(SupervisorTest, KickstartKillRestartsTheAgentAndAnswersWithTheNewProcess) {
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>RunAtLoad</key><true/>\n<key>KeepAlive</key><true/>\n")),
              exit_code::ok);

    const auto answer = askLater({"kickstart", "-k", "gui/501/com.test.a"});
    EXPECT_THAT(launcher->signals, ElementsAre(std::pair<pid_t, int>{100, SIGTERM}));
    EXPECT_FALSE(answer->has_value());
    // This exit belongs to the requested restart, so the new process starts inside this call,
    // without runDue() and with no time passed since the first launch.
    supervisor->childExited(100, SIGTERM);

    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->exitCode, exit_code::ok);
    EXPECT_EQ(supervisor->pidOf("com.test.a"), 101) << "started again at once, throttle or not";
    // The restart must not also leave a KeepAlive respawn pending, or a second start would follow
    // later.
    EXPECT_EQ(supervisor->nextDeadline(), std::nullopt);
}

TEST_F(SupervisorTest, BootoutDuringARestartWins) {
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>RunAtLoad</key><true/>\n")), exit_code::ok);
    const auto restart = askLater({"kickstart", "-k", "gui/501/com.test.a"});
    const auto bootout = askLater({"bootout", "gui/501/com.test.a"});
    // Both requests wait for the same process, so this one exit settles both. The agent is
    // unloaded, which answers the bootout with ok and the restart with notFound, and nothing new
    // is started.
    supervisor->childExited(100, SIGTERM);

    EXPECT_EQ((*bootout)->exitCode, exit_code::ok);
    EXPECT_EQ((*restart)->exitCode, exit_code::notFound);
    EXPECT_EQ(launcher->started.size(), 1u);
}

TEST_F(SupervisorTest, DisabledLabelsPersistAcrossSupervisors) {
    ASSERT_EQ(ask({"disable", "gui/501/com.test.a"}).exitCode, exit_code::ok);
    // Enabling a label that was never disabled is recorded too, and appears as its own line in the
    // list below.
    ASSERT_EQ(ask({"enable", "gui/501/com.test.b"}).exitCode, exit_code::ok);

    // The replacement can know these labels only from the disabled list file, since nothing else
    // carries them over.
    supervisor = makeSupervisor();
    const Supervisor::Reply reply = ask({"print-disabled", "gui/501"});

    EXPECT_EQ(reply.exitCode, exit_code::ok);
    EXPECT_EQ(reply.output, "disabled services = {\n"
                            "\t\"com.test.a\" => disabled\n"
                            "\t\"com.test.b\" => enabled\n"
                            "}\n");
    EXPECT_EQ(bootstrap(agentFile("com.test.a", "")), exit_code::disabled);
    // Enabling lifts the stored refusal, and the same label then loads.
    ASSERT_EQ(ask({"enable", "gui/501/com.test.a"}).exitCode, exit_code::ok);
    EXPECT_EQ(bootstrap(agentFile("com.test.a", "")), exit_code::ok);
}

TEST_F(SupervisorTest, ShutDownStopsEveryAgent) {
    ASSERT_EQ(bootstrap(agentFile("com.test.a", "<key>RunAtLoad</key><true/>\n<key>KeepAlive</key><true/>\n")),
              exit_code::ok);
    ASSERT_EQ(bootstrap(agentFile("com.test.b", "")), exit_code::ok);

    // One agent is running and the other is only loaded, so idleness hinges on the exit of pid
    // 100. KeepAlive must not bring that agent back during the shutdown, hence the single start at
    // the end.
    supervisor->shutDown();
    EXPECT_FALSE(supervisor->idle());
    supervisor->childExited(100, SIGTERM);

    EXPECT_TRUE(supervisor->idle());
    EXPECT_EQ(launcher->started.size(), 1u);
}

TEST_F(SupervisorTest, LoginLoadsTheAgentsFolder) {
    std::filesystem::create_directories(dir / "agents");
    // The file is renamed so that its name no longer matches the label; requests still find the
    // agent by the Label inside it.
    std::filesystem::rename(agentFile("com.test.a", "<key>RunAtLoad</key><true/>\n"), dir / "agents" / "a.plist");
    std::filesystem::rename(agentFile("com.test.b", ""), dir / "agents" / "b.plist");
    std::ofstream(dir / "agents" / "notes.txt") << "not an agent";
    // An unreadable property list must not throw out of loadAgentsIn or keep the valid agents
    // beside it from loading.
    std::ofstream(dir / "agents" / "c.plist") << "broken";

    supervisor->loadAgentsIn(dir / "agents");

    EXPECT_EQ(print("com.test.a"), exit_code::ok);
    EXPECT_EQ(print("com.test.b"), exit_code::ok);
    EXPECT_THAT(launcher->started, ElementsAre("com.test.a"));
}

struct RequestCase {
    const char* why;
    std::vector<std::string> request;
    int exitCode;
};
// SupervisorTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class SupervisorRequests : public SupervisorTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(SupervisorRequests, AnswerMalformedOrForeignRequestsWithAnError) {
    const RequestCase& c = GetParam();
    // Goes through ask(), so a new row must be a request that is answered at once.
    EXPECT_EQ(ask(c.request).exitCode, c.exitCode) << c.why;
}

// Each row gets a fresh supervisor with nothing loaded, so the codes also show the order of the
// checks. Another user's service is notPermitted, and an unknown kickstart option is a usage
// error, although neither label is loaded; only a well-formed request in the supervisor's own
// domain gets as far as notFound. Printing the domain itself succeeds even when it is empty.
INSTANTIATE_TEST_SUITE_P(Cases, SupervisorRequests, testing::Values(
    RequestCase{"no verb", {}, exit_code::usage},
    RequestCase{"unknown verb", {"load", "/x.plist"}, exit_code::usage},
    RequestCase{"missing target", {"bootout"}, exit_code::usage},
    RequestCase{"another user's service", {"print", "gui/0/com.test.a"}, exit_code::notPermitted},
    RequestCase{"another user's disabled list", {"print-disabled", "gui/502"}, exit_code::notPermitted},
    RequestCase{"the system domain", {"print", "system/com.test.a"}, exit_code::usage},
    RequestCase{"a label with blanks", {"disable", "gui/501/a b"}, exit_code::usage},
    RequestCase{"kickstart with an unknown option", {"kickstart", "-x", "gui/501/com.test.a"}, exit_code::usage},
    RequestCase{"not loaded", {"kickstart", "-k", "gui/501/com.test.a"}, exit_code::notFound},
    RequestCase{"the domain itself", {"print", "gui/501"}, exit_code::ok}));

} // namespace
} // namespace quavermint::launchd
