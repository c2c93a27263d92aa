/*
 * Changes the file system and then asks the watch what it saw; takeChanges() uses up what happened
 * since the last call. While the folder is missing the watch reports a possible change at each
 * look, until retry() finds the folder.
 */
#include "service/SelectionFileWatch.h"

#include "core/util/SourceSelection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quavermint {
namespace {

class SelectionFileWatchTest : public testing::Test {
protected:
    // Returns void because ASSERT_TRUE leaves the function with a plain return; a failure here
    // does not by itself end the calling test.
    void saveSelection(float gain) {
        SourceSelection selection;
        selection.inputUid = "mic-1";
        selection.inputGain = gain;
        ASSERT_TRUE(saveSourceSelection(selection, file));
    }

    test::TempDir dir{"qm-selection-watch"};
    std::filesystem::path file = dir / "source-selection";
};

TEST_F(SelectionFileWatchTest, ReportsTheFileSavedRemovedOrTouchedAndNothingElse) {
    SelectionFileWatch watch(file);
    ASSERT_TRUE(watch.watching());
    ASSERT_GE(watch.descriptor(), 0);
    EXPECT_FALSE(watch.takeChanges()) << "nothing happened yet";

    saveSelection(0.5f); // written beside it and renamed over it
    EXPECT_TRUE(watch.takeChanges());
    EXPECT_FALSE(watch.takeChanges()) << "each change is reported once";

    std::ofstream(dir / "another-file") << "x";
    EXPECT_FALSE(watch.takeChanges()) << "other files of the folder do not count";

    // The content stays the same; a new modification time alone counts as a change.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
    EXPECT_TRUE(watch.takeChanges());

    std::filesystem::remove(file);
    EXPECT_TRUE(watch.takeChanges());
}

TEST_F(SelectionFileWatchTest, AFolderThatIsNotThereYetIsWatchedOnceItExists) {
    const std::filesystem::path later = dir / "later" / "source-selection";
    SelectionFileWatch watch(later);
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.takeChanges()) << "unwatched: every look may find a change";

    std::filesystem::create_directories(later.parent_path());
    // The watch starts here, so the creation of the folder just before is not reported.
    watch.retry();
    ASSERT_TRUE(watch.watching());
    EXPECT_FALSE(watch.takeChanges());

    // Losing the folder counts as a change; the test reads it first and asks watching()
    // afterwards.
    std::filesystem::remove_all(later.parent_path());
    EXPECT_TRUE(watch.takeChanges());
    EXPECT_FALSE(watch.watching()) << "the folder went";
}

} // namespace
} // namespace quavermint
