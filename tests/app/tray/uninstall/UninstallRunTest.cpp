#include "app/tray/uninstall/UninstallRun.h"
#include "app/tray/uninstall/UninstallTexts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::test {
namespace {

using uninstall::UninstallOutcome;
using Kind = UninstallOutcome::Kind;

// Builds the result of a program that ended by itself, with its exit code and what it printed.
os::ProgramRun exited(int code, std::string output = {}) {
    os::ProgramRun run;
    run.end = os::ProgramRun::End::exited;
    run.exitCode = code;
    run.output = std::move(output);
    return run;
}

// A staged installation: the script (ours, 0755) and the three verified items, present or not.
class UninstallRunTest : public testing::Test {
protected:
    TempDir dir{"qm-uninstall"};
    uninstall::UninstallPaths paths;
    // Every command the code under test asked for; it stays empty when the script was refused.
    std::vector<std::vector<std::string>> commands;

    void SetUp() override {
        std::filesystem::create_directories(dir / "libexec");
        paths.pkexec = "/usr/bin/pkexec";
        paths.env = "/usr/bin/env";
        paths.script = dir / "libexec" / "uninstall";
        // These are only paths: SetUp does not create the items, so a successful run finds
        // everything gone unless a test puts some back.
        paths.verified = {dir / "Quavermint", dir / "QuavermintDaemon", dir / "QuavermintDriver.so"};
        // The staged files belong to whoever runs the tests, so that user takes the place of the
        // expected owner.
        paths.trustedOwner = ::getuid();
        writeFile(paths.script, 0755);
    }

    // The mode is set afterwards because a newly created file gets its mode from the umask, which
    // differs between machines.
    static void writeFile(const std::filesystem::path& file, mode_t mode) {
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), mode);
    }

    // The runner notes the arguments and hands back the prepared answer, whatever the command was.
    UninstallOutcome run(const os::ProgramRun& answer) {
        return uninstall::runUninstall(paths, [&](const std::vector<std::string>& args) {
            commands.push_back(args);
            return answer;
        });
    }
};

TEST_F(UninstallRunTest, PkexecRunsTheCheckedScriptThroughEnvFromAnArgumentVector) {
    run(exited(0));
    ASSERT_EQ(commands.size(), 1u);
    // The temporary folder may itself lie behind a symbolic link, so the expected path is resolved
    // as well.
    const auto resolved = std::filesystem::canonical(paths.script);
    // pkexec gives the program a minimal environment, so the variable has to be set behind it, by
    // env. Each argument is an element of its own, with no shell in between to split or expand it.
    EXPECT_EQ(commands[0], (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/env",
                                                     "QUAVERMINT_UNINSTALL_FROM_APP=1", resolved.string()}));
}

struct ResultCase {
    const char* why;
    os::ProgramRun answer;
    UninstallOutcome expected;
};

// Reuses the staged installation for a table of answers; each row runs as a test with a fresh
// folder.
class UninstallResults : public UninstallRunTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(UninstallResults, EachEndOfPkexecGivesItsOutcome) {
    const ResultCase& c = GetParam();
    EXPECT_EQ(run(c.answer), c.expected) << c.why;
}

// Builds the result of a program that did not exit normally; the signal matters only for the
// signalled end.
os::ProgramRun ended(os::ProgramRun::End end, int signal = 0) {
    os::ProgramRun run;
    run.end = end;
    run.signal = signal;
    return run;
}

// Exit code 127 has two outcomes: with the message about a missing agent nothing could run and the
// helper is unavailable, otherwise the authorisation failed. A failure of the script itself gives
// its code, a colon and its output without the final newline, so code 1 becomes "1:left alone:
// ...", and a silent one gets a fixed sentence instead.
INSTANTIATE_TEST_SUITE_P(
    Table, UninstallResults,
    testing::Values(
        ResultCase{"script succeeded and everything is gone", exited(0), {Kind::done, {}}},
        ResultCase{"the user dismissed the password prompt", exited(126), {Kind::cancelled, {}}},
        ResultCase{"authorisation failed", exited(127), {Kind::failed, "the administrator authorisation failed"}},
        ResultCase{"the script failed and said why", exited(1, "left alone: /usr/local/bin/Quavermint (a symbolic link)\n"),
                   {Kind::failed, "1:left alone: /usr/local/bin/Quavermint (a symbolic link)"}},
        ResultCase{"the script failed silently", exited(3), {Kind::failed, "3:the uninstaller did not report a result"}},
        ResultCase{"pkexec is not installed: nothing ran", ended(os::ProgramRun::End::failedToStart),
                   {Kind::helperUnavailable, "pkexec could not be started"}},
        ResultCase{"no authentication agent to ask for the password: nothing ran",
                   exited(127, "Error executing command as another user: No authentication agent found.\n"),
                   {Kind::helperUnavailable, "no authentication agent runs on this desktop"}},
        ResultCase{"killed", ended(os::ProgramRun::End::signalled, 9),
                   {Kind::failed, "the uninstaller was ended by signal 9"}}));

