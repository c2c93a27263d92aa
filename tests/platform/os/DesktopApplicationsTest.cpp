/*
 * Runs the application list against a made-up process table and desktop entries in fixture
 * folders, so the programs really running on the machine do not affect the outcome. Most tests add
 * entries and processes and then call list(), which builds a fresh DesktopApplications; those
 * about later changes and icons keep one object and question it repeatedly. Results are checked by
 * index, with the lower pid first. The tests at the end cover the PNG header reader and the data
 * folders taken from the environment.
 */
#include "platform/os/DesktopApplications.h"

#include "platform/os/IconTheme.h"
#include "support/FakeProcessTable.h"
#include "support/TempDir.h"
#include "support/XdgDataFixture.h"

#include <gtest/gtest.h>

namespace quavermint::os {
namespace {

// Passed in explicitly, so that the results do not depend on who runs the tests; kUser + 1 serves
// as somebody else.
constexpr std::uint32_t kUser = 1000;

// Builds a minimal entry. The extra text lands in the same group right after Exec, so it has to
// consist of whole key=value lines, each with its own newline.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

class DesktopApplicationsTest : public testing::Test {
protected:
    // Every fixture test starts with pid 1 as the parent of its top-level programs. It belongs to
    // uid 0 rather than kUser, so the parent chain of an application ends at another user's
    // process.
    DesktopApplicationsTest() {
        test::FakeProcessTable::Process init;
        init.parentPid = 0;
        init.executablePath = "/sbin/init";
        init.uid = 0;
        processes.add(1, init);
    }

    void addProcess(std::int32_t pid, std::int32_t parent, const std::string& path, const std::string& command = "",
                    std::uint32_t uid = kUser, const std::string& sandbox = "") {
        test::FakeProcessTable::Process process;
        process.parentPid = parent;
        process.executablePath = path;
        process.commandName = command;
        process.uid = uid;
        process.sandboxAppId = sandbox;
        processes.add(pid, process);
    }

    XdgDataDirs dirs() const { return XdgDataDirs{xdg.folders()}; }

    // Entries and processes have to be added before the call. Each call builds a new object, so
    // nothing read by an earlier one can carry over.
    std::vector<RunningApplication> list(std::vector<std::string> languages = {}) const {
        return DesktopApplications(processes, dirs(), std::move(languages), kUser).runningApplications();
    }

    test::XdgDataFixture xdg;
    test::FakeProcessTable processes;
};

TEST_F(DesktopApplicationsTest, ProcessesWithAnEntryAreApplicationsAndHelpersFoldIntoThem) {
    xdg.addEntry(1, "firefox-esr.desktop", entry("Firefox ESR", "/usr/lib/firefox-esr/firefox-esr %u"));
    xdg.addEntry(1, "org.example.Player.desktop", entry("Player", "player %U", "Name[de]=Spieler\n"));
    addProcess(100, 1, "/usr/lib/firefox-esr/firefox-esr");
    addProcess(101, 100, "/usr/lib/firefox-esr/firefox-esr"); // content process
    addProcess(102, 101, "/usr/lib/firefox-esr/firefox-esr"); // its child
    addProcess(200, 1, "/usr/bin/player");
    addProcess(300, 1, "/usr/bin/cat");                       // no entry: not an application

    // 101 folds into its parent 100, and 102 reaches 100 through 101, so five added processes give
    // two applications. The language de picks Name[de] for the player, while Firefox has no such
    // line and keeps its plain name.
    const std::vector<RunningApplication> apps = list({"de"});
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, 100);
    EXPECT_EQ(apps[0].bundleId, "firefox-esr");
    EXPECT_EQ(apps[0].name, "Firefox ESR");
    EXPECT_EQ(apps[0].executableName, "firefox-esr");
    EXPECT_TRUE(apps[0].regular);
    EXPECT_EQ(apps[1].pid, 200);
    EXPECT_EQ(apps[1].bundleId, "org.example.Player");
    EXPECT_EQ(apps[1].name, "Spieler");
}

TEST_F(DesktopApplicationsTest, OnlyTheUsersOwnProcessesCount) {
    xdg.addEntry(1, "player.desktop", entry("Player", "player"));
    // The path matches the entry, so the uid alone keeps this process off the list.
    addProcess(200, 1, "/usr/bin/player", "", kUser + 1);
    EXPECT_TRUE(list().empty());
}

TEST_F(DesktopApplicationsTest, EarlierFoldersWinAndHiddenEntriesDelete) {
    // Folder 0 is searched before folder 1, and files with the same id compete. Mine therefore
    // replaces Theirs, and the Hidden entry removes tool altogether instead of letting the one in
    // folder 1 show through.
    xdg.addEntry(0, "player.desktop", entry("Mine", "player"));
    xdg.addEntry(1, "player.desktop", entry("Theirs", "player"));
    xdg.addEntry(0, "tool.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    xdg.addEntry(1, "tool.desktop", entry("Tool", "tool"));
    addProcess(200, 1, "/usr/bin/player");
    addProcess(300, 1, "/usr/bin/tool");

    const std::vector<RunningApplication> apps = list();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Mine");
}

TEST_F(DesktopApplicationsTest, MatchesScriptsEnvWrappersAndSubfolderIds) {
    // python3 is passed over as an interpreter, so this entry stands for the program quodlibet.
    xdg.addEntry(1, "quodlibet.desktop", entry("Quod Libet", "python3 /usr/bin/quodlibet %F"));
    // The subfolder becomes part of the id, with a dash for the slash: kde/org.kde.tool.desktop
    // gives kde-org.kde.tool. The program is found behind env and its variable, as kdetool.
    xdg.addEntry(1, "kde/org.kde.tool.desktop", entry("Tool", "env QT_SCALE=2 /usr/bin/kdetool"));
    // A script started through its #! line: the executable is the interpreter, the kernel's
    // command name is the script's.
    addProcess(200, 1, "/usr/bin/python3.11", "quodlibet");
    addProcess(300, 1, "/usr/bin/kdetool");

    const std::vector<RunningApplication> apps = list();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].bundleId, "quodlibet");
    EXPECT_EQ(apps[0].executableName, "python3.11");
    EXPECT_EQ(apps[1].bundleId, "kde-org.kde.tool");
}

