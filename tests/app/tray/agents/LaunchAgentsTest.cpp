// The launch-agent operations over a scripted launchctl: which launchctl calls each operation makes,
// in which order, what lands on disk, and how failures come back.
#include "app/tray/agents/LaunchAgents.h"

#include "FakeLaunchctl.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace quavermint::launch_agent {
namespace {

using namespace std::chrono_literals;
using test::FakeLaunchctl;
using testing::ElementsAre;
using testing::Each;

constexpr uid_t kUid = 1234;
// The number must match kUid, since the targets are compared as text. The fake takes the label
// from what follows the last slash.
const std::string kServiceTarget = "gui/1234/com.quavermint.daemon";
const std::string kAppTarget = "gui/1234/com.quavermint.app";

// Binary mode keeps line ends as they are on disk, which the CR LF checks rely on. A file that
// cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the parent folders first. The stream is a temporary, so the file is flushed and closed
// by the end of the statement and the code under test sees it whole.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits; if the path does not exist the zeroed struct gives 0, which no expected mode
// equals.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Wires LaunchAgents to the fake launchctl and a temporary home. Everything it does can then be
// read back from launchctl->calls, the files on disk, sleeps, funnelEvents and log.
class LaunchAgentsTest : public testing::Test {
protected:
    LaunchAgentsTest() {
        std::filesystem::create_directories(home);
        agents = std::make_unique<LaunchAgents>(setup());
    }

    // The callbacks capture this and reach into the fixture's members, so the agents built from
    // this setup must not outlive the fixture.
    LaunchAgentsSetup setup() {
        LaunchAgentsSetup s;
        s.launchctl = launchctl;
        s.homeFolder = [this] { return home; };
        s.uid = kUid;
        s.programs = programs;
        s.fallbackFolder = root / "fallback";
        // Decides which homes count as external: root/home does not start with this prefix, while
        // root/Volumes/Data/home does.
        s.externalVolumesPrefix = (root / "Volumes").string() + "/";
        // Notes the pause and returns at once, so tests can check the waiting without spending the
        // time.
        s.sleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
        s.funnelEvent = [this](const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags) {
            // Keeps the name and just the first tag, joined as "name key=value", which is the form
            // the assertions compare.
            funnelEvents.push_back(name + (tags.empty() ? "" : " " + tags[0].first + "=" + tags[0].second));
        };
        return s;
    }

    // Starts over with the home folder on an "external volume".
    void moveHomeToExternalVolume() {
        home = root / "Volumes" / "Data" / "home";
        std::filesystem::create_directories(home);
        // The new object shares the same fake, so calls and loaded labels recorded earlier would
        // carry over.
        agents = std::make_unique<LaunchAgents>(setup());
    }

    std::filesystem::path servicePlist() const { return home / "Library/LaunchAgents/com.quavermint.daemon.plist"; }
    std::filesystem::path appPlist() const { return home / "Library/LaunchAgents/com.quavermint.app.plist"; }
    std::string bootstrapOf(const std::filesystem::path& plist) const { return "bootstrap gui/1234 " + plist.string(); }

    // Writes exactly the bodies that install(onDemand) would produce, so installing in the same
    // mode finds nothing changed and installing in the other mode finds both files different.
    void installedAndLoaded(bool onDemand) {
        writeFile(servicePlist(), serviceAgentBody(programs, onDemand));
        writeFile(appPlist(), appAgentBody(programs, onDemand));
        launchctl->loaded = {kServiceLabel, kAppLabel};
    }

