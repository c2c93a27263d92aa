// launchctl and the agent supervisor as a user runs them on a machine where another local user
// made the supervisor's old fixed folder "/tmp/quavermint-launchd-<uid>" first. Real processes of
// two users; /tmp and /dev/shm are the test's own (TwoUserMachine).
#include "app/launchd/LaunchctlExit.h"
#include "platform/os/ProcessLiveness.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/FileMode.h"
#include "support/FileText.h"
#include "support/TwoUserMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace quavermint::launchd {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class LaunchctlBesideAnotherUser : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = test::TwoUserMachine::unavailableReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        machine = std::make_unique<test::TwoUserMachine>();
    }

    ~LaunchctlBesideAnotherUser() override {
        if (machine == nullptr) {
            return;
        }
        std::ifstream lock(controlFolder() / "launchd.lock");
        pid_t supervisor = 0;
        if (lock >> supervisor && supervisor > 0 && ::kill(supervisor, SIGTERM) == 0) { // boots the agent out
            const auto pid = static_cast<std::uint32_t>(supervisor);
            EXPECT_TRUE(test::eventually([&] { return !os::isProcessRunning(pid); }))
                << "the supervisor ends on SIGTERM";
        }
    }

    fs::path controlFolder() const { return machine->runtimeDir() / "quavermint-launchd"; }
    std::string domain() const { return "gui/" + std::to_string(machine->uid()); }

    // An agent running the test program, logging its starts to a file of the user's.
    fs::path writeAgent(const std::string& label) const {
        const fs::path plist = machine->home() / (label + ".plist");
        std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                             << "\t<key>Label</key>\n\t<string>" << label << "</string>\n"
                             << "\t<key>ProgramArguments</key>\n\t<array><string>" << QM_TEST_AGENT
                             << "</string><string>--log</string><string>" << agentLog().string()
                             << "</string><string>--out</string><string>hello</string><string>--stay</string></array>\n"
                             << "\t<key>RunAtLoad</key>\n\t<true/>\n"
                             << "\t<key>StandardOutPath</key>\n\t<string>" << agentOutput().string() << "</string>\n"
                             << "</dict>\n</plist>\n";
        return plist;
    }
    fs::path agentLog() const { return machine->home() / "agent.log"; }
    // Where the application's service agent sends its output: the run folder's "Logs".
    fs::path agentOutput() const { return machine->runtimeDir() / "Quavermint" / "Logs" / "daemon_stdout.log"; }

    // launchctl run as the user to its end: its exit status; its messages go to `output`.
    int launchctl(const std::vector<std::string>& args, std::string* output = nullptr) const {
        test::ChildProcess::Options options = machine->programOptions(QM_LAUNCHCTL, args);
        options.pipeStdout = true;
        options.stderrToStdout = true;
        test::ChildProcess run(options);
        std::string text;
        while (const std::optional<std::string> line = run.readLine()) {
            text += *line + "\n";
        }
        if (output != nullptr) {
            *output = text;
        }
        return run.waitExit().value_or(-1);
    }

    std::unique_ptr<test::TwoUserMachine> machine;
};

TEST_F(LaunchctlBesideAnotherUser, TheOtherUsersOldSupervisorFolderNoLongerKeepsTheAgentsFromRunning) {
    const fs::path oldFolder = machine->tmp() / ("quavermint-launchd-" + std::to_string(machine->uid()));
    ASSERT_EQ(machine->asOtherUser([folder = oldFolder.string()] {
        return ::mkdir(folder.c_str(), 0755) == 0 ? 0 : 1;
    }), 0);

    std::string output;
    EXPECT_EQ(launchctl({"bootstrap", domain(), writeAgent("com.test.beside").string()}, &output), exit_code::ok)
        << output;
    EXPECT_TRUE(test::eventually([&] { return test::readFile(agentLog()).find("start ") != std::string::npos; }))
        << "the agent runs";
    EXPECT_TRUE(test::eventually([&] { return test::readFile(agentOutput()) == "hello\n"; }));
    EXPECT_EQ(test::modeOf(agentOutput()), 0600u);
    EXPECT_EQ(test::modeOf(controlFolder()), 0700u);
    EXPECT_TRUE(fs::is_empty(oldFolder)) << "nothing of ours in the other user's folder";
}

// Without a runtime folder the supervisor's folder is the user's own in /tmp; one another user
// made first is refused by name.
TEST_F(LaunchctlBesideAnotherUser, WithoutARuntimeFolderASquattedFolderIsRefusedByName) {
    const fs::path folder = machine->tmp() / ("quavermint-" + std::to_string(machine->uid()));
    ASSERT_EQ(machine->asOtherUser([path = folder.string()] { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : 1; }), 0);
    test::ChildProcess::Options options = machine->programOptions(QM_LAUNCHCTL, {"print-disabled", domain()});
    std::erase_if(options.env, [](const auto& pair) { return pair.first == "XDG_RUNTIME_DIR"; });
    options.unsetEnv.push_back("XDG_RUNTIME_DIR");
    options.pipeStdout = true;
    options.stderrToStdout = true;
    test::ChildProcess run(options);
    std::string output;
    while (const std::optional<std::string> line = run.readLine()) {
        output += *line + "\n";
    }
    EXPECT_EQ(run.waitExit(), exit_code::unavailable);
    EXPECT_THAT(output, HasSubstr("/tmp/quavermint-" + std::to_string(machine->uid()) +
                                  " is not a private folder of ours: another user"));
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace
} // namespace quavermint::launchd
