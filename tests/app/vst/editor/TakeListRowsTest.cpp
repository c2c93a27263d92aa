// The take list's rows from the recorder's takes alone: newest first, only listed takes, names,
// used flags, the selection and the take being previewed, and the count of unused takes.
#include "app/vst/editor/TakeListRows.h"

#include <gtest/gtest.h>

namespace {

using quavermint::TakeEntry;

TakeEntry take(int id, const char* file, bool listed = true) {
    TakeEntry t;
    t.id = id;
    t.file = file;
    t.lengthSeconds = 65.0 * id;
    t.listed = listed;
    return t;
}

TEST(TakeListRows, NewestFirstOnlyListedWithNamesLengthsAndMarks) {
    std::vector<TakeEntry> takes = {take(1, "/r/a.wav", false), take(2, "/r/b.wav"), take(3, "/r/c.wav")};
    takes[1].displayName = "Intro";
    takes[1].draggedOut = true;
    takes[2].saved = true;
    const auto listed = quavermint::takeListRowsFor(takes, 2, "/r/b.wav");
    ASSERT_EQ(listed.rows.size(), 2U) << "a cleared take is not listed";
    EXPECT_EQ(listed.rows[0].takeIndex, 2);
    EXPECT_EQ(listed.rows[0].name, "Take 3");
    EXPECT_EQ(listed.rows[0].lengthText, "3:15");
    EXPECT_TRUE(listed.rows[0].saved);
    EXPECT_TRUE(listed.rows[0].selected);
    EXPECT_FALSE(listed.rows[0].playing);
    EXPECT_EQ(listed.rows[1].name, "Intro");
    EXPECT_TRUE(listed.rows[1].draggedOut);
    EXPECT_TRUE(listed.rows[1].playing);
    EXPECT_EQ(listed.unusedTakes, 1) << "the cleared take 1 still counts as unused";
}

TEST(TakeListRows, NothingPlaysWhileThePreviewIsIdle) {
    const std::vector<TakeEntry> takes = {take(1, "/r/a.wav")};
    const auto listed = quavermint::takeListRowsFor(takes, -1, {});
    ASSERT_EQ(listed.rows.size(), 1U);
    EXPECT_FALSE(listed.rows[0].playing);
    EXPECT_FALSE(listed.rows[0].selected);
}

} // namespace