    test::LogLineCapture log;
    test::TempDir root{"qm-agents"};
    // Built from root, so it has to be declared after it; likewise launchctl has to exist before
    // the constructor calls setup().
    std::filesystem::path home = root / "home";
    AgentPrograms programs{"/opt/qm/bin/QuavermintDaemon", "/opt/qm/bin/Quavermint", "/tmp/Quavermint/Logs"};
    std::shared_ptr<FakeLaunchctl> launchctl = std::make_shared<FakeLaunchctl>();
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> funnelEvents;
    std::unique_ptr<LaunchAgents> agents;
};

TEST_F(LaunchAgentsTest, FreshInstallWritesBothAgentsAndBootstrapsThem) {
    EXPECT_TRUE(agents->install(false));

    // Each print answers 113 because nothing is loaded, so no bootout is needed and the first
    // bootstrap succeeds. ElementsAre also fails on any extra call.
    EXPECT_THAT(launchctl->calls, ElementsAre("print " + kServiceTarget, bootstrapOf(servicePlist()),
                                              "print " + kAppTarget, bootstrapOf(appPlist())));
    EXPECT_EQ(readFile(servicePlist()), serviceAgentBody(programs, false));
    EXPECT_EQ(readFile(appPlist()), appAgentBody(programs, false));
    EXPECT_EQ(readFile(servicePlist()).find('\r'), std::string::npos) << "the primary copy has \\n line ends";
    EXPECT_EQ(modeOf(servicePlist()), 0644u);
    EXPECT_EQ(agents->lastBootstrapExit(), 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(log.contains("LaunchAgent install (com.quavermint.daemon): bootstrapped at " + servicePlist().string()));
    EXPECT_FALSE(std::filesystem::exists(root / "fallback"));
}

TEST_F(LaunchAgentsTest, SameModeWithBothAgentsLoadedOnlyAsksPrint) {
    installedAndLoaded(true);

    EXPECT_TRUE(agents->install(true));

    EXPECT_THAT(launchctl->calls, ElementsAre("print " + kServiceTarget, "print " + kAppTarget));
    EXPECT_EQ(log.count("already loaded and unchanged, leaving as-is"), 2);
}

// Covers a mode change with both agents loaded: the service is booted out and loaded again, while
// the application's agent gets a new file but no bootout, which would end the running application.
TEST_F(LaunchAgentsTest, AlwaysToOnDemandReplacesTheServiceAndLeavesTheLiveApplication) {
    installedAndLoaded(false);
    launchctl->printsAfterBootout = 3; // the service takes a while to go

    EXPECT_TRUE(agents->install(true));

    // The first print finds the service loaded. After the bootout the fake answers three prints as
    // still present, each followed by a 50 ms pause, and the fourth answers 113, which lets the
    // bootstrap go ahead.
    EXPECT_THAT(launchctl->calls,
                ElementsAre("print " + kServiceTarget, "bootout " + kServiceTarget, "print " + kServiceTarget,
                            "print " + kServiceTarget, "print " + kServiceTarget, "print " + kServiceTarget,
                            bootstrapOf(servicePlist()), "print " + kAppTarget));
    EXPECT_THAT(sleeps, ElementsAre(50ms, 50ms, 50ms));
    EXPECT_EQ(readFile(servicePlist()), serviceAgentBody(programs, true));
    EXPECT_EQ(readFile(appPlist()), appAgentBody(programs, true)) << "the new body applies at the next login";
    EXPECT_TRUE(log.contains("LaunchAgent install (com.quavermint.app): own agent is live"));
    EXPECT_TRUE(launchctl->loaded.contains(kServiceLabel));
}

TEST_F(LaunchAgentsTest, BootoutWaitGivesUpAfterTwentyChecks) {
    installedAndLoaded(false);
    // Far more than the wait will ever ask, so the limit on checks ends it and not the service's
    // departure.
    launchctl->printsAfterBootout = 1000;

    EXPECT_TRUE(agents->install(true));

    // One print before the bootout plus twenty in the wait, with a pause for each of the twenty:
    // at most one second in all.
    EXPECT_EQ(std::count(launchctl->calls.begin(), launchctl->calls.end(), "print " + kServiceTarget), 21);
    EXPECT_EQ(sleeps.size(), 20u);
    EXPECT_THAT(sleeps, Each(50ms));
    // The single bootstrap is the service's; the application is still loaded and is left alone.
    EXPECT_EQ(launchctl->bootstrappedFrom.size(), 1u) << "bootstrap follows the wait regardless";
}

TEST_F(LaunchAgentsTest, BootstrapFailingThreeTimesIsRecordedButTheFilesCount) {
    launchctl->bootstrapFailure = 5;

    EXPECT_TRUE(agents->install(false)) << "the agents load at the next login";

    EXPECT_EQ(std::count(launchctl->calls.begin(), launchctl->calls.end(), bootstrapOf(servicePlist())), 3);
    EXPECT_EQ(std::count(launchctl->calls.begin(), launchctl->calls.end(), bootstrapOf(appPlist())), 3);
    // Two agents with three attempts each: a 200 ms pause follows each failed attempt, the last
    // one included.
    EXPECT_EQ(sleeps.size(), 6u);
    EXPECT_THAT(sleeps, Each(200ms));
    EXPECT_EQ(agents->lastBootstrapExit(), 5);
    EXPECT_EQ(log.count("plist written but bootstrap failed (exit 5). Will load on next login.", spdlog::level::warn), 2);
    // One warning for each failed attempt, six in all, besides the one closing warning per agent
    // counted above.
    EXPECT_EQ(log.count("LaunchAgent: launchctl bootstrap gui/1234", spdlog::level::warn), 6);
    EXPECT_TRUE(funnelEvents.empty()) << "no fallback for a home on the boot volume";
}

TEST_F(LaunchAgentsTest, ExternalHomeFallsBackToAPrivateFolderWithCrLfCopies) {
    moveHomeToExternalVolume();
    // Only the fallback copies load.
    for (const char* file : {"com.quavermint.daemon.plist", "com.quavermint.app.plist"}) {
        // Forced answers are matched on the whole command line before the fake's own model runs,
        // so the copies in the home folder fail while the same labels can still load from the
        // fallback folder.
        launchctl->forcedAnswers[bootstrapOf(home / "Library/LaunchAgents" / file)] = FakeLaunchctl::exited(5);
    }

    EXPECT_TRUE(agents->install(false));

    const std::filesystem::path fallback = root / "fallback" / "com.quavermint.daemon.plist";
    EXPECT_EQ(modeOf(root / "fallback"), 0700u) << "no folder that another user could write into";
    EXPECT_EQ(modeOf(fallback), 0644u);
    std::string expected;
    // Builds the expected bytes by putting a carriage return before each line feed, so "a\nb\n"
    // becomes "a\r\nb\r\n" and nothing else changes.
    for (const char c : serviceAgentBody(programs, false)) {
        expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(readFile(fallback), expected);
    // The fallback's success replaces the 5 left by the failed attempts from the home folder.
    EXPECT_EQ(agents->lastBootstrapExit(), 0);
    EXPECT_THAT(funnelEvents, ElementsAre("funnel.daemon.external_home_fallback_ok label=com.quavermint.daemon",
                                          "funnel.daemon.external_home_fallback_ok label=com.quavermint.app"));
    EXPECT_TRUE(log.contains("LaunchAgent install (com.quavermint.daemon): bootstrapped at " + fallback.string()));
}

TEST_F(LaunchAgentsTest, ExternalHomeRefusesAFallbackFolderThatIsNotPrivate) {
    moveHomeToExternalVolume();
    // Set here in place of forced answers because the fake then still records the path of each
    // bootstrap, which the last check counts.
    launchctl->bootstrapFailure = 5;
    std::filesystem::create_directories(root / "elsewhere");
    // The fallback path exists but is a link to another folder. Following it would put the plists
    // somewhere that was never checked for being private.
    std::filesystem::create_directory_symlink(root / "elsewhere", root / "fallback");

    // The plists in the home folder were written, so install still succeeds although nothing could
    // be loaded.
    EXPECT_TRUE(agents->install(false));

    EXPECT_TRUE(std::filesystem::is_empty(root / "elsewhere")) << "nothing written through a link";
    EXPECT_EQ(agents->lastBootstrapExit(), 5) << "the failed exit code stays";
    EXPECT_EQ(log.count("could not write", spdlog::level::err), 2);
    // Two agents times three attempts, all from the home folder.
    EXPECT_EQ(launchctl->bootstrappedFrom.size(), 6u) << "no bootstrap from the refused folder";
}

TEST_F(LaunchAgentsTest, UnwritableAgentFolderFailsTheInstallButTriesBothAgents) {
    // A plain file in the folder's place makes creating it fail for any user, where permission
    // bits would not stop root.
    writeFile(home / "Library" / "LaunchAgents", "a file where the folder should be");

    EXPECT_FALSE(agents->install(false));

    // One error for each agent shows that the first failure does not end the install. With no
    // plist to load, launchctl is not called at all.
    EXPECT_EQ(log.count("couldn't create", spdlog::level::err), 2);
    EXPECT_TRUE(launchctl->calls.empty());
}

struct StatusCase {
    const char* why;
    bool serviceFile, serviceLoaded, appFile, appLoaded;
    Status expected;
};
// Adds the parameter through WithParamInterface because LaunchAgentsTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class LaunchAgentStatus : public LaunchAgentsTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(LaunchAgentStatus, FollowsFilesAndLoadedAgents) {
    const StatusCase& c = GetParam();
    if (c.serviceFile) {
        // The content does not matter here, as the status depends on whether the file exists.
        writeFile(servicePlist(), "x");
    }
    if (c.appFile) {
        writeFile(appPlist(), "x");
    }
    if (c.serviceLoaded) {
        launchctl->loaded.insert(kServiceLabel);
    }
    if (c.appLoaded) {
        launchctl->loaded.insert(kAppLabel);
    }

    EXPECT_EQ(agents->getStatus(), c.expected) << c.why;
    // Guards against short-circuiting: a missing file must not skip a print, nor may an unloaded
    // service skip the application's.
    EXPECT_THAT(launchctl->calls, ElementsAre("print " + kServiceTarget, "print " + kAppTarget))
        << "both loaded checks run whatever the files say";
}

// Installed needs both files and both agents loaded. Taking one of these away gives plistOnly as
// long as the service's file is there, and loaded agents without files count as not installed.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchAgentStatus, testing::Values(
    StatusCase{"everything there", true, true, true, true, Status::installed},
    StatusCase{"only the service's file", true, false, false, false, Status::plistOnly},
    StatusCase{"no files at all", false, false, false, false, Status::notInstalled},
    StatusCase{"both files, only the service loaded", true, true, true, false, Status::plistOnly},
    StatusCase{"loaded without files", false, true, false, true, Status::notInstalled}));