TEST_F(UninstallRunTest, ASuccessWithItemsLeftListsExactlyThoseStillThere) {
    writeFile(paths.verified[2], 0644);
    // A check that follows links would call this one missing, so the link itself has to be looked
    // at.
    std::filesystem::create_symlink("/nonexistent", paths.verified[0]); // a dangling link is still there
    const UninstallOutcome outcome = run(exited(0));
    EXPECT_EQ(outcome.kind, Kind::itemsRemain);
    // The middle item was never created and is not listed; the others keep the order of the
    // verified paths, with a newline only between them.
    EXPECT_EQ(outcome.detail, paths.verified[0].string() + "\n" + paths.verified[2].string());
}

// Each row changes the valid installation from SetUp in one way, so that change alone must cause
// the refusal.
struct ScriptCase {
    const char* why;
    std::function<void(uninstall::UninstallPaths&, const TempDir&)> stage;
};

class UntrustedScripts : public UninstallRunTest, public testing::WithParamInterface<ScriptCase> {};

TEST_P(UntrustedScripts, AreNeverRun) {
    GetParam().stage(paths, dir);
    // The prepared answer is a success: had the script been run, the outcome would be done and not
    // scriptMissing.
    EXPECT_EQ(run(exited(0)).kind, Kind::scriptMissing) << GetParam().why;
    EXPECT_TRUE(commands.empty()) << GetParam().why;
}

// The staged script has mode 0755; 0775 adds writing for the group and 0757 for everyone else. In
// the row with the open folder the script keeps its mode, but others could put another file in its
// place.
INSTANTIATE_TEST_SUITE_P(
    Table, UntrustedScripts,
    testing::Values(
        ScriptCase{"missing", [](auto& p, auto&) { std::filesystem::remove(p.script); }},
        ScriptCase{"a folder", [](auto& p, auto&) {
                       std::filesystem::remove(p.script);
                       std::filesystem::create_directory(p.script);
                   }},
        ScriptCase{"writable by the group", [](auto& p, auto&) { ::chmod(p.script.c_str(), 0775); }},
        ScriptCase{"writable by everyone", [](auto& p, auto&) { ::chmod(p.script.c_str(), 0757); }},
        ScriptCase{"a link to a script elsewhere", [](auto& p, const TempDir& d) {
                       // The moved file keeps its owner and mode, so only the link in its old
                       // place can be the reason for the refusal.
                       std::filesystem::rename(p.script, d / "elsewhere");
                       std::filesystem::create_symlink(d / "elsewhere", p.script);
                   }},
        ScriptCase{"in a folder others can write", [](auto& p, auto&) {
                       ::chmod(p.script.parent_path().c_str(), 0777);
                   }},
        ScriptCase{"owned by someone else", [](auto& p, auto&) {
                       // Root can give the script to another user, and -1 leaves its group alone.
                       // Other users may not do that, so for them the expected owner is changed
                       // instead.
                       if (::getuid() == 0) {
                           ASSERT_EQ(::chown(p.script.c_str(), 12345, static_cast<gid_t>(-1)), 0);
                       } else {
                           p.trustedOwner = ::getuid() + 1;
                       }
                   }}));

// Only the finished uninstall closes the application with its box. The texts are searched for
// their joints, where the detail, the address and the command are put in, and not compared whole.
TEST(UninstallTexts, DoneQuitsOnOkAndTheOthersNameTheScriptToRunByHand) {
    const std::string script = "/usr/local/libexec/quavermint/uninstall";
    const auto done = uninstall::outcomeBox({Kind::done, {}}, "help@example.org", script);
    EXPECT_EQ(done.title, "Quavermint");
    EXPECT_EQ(done.button, "OK");
    EXPECT_TRUE(done.quitsOnDismiss);

    const auto failed = uninstall::outcomeBox({Kind::failed, "1:rm: busy"}, "help@example.org", script);
    EXPECT_EQ(failed.title, "Uninstall Quavermint");
    EXPECT_TRUE(failed.warning);
    EXPECT_FALSE(failed.quitsOnDismiss);
    // The detail must stand in a paragraph of its own, with a blank line before and after it.
    EXPECT_NE(failed.text.find("itself:\n\n1:rm: busy\n\n"), std::string::npos);
    EXPECT_NE(failed.text.find("sudo " + script), std::string::npos);

    const auto remain = uninstall::outcomeBox({Kind::itemsRemain, "/a\n/b"}, "help@example.org", script);
    EXPECT_NE(remain.text.find("still on your computer:\n\n/a\n/b\n\n"), std::string::npos);
    EXPECT_NE(remain.text.find("help@example.org"), std::string::npos);

    const auto helper = uninstall::outcomeBox({Kind::helperUnavailable, "pkexec could not be started"}, "", script);
    EXPECT_EQ(helper.title, "Uninstall Quavermint");
    EXPECT_TRUE(helper.warning);
    EXPECT_NE(helper.text.find("(pkexec could not be started), so nothing has been removed."), std::string::npos);
    EXPECT_NE(helper.text.find("Run this in Terminal instead:\nsudo " + script), std::string::npos);

    const auto cancelled = uninstall::outcomeBox({Kind::cancelled, {}}, "", script);
    EXPECT_FALSE(cancelled.warning);
    // Searching backwards from position 0 can match only at the start, so the text has to begin
    // with this sentence.
    EXPECT_EQ(cancelled.text.rfind("Nothing was removed.", 0), 0u);
}

} // namespace
} // namespace quavermint::test
