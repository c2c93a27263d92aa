/*
 * Checks the sentence that sums up what is being recorded, and the footnote. The sentence comes as
 * parts with a bold flag, so the cases compare the text and its styling together, including the
 * spaces that sit inside the plain parts. Two helpers build the inputs for chosen apps and for an
 * added input.
 */
#include "app/picker/PickerSentence.h"
#include "PickerTestItems.h"

#include <gtest/gtest.h>

namespace quavermint::picker {
namespace {

using test::apps;

using Parts = std::vector<SentencePart>;

// Leaves the input fields at their defaults. As the "everything" case shows, a default
// SentenceInput means all apps and no input.
SentenceInput chosenOnly(std::vector<ChosenApp> list) {
    SentenceInput input;
    input.chooseMode = true;
    input.chosenApps = std::move(list);
    return input;
}

SentenceInput withInput(bool systemOn, std::string name) {
    SentenceInput input;
    input.systemOn = systemOn;
    input.inputOn = true;
    input.inputName = std::move(name);
    return input;
}

struct SentenceCase {
    const char* why;
    SentenceInput input;
    Parts parts;
};

class PickerSentence : public testing::TestWithParam<SentenceCase> {};

TEST_P(PickerSentence, NamesAreBoldTheRestPlain) {
    const SentenceCase& c = GetParam();
    EXPECT_EQ(summarySentence(c.input), c.parts) << c.why;
}

// At most two apps are named and the rest are counted: four apps give "Music, Zoom and 2 more".
// The comma replaces " and " between the names, because the "and" is needed for the count.
INSTANTIATE_TEST_SUITE_P(Cases, PickerSentence, testing::Values(
    SentenceCase{"everything", {}, Parts{{"Recording ", false}, {"all apps", true}}},
    SentenceCase{"one app", chosenOnly(apps({"Music"})),
                 Parts{{"Recording ", false}, {"Music", true}}},
    SentenceCase{"two apps", chosenOnly(apps({"Music", "Zoom"})),
                 Parts{{"Recording ", false}, {"Music", true}, {" and ", false}, {"Zoom", true}}},
    SentenceCase{"four apps", chosenOnly(apps({"Music", "Zoom", "Safari", "Mail"})),
                 Parts{{"Recording ", false}, {"Music", true}, {", ", false}, {"Zoom", true}, {" and 2 more", false}}},
    SentenceCase{"mixed with an input", withInput(true, "USB Mic"),
                 Parts{{"Recording ", false}, {"all apps", true}, {" and ", false}, {"USB Mic", true},
                       {", mixed into one track", false}}},
    SentenceCase{"the input alone", withInput(false, "USB Mic"),
                 Parts{{"Recording ", false}, {"USB Mic", true}, {" on its own", false}}}));

TEST(PickerFootnote, AddsTheLevelNoteOnlyWhileChoosingAppsWithSystemAudio) {
    EXPECT_EQ(footnoteText("the plug-in", false, true), "Shared with the plug-in");
    EXPECT_EQ(footnoteText("the Quavermint app", true, true),
              "Shared with the Quavermint app  \u00b7  Levels change the recording, not what you hear");
    // Without system audio no app is being recorded, so the note on levels is dropped even in
    // choose mode.
    EXPECT_EQ(footnoteText("the plug-in", true, false), "Shared with the plug-in");
}

} // namespace
} // namespace quavermint::picker
