/*
 * Tests reading the service's pid file and stopping the process it names, using real child
 * processes. startFakeService() copies the test agent under a chosen program name and writePid()
 * puts a pid in the file, so a test can pair the file with the service, with another program or
 * with a dead process.
 */
#include "app/tray/shell/ServiceStop.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

class ServiceStopTest : public testing::Test {
protected:
    // The test agent under the service's program name, staying until SIGTERM.
    std::unique_ptr<test::ChildProcess> startFakeService(const std::string& name)
    {
        const auto program = dir / name;
        // copy_file() fails on an existing target, so a second start under the same name reuses
        // the copy.
        if (!std::filesystem::exists(program)) {
            std::filesystem::copy_file(QM_TEST_AGENT, program);
        }
        test::ChildProcess::Options options;
        options.args = {program.string(), "--stay"};
        return std::make_unique<test::ChildProcess>(options);
    }
    // The temporary stream closes at the end of the statement, so the number is in the file before
    // anyone reads it.
    void writePid(pid_t pid) { std::ofstream(pidFile) << pid << "\n"; }

    test::TempDir dir{"qm-stop"};
    std::filesystem::path pidFile = dir / "quavermint-daemon.pid";
};

TEST_F(ServiceStopTest, ReadsOnlyAWholePositiveNumber)
{
    // Blanks around the number are accepted, anything else beside it is not. Zero and negative
    // values must be refused because kill() takes them as process groups and not as one process.
    const struct {
        const char* text;
        std::optional<pid_t> pid;
    } cases[] = {{"1234\n", 1234}, {"  77 ", 77}, {"", std::nullopt}, {"0", std::nullopt},
                 {"-5", std::nullopt}, {"12 13", std::nullopt}, {"12abc", std::nullopt}};
    for (const auto& c : cases) {
        std::ofstream(pidFile) << c.text;
        EXPECT_EQ(readServicePid(pidFile), c.pid) << '"' << c.text << '"';
    }
    EXPECT_EQ(readServicePid(dir / "missing"), std::nullopt);
}

TEST_F(ServiceStopTest, StopsTheServiceNamedInThePidFile)
{
    auto service = startFakeService(kServiceProgramName);
    writePid(service->pid());
    EXPECT_TRUE(isOurService(service->pid()));
    EXPECT_EQ(stopServiceByPidFile(pidFile, 5s), ServiceStopResult::stopped);
    EXPECT_TRUE(service->waitExit(5s).has_value());
}

TEST_F(ServiceStopTest, LeavesAnotherProgramAloneWhateverThePidFileSays)
{
    // The same agent binary under another name, so only the program name tells it from the
    // service.
    auto other = startFakeService("NotTheService");
    writePid(other->pid());
    EXPECT_FALSE(isOurService(other->pid()));
    EXPECT_EQ(stopServiceByPidFile(pidFile, 1s), ServiceStopResult::refused);
    EXPECT_TRUE(other->running());
    // The refused stop left it running, and the agent stays until SIGTERM, so the test ends it
    // itself.
    other->signal(SIGTERM);
    other->waitExit(5s);
}

TEST_F(ServiceStopTest, EmptyOrDeadPidFileMeansNoService)
{
    std::ofstream(pidFile) << "";
    EXPECT_EQ(stopServiceByPidFile(pidFile, 1s), ServiceStopResult::noService);
    auto service = startFakeService(kServiceProgramName);
    const pid_t pid = service->pid();
    service->signal(SIGKILL);
    // The process must be gone before its pid is written, or the file would name a live service.
    service->waitExit(5s);
    writePid(pid);
    EXPECT_EQ(stopServiceByPidFile(pidFile, 1s), ServiceStopResult::noService);
}

} // namespace
} // namespace quavermint
