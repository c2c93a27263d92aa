// QuavermintDriverHost as a user runs it on a machine where another local user ran the system
// first and so owns "/tmp/Quavermint": real processes of two users on a private PulseAudio server
// both can reach; /tmp and /dev/shm are the test's own (TwoUserMachine).
#include "driver/LoadedDriver.h"
#include "support/ChildProcess.h"
#include "support/FileMode.h"
#include "support/PrivatePulseServer.h"
#include "support/TempDir.h"
#include "support/TwoUserMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <memory>

namespace quavermint::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class DriverHostBesideAnotherUser : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = TwoUserMachine::unavailableReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        machine = std::make_unique<TwoUserMachine>();
        {
            // Outside /tmp, so that the user's programs find it at the same path.
            ScopedEnv folder("TMPDIR", "/var/tmp");
            pulse = std::make_unique<PrivatePulseServer>();
        }
        for (const fs::path& folder : {pulse->folder(), pulse->folder() / "pulse"}) {
            ::chmod(folder.c_str(), 0711);
        }
    }

    void TearDown() override {
        if (host && host->running()) {
            host->signal(SIGTERM);
            EXPECT_EQ(host->waitExit().value_or(-1), 0);
        }
    }

    std::unique_ptr<TwoUserMachine> machine;
    std::unique_ptr<PrivatePulseServer> pulse;
    std::unique_ptr<ChildProcess> host;
};

TEST_F(DriverHostBesideAnotherUser, PublishesQuavermintInputThoughAnotherUserOwnsTheOldRunFolder) {
    const fs::path oldRunFolder = machine->tmp() / "Quavermint";
    ASSERT_EQ(machine->asOtherUser([folder = oldRunFolder.string()] {
        return ::mkdir(folder.c_str(), 0755) == 0 ? 0 : 1;
    }), 0);

    ChildProcess::Options options = machine->programOptions(
        builtDriverHostPath(), {"--driver", builtDriverModulePath(), "--source-name", "quavermint_input", "--ready"});
    options.env.emplace_back("PULSE_SERVER", pulse->address());
    options.pipeStdout = true;
    host = std::make_unique<ChildProcess>(options);
    ASSERT_EQ(host->readLine().value_or("(nothing)"), "ready") << "the host published the source";
    EXPECT_THAT(pulse->pactl({"list", "short", "sources"}), HasSubstr("quavermint_input"));

    EXPECT_EQ(modeOf(machine->runtimeDir() / "Quavermint" / "driver-host"), 0700u) << "its pipe is the user's only";
    EXPECT_TRUE(fs::is_empty(oldRunFolder)) << "nothing of ours in the other user's folder";
}

} // namespace
} // namespace quavermint::test
