/*
 * Checks how desktop entry text becomes data: the program name from an Exec line, language tags
 * from a locale name, and a whole entry from its main group. The first two run from tables whose
 * rows hold a reason, an input and the expected result. Tags run from most to least specific, the
 * order in which parseDesktopEntry prefers localised names.
 */
#include "platform/os/DesktopEntry.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint::os {
namespace {

struct ExecCase {
    const char* why;
    const char* exec;
    const char* program;
};

class ExecProgram : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecProgram, NamesTheProgramAnEntryStarts) {
    const ExecCase& c = GetParam();
    EXPECT_EQ(execProgramName(c.exec), c.program) << c.why;
}

// The result is the last path component of the program really meant. In the env row, env,
// GDK_BACKEND=x11 and -u with its argument FOO are passed over, which leaves /usr/bin/player and
// so player. An interpreter gives way to its script but remains the answer when none follows; env
// with no program gives an empty name.
INSTANTIATE_TEST_SUITE_P(Table, ExecProgram, testing::Values(
    ExecCase{"path and field code", "/usr/bin/firefox-esr %u", "firefox-esr"},
    ExecCase{"bare name", "gimp-2.10", "gimp-2.10"},
    ExecCase{"quoted path with blanks", "\"/opt/My App/my-app\" --new-window", "my-app"},
    ExecCase{"env with variables", "env GDK_BACKEND=x11 -u FOO /usr/bin/player %U", "player"},
    ExecCase{"interpreter runs a script", "python3 -u /usr/share/quodlibet/quodlibet.py %F", "quodlibet.py"},
    ExecCase{"versioned interpreter", "/usr/bin/python3.11 /opt/tool/run", "run"},
    ExecCase{"interpreter alone", "sh", "sh"},
    ExecCase{"interpreter with only a field code", "bash %f", "bash"},
    ExecCase{"env and nothing else", "env A=1", ""},
    ExecCase{"empty", "", ""}),
    test::caseName<ExecCase>);

struct LocaleCase {
    const char* why;
    const char* locale;
    // Empty when the locale calls for no translation.
    std::vector<std::string> tags;
};

class LanguageTags : public testing::TestWithParam<LocaleCase> {};

TEST_P(LanguageTags, MostSpecificFirst) {
    const LocaleCase& c = GetParam();
    EXPECT_EQ(languageTags(c.locale), c.tags) << c.why;
}

// The encoding is left out of the tags, and the country outranks the modifier: de_DE comes before
// de@euro.
INSTANTIATE_TEST_SUITE_P(Table, LanguageTags, testing::Values(
    LocaleCase{"language, country, encoding, modifier", "de_DE.UTF-8@euro", {"de_DE@euro", "de_DE", "de@euro", "de"}},
    LocaleCase{"language and country", "pt_BR.UTF-8", {"pt_BR", "pt"}},
    LocaleCase{"language only", "fr", {"fr"}},
    LocaleCase{"C", "C.UTF-8", {}},
    LocaleCase{"POSIX", "POSIX", {}},
    LocaleCase{"unset", "", {}}),
    test::caseName<LocaleCase>);

TEST(DesktopEntry, ReadsTheMainGroupOnly) {
    const std::string text =
        "# comment\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Player\n"
        "Name[de]=Spieler\n"
        "Name[de_DE]=Abspieler\n"
        "Name[fr]=Lecteur\n"
        "Exec=player %U\n"
        "TryExec=/usr/bin/player-bin\n"
        "Icon=org.example.Player\n"
        "NoDisplay=true\n"
        "X-Flatpak=org.example.Player\n"
        "Comment=Plays\\sthings\n"
        "\n"
        "[Desktop Action new-window]\n"
        "Name=New Window\n"
        "Exec=other --new\n"
        "Icon=other\n";
    // Both languages have a Name line, and de_DE wins by its place in the list. The keys of the
    // action group further down must not overwrite those of the main group.
    const std::optional<DesktopEntry> entry = parseDesktopEntry(text, "org.example.Player", {"de_DE", "de"});
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "org.example.Player");
    EXPECT_EQ(entry->name, "Abspieler");
    EXPECT_EQ(entry->executableName, "player");
    EXPECT_EQ(entry->tryExecName, "player-bin");
    EXPECT_EQ(entry->icon, "org.example.Player");
    EXPECT_EQ(entry->flatpakId, "org.example.Player");
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);

    EXPECT_EQ(parseDesktopEntry(text, "x", {"de"})->name, "Spieler");
    EXPECT_EQ(parseDesktopEntry(text, "x", {"it"})->name, "Player");
    EXPECT_EQ(parseDesktopEntry(text, "x", {})->name, "Player");
}

TEST(DesktopEntry, LocalisedNameBeforePlainNameStillWins) {
    // The plain name is read last here and must not replace the better match already found.
    const std::string text = "[Desktop Entry]\nType=Application\nName[de]=Spieler\nName=Player\nExec=p\n";
    EXPECT_EQ(parseDesktopEntry(text, "x", {"de"})->name, "Spieler");
}

TEST(DesktopEntry, OnlyApplicationsCount) {
    EXPECT_FALSE(parseDesktopEntry("[Desktop Entry]\nType=Link\nName=Site\nURL=http://127.0.0.1/\n", "x", {}));
    EXPECT_FALSE(parseDesktopEntry("Type=Application\nName=No group\n", "x", {}));
    EXPECT_FALSE(parseDesktopEntry("[Other]\nType=Application\n", "x", {}));
    // A carriage return left on a line would spoil the group header and the values. The entry also
    // has no Name or Exec: a Hidden one must still parse, so that it can mask the same id in later
    // folders.
    EXPECT_TRUE(parseDesktopEntry("[Desktop Entry]\r\nType=Application\r\nHidden=true\r\n", "x", {})->hidden);
}

} // namespace
} // namespace quavermint::os
