/*
 * Checks summariseSource() as a plain function from a SourceSummaryInput to text, colour and
 * tooltip, with no widget involved. Each table row builds its input through the chained setters of
 * In and gives the three expected results. One parameterised test body runs them all and prints
 * the row's reason on a mismatch. The rows also pin down which state wins when several apply at
 * once.
 */
#include "app/picker/SourceSummaryText.h"
#include "PickerTestItems.h"

#include <gtest/gtest.h>

namespace quavermint::picker {
namespace {

const char* const kChooseTip = "Choose what Quavermint captures";
const char* const kLockedTip = "Locked while recording";
const char* const kMissingTip = "Started after the capture began, so it is not being recorded yet. It joins "
                                "automatically when you stop live output or the current take.";

using test::apps;

// Builds a case's input one field at a time.
struct In {
    SourceSummaryInput value;
    In& choose() { value.chooseMode = true; return *this; }
    In& locked() { value.locked = true; return *this; }
    // Inside In this name hides test::apps, but the inner apps(...) calls of the table sit at
    // namespace scope and so reach the helper.
    In& apps(std::vector<ChosenApp> list) { value.apps = std::move(list); return *this; }
    // Calling this turns the input on whatever the name is, so input("") means an input that is on
    // but unnamed, which differs from not calling it at all.
    In& input(std::string name, bool mix = false) {
        value.inputOn = true;
        value.inputMix = mix;
        value.inputName = std::move(name);
        return *this;
    }
    In& missing(std::vector<std::string> names) { value.missingApps = std::move(names); return *this; }
    // Lets a chain of setters stand directly in a SummaryCase. The setters return a reference to a
    // temporary, so the value is copied out here before that temporary dies.
    operator SourceSummaryInput() const { return value; }
};

struct SummaryCase {
    const char* why;
    SourceSummaryInput input;
    const char* text;
    std::uint32_t colour;
    const char* tooltip;
};

class SourceSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(SourceSummary, TextColourAndTooltip) {
    const SummaryCase& c = GetParam();
    const SourceSummaryText summary = summariseSource(c.input);
    EXPECT_EQ(summary.text, c.text) << c.why;
    EXPECT_EQ(summary.colour, c.colour) << c.why;
    EXPECT_EQ(summary.tooltip, c.tooltip) << c.why;
}

// Lock and missing apps compete separately for each result: with both set, the lock decides text
// and colour ("Music · locked", dim) while the missing app still decides the tooltip. Missing apps
// count only in choose mode.
INSTANTIATE_TEST_SUITE_P(Cases, SourceSummary, testing::Values(
    SummaryCase{"everything", In(), "All apps", kSummaryBright, kChooseTip},
    SummaryCase{"choose mode before any app", In().choose(), "Choose apps", kSummaryDim, kChooseTip},
    SummaryCase{"choose mode without apps but with an input is bright",
                In().choose().input("USB Mic"), "USB Mic", kSummaryBright, kChooseTip},
    SummaryCase{"one app", In().choose().apps(apps({"Music"})), "Music", kSummaryBright, kChooseTip},
    SummaryCase{"two apps mixed with an input",
                In().choose().apps(apps({"Music", "Safari"})).input("USB Mic", true),
                "Music, Safari + USB Mic", kSummaryBright, kChooseTip},
    SummaryCase{"three apps", In().choose().apps(apps({"Music", "Safari", "Zoom"})), "Music and 2 more",
                kSummaryBright, kChooseTip},
    SummaryCase{"an app without a display name shows its key",
                In().choose().apps({ChosenApp{"org.key", "", 1.0f}}), "org.key", kSummaryBright, kChooseTip},
    SummaryCase{"the input alone with no name", In().input(""), "Default input", kSummaryBright, kChooseTip},
    SummaryCase{"locked", In().locked(), "All apps \u00b7 locked", kSummaryDim, kLockedTip},
    SummaryCase{"one missing app, whatever the input",
                In().choose().apps(apps({"Music"})).input("").missing({"Music"}),
                "Music isn't running", kSummaryWarning, kMissingTip},
    SummaryCase{"two missing apps",
                In().choose().apps(apps({"Music", "Zoom"})).missing({"Music", "Zoom"}),
                "2 chosen apps aren't running", kSummaryWarning, kMissingTip},
    SummaryCase{"missing apps outside choose mode are no matter", In().missing({"Music"}), "All apps",
                kSummaryBright, kChooseTip},
    SummaryCase{"locked wins over missing apps, the tooltip still explains them",
                In().choose().locked().apps(apps({"Music"})).missing({"Music"}),
                "Music \u00b7 locked", kSummaryDim, kMissingTip}));

} // namespace
} // namespace quavermint::picker
