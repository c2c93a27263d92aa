#include "core/util/MachineNames.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quavermint {
namespace {

struct NameCase {
    const char* env;
    std::function<std::string()> read;
    const char* fallback;
};

class MachineName : public testing::TestWithParam<NameCase> {};

TEST_P(MachineName, DefaultUnlessOverridden) {
    const NameCase& c = GetParam();
    {
        test::ScopedEnv unset(c.env, nullptr);
        EXPECT_EQ(c.read(), c.fallback);
    }
    {
        test::ScopedEnv empty(c.env, "");
        EXPECT_EQ(c.read(), c.fallback) << "an empty override counts as unset";
    }
    {
        test::ScopedEnv overridden(c.env, "/tmp/qm-override-name");
        EXPECT_EQ(c.read(), "/tmp/qm-override-name");
    }
}

INSTANTIATE_TEST_SUITE_P(Names, MachineName, testing::Values(
    NameCase{"QUAVERMINT_CTL_SOCKET", controlSocketPath, "/tmp/com.quavermint.ctl"},
    NameCase{"QUAVERMINT_XPC_NAME", xpcServiceName, "com.quavermint.daemon.xpc"},
    NameCase{"QUAVERMINT_RING_NAME", ringName, "/com.quavermint.audio"},
    NameCase{"QUAVERMINT_RUN_DIR", runDir, "/tmp/Quavermint"}));

} // namespace
} // namespace quavermint