struct DisabledCase {
    const char* why;
    os::ProgramRun answer;
    bool expected;
};
class DaemonDisabled : public LaunchAgentsTest, public testing::WithParamInterface<DisabledCase> {};

// Gives a run that did not exit the code -1 whatever the caller passed, so the timed-out case
// below does not carry an exit code of 0.
os::ProgramRun printed(int code, const std::string& output, os::ProgramRun::End end = os::ProgramRun::End::exited) {
    os::ProgramRun run;
    run.end = end;
    run.exitCode = end == os::ProgramRun::End::exited ? code : -1;
    run.output = output;
    return run;
}

TEST_P(DaemonDisabled, ReadsTheServiceLineOfPrintDisabled) {
    const DisabledCase& c = GetParam();
    // Replaces the list the fake would build from its disabled set, so the parser can be given
    // output the fake never produces.
    launchctl->forcedAnswers["print-disabled gui/1234"] = c.answer;

    EXPECT_EQ(agents->isDaemonDisabled(), c.expected) << c.why;
}

// The word "disabled" counts only on the service's own line; the second case has it on another
// label's. Output of a run that failed or hung is not believed, even when it names the service as
// disabled.
INSTANTIATE_TEST_SUITE_P(Cases, DaemonDisabled, testing::Values(
    DisabledCase{"listed as disabled",
                 printed(0, "disabled services = {\n\t\"com.quavermint.daemon\" => disabled\n}\n"), true},
    DisabledCase{"listed as enabled, another label disabled",
                 printed(0, "\t\"com.quavermint.daemon\" => enabled\n\t\"com.other\" => disabled\n"), false},
    DisabledCase{"not listed", printed(0, "\t\"com.other\" => disabled\n"), false},
    DisabledCase{"last line without a line feed", printed(0, "\"com.quavermint.daemon\" => disabled"), true},
    DisabledCase{"launchctl failed", printed(3, "\"com.quavermint.daemon\" => disabled\n"), false},
    DisabledCase{"launchctl hung", printed(0, "\"com.quavermint.daemon\" => disabled\n",
                                             os::ProgramRun::End::timedOut), false}));