TEST_F(DesktopApplicationsTest, SandboxedApplicationsUseTheirFlatpakId) {
    xdg.addEntry(1, "org.example.Game.desktop",
                 entry("Game", "/usr/bin/flatpak run --branch=stable org.example.Game", "X-Flatpak=org.example.Game\n"));
    // The sandbox id ties these processes to the entry, not the path: 500 and 501 run bwrap and
    // 502 runs game, yet all three fold into 500. Process 600 has a sandbox id without an entry
    // and is still listed, under that id.
    addProcess(500, 1, "/usr/bin/bwrap", "", kUser, "org.example.Game");
    addProcess(501, 500, "/usr/bin/bwrap", "", kUser, "org.example.Game");
    addProcess(502, 501, "/app/bin/game", "", kUser, "org.example.Game");
    addProcess(600, 1, "/usr/bin/bwrap", "", kUser, "org.example.NoEntry");

    const std::vector<RunningApplication> apps = list();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, 500);
    EXPECT_EQ(apps[0].bundleId, "org.example.Game");
    EXPECT_EQ(apps[0].name, "Game");
    EXPECT_EQ(apps[1].bundleId, "org.example.NoEntry");
    EXPECT_EQ(apps[1].name, "bwrap") << "no entry: the process name";
}

TEST_F(DesktopApplicationsTest, NoDisplayEntriesAreBackgroundApplications) {
    xdg.addEntry(1, "org.example.Daemon.desktop", entry("Daemon", "exampled", "NoDisplay=true\n"));
    xdg.addEntry(1, "z-shown.desktop", entry("Shown", "shared-exe"));
    // This id sorts before z-shown, so taking the first match by id would give Background. The
    // shown entry has to win because of NoDisplay.
    xdg.addEntry(1, "a-hidden-menu.desktop", entry("Background", "shared-exe", "NoDisplay=true\n"));
    addProcess(200, 1, "/usr/bin/exampled");
    addProcess(300, 1, "/usr/bin/shared-exe");

    const std::vector<RunningApplication> apps = list();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_FALSE(apps[0].regular);
    EXPECT_EQ(apps[1].name, "Shown") << "an entry shown in menus beats a NoDisplay one for the same program";
    EXPECT_TRUE(apps[1].regular);
}

TEST_F(DesktopApplicationsTest, SeesEntriesAddedLater) {
    addProcess(200, 1, "/usr/bin/player");
    // One object serves both calls, so its second answer has to include an entry that did not
    // exist during the first.
    const DesktopApplications applications(processes, dirs(), {}, kUser);
    EXPECT_TRUE(applications.runningApplications().empty());

    xdg.addEntry(0, "player.desktop", entry("Player", "player"));
    xdg.touchApplications(0);
    EXPECT_EQ(applications.runningApplications().size(), 1u);
}

