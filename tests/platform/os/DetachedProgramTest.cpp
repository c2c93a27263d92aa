/*
 * Checks the search for an executable along a colon-separated path and the launch of a program
 * that runs beside the caller, using small files in temporary folders.
 */
#include "platform/os/DetachedProgram.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quavermint::os {
namespace {

// The mode is set afterwards because ofstream takes none when it creates the file.
void writeFile(const std::filesystem::path& file, mode_t mode) {
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), mode);
}

TEST(FindProgram, TakesTheFirstExecutableOnThePath) {
    test::TempDir first("qm-path-a");
    test::TempDir second("qm-path-b");
    writeFile(first / "tool", 0644); // not executable: skipped
    writeFile(second / "tool", 0755);
    // The doubled colon leaves an empty part in the middle, which must not stop the search before
    // the second folder.
    const std::string path = first.str() + "::" + second.str();
    EXPECT_EQ(findProgram("tool", path), second / "tool");
    EXPECT_EQ(findProgram("missing", path), std::nullopt);
    EXPECT_EQ(findProgram("sub/tool", path), std::nullopt) << "a name with a slash is not searched";
    EXPECT_EQ(findProgram("tool", ""), std::nullopt);
}

TEST(StartDetached, RunsTheProgramWithItsArguments) {
    test::TempDir dir;
    const auto marker = dir / "started";
    ASSERT_TRUE(startDetached("/usr/bin/touch", {marker.string()}));
    // The program may not have created the file yet when startDetached returns, so the test polls
    // for it.
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(marker); }));
}

TEST(StartDetached, ReportsAProgramThatCannotBeStarted) {
    test::TempDir dir;
    writeFile(dir / "plain", 0644);
    EXPECT_FALSE(startDetached(dir / "plain", {}));
    EXPECT_FALSE(startDetached(dir / "missing", {}));
}

} // namespace
} // namespace quavermint::os
