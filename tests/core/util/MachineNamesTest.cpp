/*
 * Checks how socket, folder and shared names are derived from the environment. Each table row
 * pairs an override variable with the function that obeys it, and one test runs the row with the
 * runtime folder set, with it unusable, and with the override empty or filled. The variables
 * change between calls within one test, so the functions have to read them on each call and not
 * keep an earlier answer.
 */
#include "core/util/MachineNames.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

namespace quavermint {
namespace {

const std::string kUid = std::to_string(::geteuid());

// read is a std::function so that launchdControlDir, which returns a path, can be wrapped to give
// a string like the others.
struct NameCase {
    const char* env;
    std::function<std::string()> read;
    std::string inRuntimeFolder; // with XDG_RUNTIME_DIR=/run/user/1000
    std::string withoutOne;      // with XDG_RUNTIME_DIR unset
};

class MachineName : public testing::TestWithParam<NameCase> {};

// Another local user can make any fixed name in /tmp or /dev/shm first; none of ours is fixed.
TEST_P(MachineName, LivesWhereOnlyThisUserCanMakeItUnlessOverridden) {
    const NameCase& c = GetParam();
    // Clears an override that the surrounding environment may carry, as it would win over the
    // cases below.
    test::ScopedEnv unset(c.env, nullptr);
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(c.read(), c.inRuntimeFolder);
    }
    // A relative folder would depend on the working directory, so it counts as unset. The cast
    // gives the list one element type, which nullptr beside string literals would not.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", unusable);
        EXPECT_EQ(c.read(), c.withoutOne) << "XDG_RUNTIME_DIR=" << (unusable ? unusable : "(unset)");
    }
    {
        test::ScopedEnv empty(c.env, "");
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(c.read(), c.inRuntimeFolder) << "an empty override counts as unset";
    }
    {
        // The override is the whole name and nothing is joined to it, so XDG_RUNTIME_DIR does not
        // matter here.
        test::ScopedEnv overridden(c.env, "/tmp/qm-override-name");
        EXPECT_EQ(c.read(), "/tmp/qm-override-name");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, MachineName, testing::Values(
    NameCase{"QUAVERMINT_CTL_SOCKET", controlSocketPath, "/run/user/1000/com.quavermint.ctl",
             "/tmp/quavermint-" + kUid + "/com.quavermint.ctl"},
    NameCase{"QUAVERMINT_RUN_DIR", runDir, "/run/user/1000/Quavermint", "/tmp/quavermint-" + kUid + "/Quavermint"},
    NameCase{"QUAVERMINT_LAUNCHD_DIR", [] { return launchdControlDir().string(); },
             "/run/user/1000/quavermint-launchd", "/tmp/quavermint-" + kUid + "/quavermint-launchd"},
    // Shared memory and abstract socket names have no folder: the uid makes them the user's.
    NameCase{"QUAVERMINT_RING_NAME", ringName, "/com.quavermint.audio-" + kUid, "/com.quavermint.audio-" + kUid},
    NameCase{"QUAVERMINT_XPC_NAME", xpcServiceName, "com.quavermint.daemon.xpc-" + kUid,
             "com.quavermint.daemon.xpc-" + kUid}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.env); });

TEST(MachineNames, TheServiceAgentsOutputFollowsTheRunFolder) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    {
        test::ScopedEnv run("QUAVERMINT_RUN_DIR", nullptr);
        EXPECT_EQ(agentLogDir(), "/run/user/1000/Quavermint/Logs");
    }
    // Moves the logs along with the run folder, although XDG_RUNTIME_DIR is still set.
    test::ScopedEnv run("QUAVERMINT_RUN_DIR", "/srv/qm-run");
    EXPECT_EQ(agentLogDir(), "/srv/qm-run/Logs");
}

TEST(MachineNames, ALaunchdOverrideMustBeAnAbsolutePath) {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    // The relative value is passed over as if unset, and the runtime folder decides again.
    test::ScopedEnv relative("QUAVERMINT_LAUNCHD_DIR", "relative/launchd");
    EXPECT_EQ(launchdControlDir(), "/run/user/1000/quavermint-launchd");
}

} // namespace
} // namespace quavermint
