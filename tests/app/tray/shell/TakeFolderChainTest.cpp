/*
 * Follows a recording folder from the possible places to the user's message. folderCandidates()
 * orders the places, chooseTakeFolder() takes the first usable one and keeps the first failure,
 * and describeFolderChoice() turns that into a note, a notice and a log line. The tests do this on
 * real folders below a temporary home, and also check the take's file name and the shortening of
 * paths with a tilde.
 */
#include "app/tray/shell/TakeFolderChain.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

class TakeFolderChainTest : public testing::Test {
protected:
    // All fallback places lie below the temporary home, so no test writes to the user's real
    // folders.
    TakeFolderPlaces placesIn(const juce::File& configured)
    {
        TakeFolderPlaces places;
        places.configured = configured;
        places.home = home;
        places.music = home.getChildFile("Music");
        places.documents = home.getChildFile("Documents");
        places.appData = home.getChildFile(".local/share");
        return places;
    }
    // A path nothing can be created under, even by root: a plain file stands in its way.
    juce::File lockedFolder()
    {
        auto locked = home.getChildFile("locked");
        locked.replaceWithText("a file, not a folder");
        return locked;
    }

    test::TempDir dir{"qm-folders"};
    // Initialised from dir, so it must stay declared after it.
    juce::File home{dir.str()};
};

TEST_F(TakeFolderChainTest, ConfiguredFolderIsCreatedAndTakenWithoutNote)
{
    // Neither "takes" nor "deep" exists yet, so both levels have to be created.
    const auto configured = home.getChildFile("takes/deep");
    const auto choice = chooseTakeFolder(folderCandidates(placesIn(configured)));
    ASSERT_TRUE(choice.taken);
    EXPECT_EQ(choice.taken->kind, "configured");
    EXPECT_TRUE(configured.isDirectory());
    const auto notice = describeFolderChoice(choice, configured, home);
    EXPECT_TRUE(notice.saveLocationNote.isEmpty());
    EXPECT_FALSE(notice.userFolderFailed);
}

TEST_F(TakeFolderChainTest, UnusableConfiguredFolderFallsBackToMusicWithNoteAndNotice)
{
    // "locked" is a plain file, so creating "takes" below it fails and the chain moves on.
    const auto configured = lockedFolder().getChildFile("takes");
    const auto choice = chooseTakeFolder(folderCandidates(placesIn(configured)));
    ASSERT_TRUE(choice.taken);
    EXPECT_EQ(choice.taken->kind, "music");
    // The fallback is a Quavermint folder inside the music folder, not the music folder itself.
    EXPECT_EQ(choice.taken->folder, home.getChildFile("Music/Quavermint"));
    EXPECT_EQ(choice.failedPath, configured.getFullPathName());
    EXPECT_FALSE(choice.failedReason.isEmpty());

    const auto notice = describeFolderChoice(choice, configured, home);
    EXPECT_EQ(notice.saveLocationNote, "Saving to ~/Music/Quavermint - ~/locked/takes is unavailable");
    // This is set only when a folder the user configured failed; it goes with the notice title and
    // text below.
    EXPECT_TRUE(notice.userFolderFailed);
    EXPECT_EQ(notice.noticeTitle, "Quavermint is saving somewhere else");
    EXPECT_EQ(notice.noticeText, "~/locked/takes is unavailable, so recordings are going to ~/Music/Quavermint.");
    EXPECT_TRUE(notice.logLine.startsWith("doStartRecording: falling back to the music folder ("));
}

TEST_F(TakeFolderChainTest, NoConfiguredFolderFallsBackWithoutTheNotice)
{
    // An empty File stands for no configured folder. It is passed over without counting as a
    // failure, so failedPath stays empty and the note names no unavailable folder.
    const auto choice = chooseTakeFolder(folderCandidates(placesIn(juce::File())));
    ASSERT_TRUE(choice.taken);
    EXPECT_EQ(choice.taken->kind, "music");
    EXPECT_TRUE(choice.failedPath.isEmpty());
    const auto notice = describeFolderChoice(choice, juce::File(), home);
    EXPECT_EQ(notice.saveLocationNote, "Saving to ~/Music/Quavermint");
    EXPECT_FALSE(notice.userFolderFailed);
}

TEST_F(TakeFolderChainTest, WalksPastEveryUnusableFolderAndRemembersOnlyTheFirstFailure)
{
    auto places = placesIn(lockedFolder().getChildFile("a"));
    // These paths are blocked by the plain file that lockedFolder() created just above, so that
    // call has to come first.
    places.music = home.getChildFile("locked/m");
    places.documents = home.getChildFile("locked/d");
    auto choice = chooseTakeFolder(folderCandidates(places));
    ASSERT_TRUE(choice.taken);
    EXPECT_EQ(choice.taken->kind, "appdata");
    EXPECT_EQ(choice.taken->folder, home.getChildFile(".local/share/Quavermint/Recordings"));
    // The music and documents folders failed as well, but the configured one came first and is the
    // one reported.
    EXPECT_EQ(choice.failedPath, home.getChildFile("locked/a").getFullPathName());

    // With the last place blocked too, nothing is taken, yet the first failure is still there for
    // the message.
    places.appData = home.getChildFile("locked/x");
    choice = chooseTakeFolder(folderCandidates(places));
    EXPECT_FALSE(choice.taken);
    EXPECT_EQ(choice.failedPath, home.getChildFile("locked/a").getFullPathName());
    EXPECT_EQ(cannotStartRecordingMessage(choice.failedPath, "no room"),
              "Quavermint couldn't create the recording folder:\n\n" + choice.failedPath
                  + "\n\nno room\n\nPick a different folder under the gear menu and try again.");
}

TEST_F(TakeFolderChainTest, AFileInTheWayIsNotAFolder)
{
    // Here the configured path itself is the plain file, unlike the other tests, where the file is
    // its parent. Existing is not enough; it has to be a folder.
    const auto blocker = home.getChildFile("blocker");
    blocker.replaceWithText("x");
    const auto choice = chooseTakeFolder(folderCandidates(placesIn(blocker)));
    ASSERT_TRUE(choice.taken);
    EXPECT_EQ(choice.taken->kind, "music");
    EXPECT_EQ(choice.failedPath, blocker.getFullPathName());
}

TEST(TakeFileNameTest, UsesTheLocalTimeStamp)
{
    // juce::Time counts months from 0, so 11 is December and appears as 12. The other parts are
    // padded to two digits, and the final true makes it local time.
    EXPECT_EQ(takeFileName(juce::Time(2026, 11, 16, 9, 5, 7, 0, true)), "recording_2026-12-16_09-05-07.wav");
}

TEST(WithTildeTest, ReplacesTheFirstHomePrefixOnly)
{
    EXPECT_EQ(withTilde("/home/u/Music/Quavermint", juce::File("/home/u")), "~/Music/Quavermint");
    // A path outside the home folder comes back unchanged.
    EXPECT_EQ(withTilde("/mnt/x", juce::File("/home/u")), "/mnt/x");
}

} // namespace
} // namespace quavermint
