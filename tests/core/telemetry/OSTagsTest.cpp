/*
 * Checks how facts about the machine become tags, in two separate steps. Reading takes its file
 * paths as arguments, so temporary files can stand in for the system's, and turning facts into
 * tags works on a plain struct that the tests fill by hand. The parser for the os-release text is
 * tested on its own with a table of cases.
 */
#include "core/telemetry/OSTags.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quavermint::sentry::detail {
namespace {

using Tags = std::vector<std::pair<std::string, std::string>>;

TEST(OSTags, AllFactsGiveAllTagsInOrder) {
    OSFacts facts;
    facts.systemName = "Linux";
    facts.release = "6.1.0-18-amd64";
    facts.machine = "x86_64";
    facts.osVersion = "Debian GNU/Linux 12 (bookworm)";
    facts.model = "ThinkPad X1";
    // 16 times 2^30 bytes, so exactly 16 in the tag.
    facts.ramBytes = 17179869184ULL;
    EXPECT_EQ(osTagsFrom(facts), (Tags{{"os.name", "Linux"},
                                       {"os.kernel", "6.1.0-18-amd64"},
                                       {"cpu.arch", "x86_64"},
                                       {"os.version", "Debian GNU/Linux 12 (bookworm)"},
                                       {"hw.model", "ThinkPad X1"},
                                       {"hw.ram_gb", "16"},
                                       {"platform", "linux"}}));
}

TEST(OSTags, RamIsWholeGibibytesRoundedDown) {
    OSFacts facts;
    facts.ramBytes = 17179869183ULL; // one byte short of 16 GiB
    EXPECT_EQ(osTagsFrom(facts), (Tags{{"hw.ram_gb", "15"}, {"platform", "linux"}}));
}

TEST(OSTags, UnreadableSourcesLeaveTheirTagsOut) {
    // The platform tag depends on no fact and is present even when all of them are empty.
    EXPECT_EQ(osTagsFrom(OSFacts{}), (Tags{{"platform", "linux"}}));
}

TEST(OSTags, ReadsTheFilesItIsGiven) {
    test::TempDir dir("qm-os-tags");
    std::ofstream(dir / "os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                                         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    std::ofstream(dir / "product_name") << "Standard PC (Q35 + ICH9, 2009)\n";
    // Only the two paths can be replaced. The system name and the memory size come from the
    // machine running the test, so the memory is merely checked to be above zero.
    const OSFacts facts = readOSFacts({dir / "os-release", dir / "product_name"});
    EXPECT_EQ(facts.osVersion.value_or(""), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(facts.model.value_or(""), "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(facts.systemName.value_or(""), "Linux");
    EXPECT_GT(facts.ramBytes.value_or(0), 0u);

    // A file that cannot be opened leaves its field empty, and the call still returns normally.
    const OSFacts missing = readOSFacts({dir / "no-os-release", dir / "no-product"});
    EXPECT_FALSE(missing.osVersion);
    EXPECT_FALSE(missing.model);
}

// One row of the table: the os-release text, the version expected from it, and a reason that is
// printed when the check fails.
struct ReleaseCase {
    const char* why;
    std::string text;
    std::string expected;
};

class OsRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(OsRelease, GivesTheVersionText) {
    EXPECT_EQ(osVersionFromOsRelease(GetParam().text), GetParam().expected) << GetParam().why;
}

// The first row puts NAME ahead of PRETTY_NAME to show that precedence does not follow the order
// of lines. The last row feeds 80 characters and expects 64.
INSTANTIATE_TEST_SUITE_P(Cases, OsRelease, testing::Values(
    ReleaseCase{"pretty name wins", "NAME=Fedora\nPRETTY_NAME=\"Fedora Linux 39\"\nVERSION_ID=39\n", "Fedora Linux 39"},
    ReleaseCase{"name and version without a pretty name", "NAME='Arch'\nVERSION_ID=rolling\n", "Arch rolling"},
    ReleaseCase{"escaped quote", "PRETTY_NAME=\"My \\\"OS\\\"\"\n", "My \"OS\""},
    ReleaseCase{"comment lines are skipped", "# PRETTY_NAME=no\nNAME=Yes\n", "Yes"},
    ReleaseCase{"nothing useful", "ID=debian\n", ""},
    ReleaseCase{"cut at 64 bytes", "PRETTY_NAME=" + std::string(80, 'x') + "\n", std::string(64, 'x')}),
    test::caseName<ReleaseCase>);

} // namespace
} // namespace quavermint::sentry::detail
