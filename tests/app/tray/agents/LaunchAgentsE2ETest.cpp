// The launch agents for real: our launchctl and supervisor, the capture service as the service
// agent and the tests' agent program as the application. Install, restart, switch modes, repair a
// disabled service and uninstall, as the application does on a machine without systemd.
#include "app/tray/agents/LaunchAgents.h"

#include "support/Eventually.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace quavermint::launch_agent {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Makes a real connection and drops it at once, so a socket file left behind by a dead service
// does not count as running.
bool acceptsConnections(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed buffer, which keeps the path terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // If no descriptor can be had, fd is -1, connect() fails on it and the answer is false.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class LaunchAgentsE2ETest : public testing::Test {
protected:
    LaunchAgentsE2ETest() {
        LaunchAgentsSetup setup;
        setup.launchctl = std::make_shared<LaunchctlProgramRunner>(QM_LAUNCHCTL);
        setup.homeFolder = [this] { return sandbox.home; };
        setup.uid = ::getuid();
        setup.programs = {QM_DAEMON_BINARY, QM_TEST_AGENT, (sandbox.runDir / "Logs").string()};
        setup.fallbackFolder = root / "fallback";
        setup.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
        agents = std::make_unique<LaunchAgents>(std::move(setup));
    }

    // Stops the supervisor named in the lock file and waits for the service to go. This body runs
    // before any member is destroyed, so the socket path and the temporary folders are still there
    // while it waits.
    ~LaunchAgentsE2ETest() override {
        std::ifstream lock(root / "launchd" / "launchd.lock");
        pid_t supervisor = 0;
        // A missing or unreadable lock file leaves the pid at 0, and kill(0, ...) would signal the
        // test's own process group.
        if (lock >> supervisor && supervisor > 0) {
            ::kill(supervisor, SIGTERM); // boots the service out on its way
        }
        EXPECT_TRUE(eventually([&] { return !serviceRuns(); }));
    }

    bool serviceRuns() const { return acceptsConnections(sandbox.socketPath); }

    // Gives 0 when the pid file is missing or empty, so a caller must not take a changed number
    // alone as proof of a new service.
    pid_t servicePid() const {
        std::ifstream in(sandbox.runDir / "quavermint-daemon.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    // The two folders come first because the variables below take their paths from them, and
    // agents comes last so that it is destroyed before the environment is restored.
    test::TempDir root{"qm-agents-e2e"};
    test::ServiceSandbox sandbox{root.path(), "qm-agents"};
    // The supervisor, and through it the service, inherit these names.
    test::ScopedEnv home{"HOME", sandbox.home.c_str()};
    test::ScopedEnv socket{"QUAVERMINT_CTL_SOCKET", sandbox.socketPath.c_str()};
    test::ScopedEnv xpc{"QUAVERMINT_XPC_NAME", sandbox.xpcName.c_str()};
    test::ScopedEnv ring{"QUAVERMINT_RING_NAME", sandbox.ringName.c_str()};
    test::ScopedEnv runDir{"QUAVERMINT_RUN_DIR", sandbox.runDir.c_str()};
    // A path inside the temporary root where this fixture puts no bus, so that the programs
    // started here do not reach the session bus of whoever runs the tests.
    test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str()};
    test::ScopedEnv launchd{"QUAVERMINT_LAUNCHD_DIR", (root / "launchd").c_str()};
    test::ScopedEnv display{"DISPLAY", ":quavermint-test"}; // a graphical session, for the application's agent
    test::ScopedEnv telemetry{"QUAVERMINT_TELEMETRY_HOST", nullptr};
    test::ScopedEnv crashes{"QUAVERMINT_CRASH_REPORT_URL", nullptr};
    test::ScopedEnv state{"XDG_STATE_HOME", nullptr};
    test::ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
    std::unique_ptr<LaunchAgents> agents;
};

TEST_F(LaunchAgentsE2ETest, InstallRestartSwitchModesAndUninstall) {
    ASSERT_TRUE(agents->install(false));
    ASSERT_TRUE(eventually([&] { return serviceRuns(); })) << "always-on runs at load";
    EXPECT_EQ(agents->getStatus(), Status::installed);
    EXPECT_EQ(agents->lastBootstrapExit(), 0);
    const pid_t first = servicePid();

    EXPECT_EQ(agents->kickstartDaemon(), 0);
    // Both halves are needed: between the two processes the pid file may be missing and read as 0,
    // which also differs from first.
    EXPECT_TRUE(eventually([&] { return serviceRuns() && servicePid() != first; })) << "a new service answers";

    // On demand: the service agent is replaced and no longer runs at load...
    ASSERT_TRUE(agents->install(true));
    EXPECT_TRUE(eventually([&] { return !serviceRuns(); }));
    EXPECT_EQ(agents->getStatus(), Status::installed);
    // ...until the application asks for it.
    EXPECT_EQ(agents->kickstartDaemon(), 0);
    EXPECT_TRUE(eventually([&] { return serviceRuns(); }));

    ASSERT_TRUE(agents->uninstall());
    // Checked once, without eventually(), because uninstall has to finish the bootout before it
    // returns.
    EXPECT_FALSE(serviceRuns()) << "booted out before uninstall returns";
    EXPECT_EQ(agents->getStatus(), Status::notInstalled);
}

TEST_F(LaunchAgentsE2ETest, ServiceStartRepairsADisabledService) {
    LaunchctlProgramRunner launchctl(QM_LAUNCHCTL);
    ASSERT_TRUE(launchctl.run({"disable", agents->agentTarget(kServiceLabel)}, 5000ms).exitedWith(0));

    // Install still succeeds, since the files are on disk; the refusal to load shows only in the
    // status and in the failing kickstart.
    ASSERT_TRUE(agents->install(true));
    EXPECT_EQ(agents->getStatus(), Status::plistOnly) << "the disabled service did not load";
    EXPECT_NE(agents->kickstartDaemon(), 0);
    ASSERT_TRUE(agents->isDaemonDisabled());

    ASSERT_TRUE(agents->enableDaemonService());
    // Enabling lifts the block but does not load the agent, so a second install has to bootstrap
    // it before the kickstart can find it.
    ASSERT_TRUE(agents->install(true));
    EXPECT_EQ(agents->kickstartDaemon(), 0);

    EXPECT_TRUE(eventually([&] { return serviceRuns(); }));
    EXPECT_FALSE(agents->isDaemonDisabled());
}

} // namespace
} // namespace quavermint::launch_agent