TEST_F(LaunchAgentsTest, ServiceStartRepairsADisabledService) {
    // The service link worker's start: install, kickstart; on failure with the service disabled,
    // enable, install and kickstart again.
    launchctl->disabled = {kServiceLabel};

    ASSERT_TRUE(agents->install(true));
    // The three bootstraps were refused with 119, so the label never loaded and the kickstart
    // finds nothing to start.
    EXPECT_EQ(agents->kickstartDaemon(), FakeLaunchctl::kNotFound);
    ASSERT_TRUE(agents->isDaemonDisabled());
    ASSERT_TRUE(agents->enableDaemonService());
    ASSERT_TRUE(agents->install(true));
    EXPECT_EQ(agents->kickstartDaemon(), 0);

    // The first print-disabled comes from isDaemonDisabled() and the second from
    // enableDaemonService() checking its own effect. In the second install the service loads at
    // the first attempt, and the application, loaded by the first install, needs just a print.
    EXPECT_THAT(launchctl->calls,
                ElementsAre("print " + kServiceTarget, bootstrapOf(servicePlist()), bootstrapOf(servicePlist()),
                            bootstrapOf(servicePlist()), "print " + kAppTarget, bootstrapOf(appPlist()),
                            "kickstart -k " + kServiceTarget, "print-disabled gui/1234", "enable " + kServiceTarget,
                            "print-disabled gui/1234", "print " + kServiceTarget, bootstrapOf(servicePlist()),
                            "print " + kAppTarget, "kickstart -k " + kServiceTarget));
    EXPECT_EQ(agents->lastKickstartExit(), 0);
    EXPECT_EQ(agents->lastBootstrapExit(), 0);
    EXPECT_TRUE(log.contains("LaunchAgent: daemon service is disabled — attempting launchctl enable"));
    EXPECT_TRUE(log.contains("LaunchAgent: after enable, disabled=false"));
}