TEST_F(DesktopApplicationsTest, IconsAre32PixelPngsFromTheThemeOrAPath) {
    xdg.addEntry(1, "player.desktop", entry("Player", "player", "Icon=org.example.Player\n"));
    // An absolute path names the icon file directly; this one lies outside the icons and pixmaps
    // folders.
    xdg.addEntry(1, "viewer.desktop", entry("Viewer", "viewer", "Icon=" + (xdg.folders()[1] / "viewer.png").string() + "\n"));
    xdg.addEntry(1, "big.desktop", entry("Big", "big", "Icon=big\n"));
    xdg.addEntry(1, "sneaky.desktop", entry("Sneaky", "sneaky", "Icon=../../../viewer\n"));
    const auto playerIcon = xdg.addPng(1, "icons/hicolor/32x32/apps/org.example.Player.png", 32, 32);
    const auto viewerIcon = xdg.addPng(1, "viewer.png", 32, 32);
    xdg.addPng(1, "icons/hicolor/32x32/apps/big.png", 48, 48); // misfiled: not 32 x 32
    // Neither file for the name big is 32 x 32, so pid 400 gets an empty result instead of a
    // picture of the wrong size.
    xdg.addPng(1, "pixmaps/big.png", 64, 64);
    addProcess(200, 1, "/usr/bin/player");
    addProcess(300, 1, "/usr/bin/viewer");
    addProcess(400, 1, "/usr/bin/big");
    addProcess(500, 1, "/usr/bin/sneaky");
    addProcess(600, 1, "/usr/bin/cat");

    const DesktopApplications applications(processes, dirs(), {}, kUser);
    EXPECT_EQ(applications.iconPng(200), playerIcon);
    EXPECT_EQ(applications.iconPng(300), viewerIcon);
    EXPECT_TRUE(applications.iconPng(400).empty());
    EXPECT_TRUE(applications.iconPng(500).empty()) << "an icon name never leaves the theme folders";
    // 600 is running but has no entry, and 999 is not in the process table; both give empty data.
    EXPECT_TRUE(applications.iconPng(600).empty());
    EXPECT_TRUE(applications.iconPng(999).empty());
}

TEST(PngSize, ReadsTheHeader) {
    // Width and height differ, so that swapping them would show.
    EXPECT_EQ(pngSize(test::XdgDataFixture::pngBytes(32, 16)), std::make_pair(32u, 16u));
    std::vector<std::uint8_t> notPng = test::XdgDataFixture::pngBytes(32, 32);
    // Damages one byte of the signature and leaves the size intact, so only a signature check can
    // reject the data.
    notPng[1] = 'J';
    EXPECT_FALSE(pngSize(notPng));
    // These are just the first four bytes of the signature, too short to hold a size.
    EXPECT_FALSE(pngSize({0x89, 'P', 'N', 'G'}));
}

TEST(XdgDataDirs, FollowsTheEnvironment) {
    test::ScopedHome home;
    {
        test::ScopedEnv dataHome("XDG_DATA_HOME", nullptr);
        test::ScopedEnv dataDirs("XDG_DATA_DIRS", nullptr);
        EXPECT_EQ(XdgDataDirs::fromEnvironment().dirs,
                  (std::vector<std::filesystem::path>{home.path() / ".local" / "share", "/usr/local/share", "/usr/share"}));
    }
    test::ScopedEnv dataHome("XDG_DATA_HOME", "/data/home");
    // relative/b is dropped because it is not absolute, and so is the empty part between the two
    // colons. /c/ keeps its trailing slash, and the data home goes in front of them all.
    test::ScopedEnv dataDirs("XDG_DATA_DIRS", "/a:relative/b::/c/");
    EXPECT_EQ(XdgDataDirs::fromEnvironment().dirs, (std::vector<std::filesystem::path>{"/data/home", "/a", "/c/"}));
}

TEST(DesktopApplications, ReadsTheFoldersOfTheEnvironment) {
    test::XdgDataFixture xdg;
    xdg.addEntry(1, "fixture-app.desktop", entry("Fixture App", "fixture-app"));
    test::FakeProcessTable processes;
    test::FakeProcessTable::Process app;
    app.executablePath = "/usr/bin/fixture-app";
    // No user is passed to DesktopApplications below, so the process has to belong to the user
    // running the test in order to count.
    app.uid = static_cast<std::uint32_t>(geteuid());
    processes.add(42, app);

    test::ScopedEnv dataHome("XDG_DATA_HOME", xdg.folders()[0].c_str());
    test::ScopedEnv dataDirs("XDG_DATA_DIRS", xdg.dataDirsList().c_str());
    const std::vector<RunningApplication> apps = DesktopApplications(processes).runningApplications();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleId, "fixture-app");
}

} // namespace
} // namespace quavermint::os
