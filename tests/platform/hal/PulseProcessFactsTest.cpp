/*
 * Checks how a client process gets its identity: the application name in Flatpak's info text, the
 * choice of a bundle id among three candidates, and the parent pid. The parser and the choice work
 * on literal strings, while the last test asks the running system about the test process itself.
 */
#include "platform/hal/pulse/ProcessFacts.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace quavermint::hal::pulse {
namespace {

struct FlatpakCase {
    const char* why;
    const char* info;
    const char* expected;
};

class FlatpakIdOfInfo : public testing::TestWithParam<FlatpakCase> {};

TEST_P(FlatpakIdOfInfo, ReadsTheApplicationName)
{
    EXPECT_EQ(flatpakIdFromInfo(GetParam().info), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatpakIdOfInfo,
    testing::Values(FlatpakCase{"an application", "[Application]\nname=org.mozilla.firefox\nruntime=x\n",
                                "org.mozilla.firefox"},
                    FlatpakCase{"spaces around the value", "[Application]\n name = com.spotify.Client \n",
                                "com.spotify.Client"},
                    FlatpakCase{"name in another group only", "[Instance]\nname=nope\n[Application]\nruntime=x\n", ""},
                    FlatpakCase{"a runtime, not an application", "[Runtime]\nname=org.freedesktop.Platform\n", ""},
                    FlatpakCase{"empty file", "", ""}),
    test::caseName<FlatpakCase>);

TEST(ProcessFacts, TheBundleIdPrefersTheApplicationIdThenFlatpakThenTheBinary)
{
    // The first two candidates differ only in the case of one letter, which shows that the first
    // is returned unaltered.
    EXPECT_EQ(bundleIdFor("com.spotify.client", "com.spotify.Client", "spotify"), "com.spotify.client");
    EXPECT_EQ(bundleIdFor("", "org.mozilla.firefox", "firefox-bin"), "org.mozilla.firefox");
    EXPECT_EQ(bundleIdFor("", "", "vlc"), "vlc");
    EXPECT_EQ(bundleIdFor("", "", ""), "");
}

TEST(ProcessFacts, TheParentOfThisProcessIsReadFromProc)
{
    EXPECT_EQ(parentPidOf(::getpid()), ::getppid());
    EXPECT_FALSE(parentPidOf(0).has_value());
    // Far above 4194304, the highest pid limit Linux allows, so no running process can turn up
    // under this number.
    EXPECT_FALSE(parentPidOf(0x7FFFFFF0).has_value()) << "no such process";
    EXPECT_EQ(flatpakIdOf(::getpid()), "") << "the tests are not sandboxed";
}

} // namespace
} // namespace quavermint::hal::pulse