TEST_F(LaunchAgentsTest, EnableThatDoesNotTakeIsReported) {
    // The forced answer returns before the fake touches its disabled set, so the label stays
    // disabled and the check after the enable sees that.
    launchctl->forcedAnswers["enable " + kServiceTarget] = FakeLaunchctl::exited(1);
    launchctl->disabled = {kServiceLabel};

    EXPECT_FALSE(agents->enableDaemonService());
    EXPECT_TRUE(log.contains("LaunchAgent: launchctl enable exited 1"));
    EXPECT_TRUE(log.contains("LaunchAgent: after enable, disabled=true"));
}

struct BrokenRunCase {
    const char* why;
    os::ProgramRun answer;
    const char* logged;
};
class BrokenLaunchctl : public LaunchAgentsTest, public testing::WithParamInterface<BrokenRunCase> {};

// A run without an exit code of its own must come back as -1 and be kept as the last kickstart
// result, so that a hang or a crash cannot be read as exit 0.
TEST_P(BrokenLaunchctl, CountsAsFailureNeverSuccess) {
    const BrokenRunCase& c = GetParam();
    launchctl->forcedAnswers["kickstart -k " + kServiceTarget] = c.answer;

    EXPECT_EQ(agents->kickstartDaemon(), -1) << c.why;
    EXPECT_EQ(agents->lastKickstartExit(), -1);
    EXPECT_TRUE(log.contains(c.logged)) << c.why;
}

// Sets no exit code, since none of these ends has one. The signal number is filled in just for the
// signalled case, where the log has to show it.
os::ProgramRun ended(os::ProgramRun::End end) {
    os::ProgramRun run;
    run.end = end;
    run.signal = end == os::ProgramRun::End::signalled ? 9 : 0;
    return run;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenLaunchctl, testing::Values(
    BrokenRunCase{"did not start", ended(os::ProgramRun::End::failedToStart),
                  "LaunchAgent: failed to start launchctl with args [kickstart -k gui/1234/com.quavermint.daemon]"},
    BrokenRunCase{"hung past the deadline", ended(os::ProgramRun::End::timedOut),
                  "LaunchAgent: launchctl kickstart -k gui/1234/com.quavermint.daemon exited -1"},
    BrokenRunCase{"killed by a signal", ended(os::ProgramRun::End::signalled),
                  "ended by signal 9"}));

