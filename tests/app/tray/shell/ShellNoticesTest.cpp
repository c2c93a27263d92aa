/*
 * Checks the wording of two notices built from plain values: the one for chosen apps that are not
 * running, and the one for a host that still uses an older plug-in.
 */
#include "app/tray/shell/ShellNotices.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

TEST(SourceUnavailableNoticeTest, NamesTheMissingApps)
{
    // Up to two apps are named in full. From three on, the first is named and the rest counted, so
    // three apps give "Spotify and 2 other apps". An empty list falls back to a general wording.
    const struct {
        std::vector<std::string> apps;
        const char* body;
    } cases[] = {
        {{}, "The apps you chose are not running, so Quavermint Input is silent."},
        {{"Spotify"}, "Spotify is not running, so Quavermint Input is silent."},
        {{"Spotify", "VLC"}, "Spotify and VLC are not running, so Quavermint Input is silent."},
        {{"Spotify", "VLC", "Zoom"}, "Spotify and 2 other apps are not running, so Quavermint Input is silent."},
    };
    for (const auto& c : cases) {
        const auto notice = sourceUnavailableNotice(c.apps);
        EXPECT_EQ(notice.title, "Nothing to capture yet");
        EXPECT_EQ(notice.body, c.body) << c.apps.size() << " app(s)";
    }
}

TEST(VersionMismatchNoticeTest, NamesTheHostOrYourDaw)
{
    const auto named = versionMismatchNotice("Ardour", 1, 3, 0);
    EXPECT_EQ(named.title, "Restart Ardour to load Quavermint 1.3.0");
    EXPECT_EQ(named.body, "A new Quavermint build (1.3.0) is installed, but Ardour is still using the previous "
                          "version of the plug-in.\n\nClose and reopen Ardour (or rescan plug-ins) to pick up the "
                          "new version.");
    // An empty host name is replaced by "your DAW".
    EXPECT_EQ(versionMismatchNotice("", 2, 0, 11).title, "Restart your DAW to load Quavermint 2.0.11");
}

} // namespace
} // namespace quavermint