TEST_F(LaunchAgentsTest, FailedLaunchctlIsLoggedWithItsOutput) {
    os::ProgramRun answer = FakeLaunchctl::exited(113);
    answer.output = "Could not find service \"com.quavermint.daemon\" in domain for user gui: 1234\n";
    launchctl->forcedAnswers["kickstart -k " + kServiceTarget] = answer;

    EXPECT_EQ(agents->kickstartDaemon(), 113);
    // Compares the whole line: the output is put in brackets and its trailing line feed is
    // dropped, so the entry stays on one line.
    EXPECT_EQ(log.find("exited 113"),
              "LaunchAgent: launchctl kickstart -k gui/1234/com.quavermint.daemon exited 113 (output: Could not find "
              "service \"com.quavermint.daemon\" in domain for user gui: 1234)");
}

TEST_F(LaunchAgentsTest, UninstallBootsOutAndRemovesBothAgents) {
    installedAndLoaded(false);

    EXPECT_TRUE(agents->uninstall());

    // Each agent is printed first and booted out because it is loaded. Unlike install, no print
    // follows a bootout here.
    EXPECT_THAT(launchctl->calls, ElementsAre("print " + kServiceTarget, "bootout " + kServiceTarget,
                                              "print " + kAppTarget, "bootout " + kAppTarget));
    EXPECT_FALSE(std::filesystem::exists(servicePlist()));
    EXPECT_FALSE(std::filesystem::exists(appPlist()));
    EXPECT_TRUE(agents->uninstall()) << "missing files count as removed";
}

TEST_F(LaunchAgentsTest, UninstallReportsAFileItCouldNotDelete) {
    installedAndLoaded(false);
    std::filesystem::remove(servicePlist());
    // The plist had to be removed first, as a folder cannot be made over a file. A non-empty
    // folder then resists a plain remove, which makes the deletion fail.
    std::filesystem::create_directories(servicePlist() / "child"); // a non-empty folder in its place

    EXPECT_FALSE(agents->uninstall());

    EXPECT_FALSE(std::filesystem::exists(appPlist())) << "the application's agent is still removed";
    EXPECT_TRUE(log.contains("LaunchAgent uninstall (com.quavermint.daemon): couldn't delete"));
}

// Looks for runs of text that include tabs and line feeds, so a key must be followed directly by
// its value. ThrottleInterval belongs to the always-on service alone, while on demand turns off
// both RunAtLoad and KeepAlive.
TEST_F(LaunchAgentsTest, BodiesCarryTheKeysOfEachMode) {
    const std::string always = serviceAgentBody(programs, false);
    const std::string onDemand = serviceAgentBody(programs, true);
    EXPECT_NE(always.find("\t<key>ThrottleInterval</key>\n\t<integer>5</integer>\n"), std::string::npos);
    EXPECT_EQ(onDemand.find("ThrottleInterval"), std::string::npos);
    EXPECT_NE(onDemand.find("\t<key>RunAtLoad</key>\n\t<false/>\n\t<key>KeepAlive</key>\n\t<false/>\n"),
              std::string::npos);
    EXPECT_NE(always.find("\t<array>\n\t\t<string>/opt/qm/bin/QuavermintDaemon</string>\n\t</array>\n"),
              std::string::npos);
    EXPECT_NE(always.find("\t\t<key>com.quavermint.daemon.xpc</key>\n\t\t<true/>\n"), std::string::npos);
    EXPECT_NE(always.find("<string>/tmp/Quavermint/Logs/daemon_stderr.log</string>"), std::string::npos);
    EXPECT_NE(appAgentBody(programs, false).find("<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>"),
              std::string::npos);
    // The XML declaration has to be the very first thing in the file, so this checks the start of
    // the text and not just its presence.
    EXPECT_TRUE(always.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist"));
}

} // namespace
} // namespace quavermint::launch_agent
