/*
 * Checks the row plan that planRows makes from a picker state and a layout context, with no
 * component created here. Tests change the fixture's state and context, call its plan(), and
 * mostly compare the result as a list of short words that describe() makes from the row contents.
 * Where a word is not enough, they read boxes, heights or a single row's spec. The fixture works
 * out the current device anew at each plan, so a test may change the state between two calls and
 * compare again.
 */
#include "app/picker/RowListPlan.h"
#include "PickerTestItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavermint::picker {
namespace {

using test::app;

InputDevice deviceNamedByItsUid(const char* uid, bool isDefault = false, bool isVirtual = false) {
    InputDevice d;
    d.uid = uid;
    d.name = uid;
    d.isDefault = isDefault;
    d.isVirtual = isVirtual;
    return d;
}

// One short word per row, so a whole list reads as one line in a failure message.
std::string describe(const PlannedRow& row) {
    // std::visit needs a call operator that accepts every alternative of row.content, so a new
    // kind of row does not compile until it has a word here.
    struct Describer {
        // Only departures from the usual strip add a suffix: a system strip that is on but can't
        // be switched and hides its switch reads "system+(disabled)(no switch)".
        std::string operator()(const StripSpec& s) const {
            return std::string(s.isInput ? "input" : "system") + (s.on ? "+" : "-") + (s.enabled ? "" : "(disabled)") +
                   (s.showSwitch ? "" : "(no switch)");
        }
        std::string operator()(const SegmentedSpec& s) const { return "segmented" + std::to_string(s.selected); }
        std::string operator()(const GroupSpec& g) const {
            // A negative count means the header shows no number, while 0 would be printed. A
            // foldable group of one that is shut reads "[Other apps 1 fold closed]"; an open group
            // gets no word for it.
            return "[" + g.title + (g.count >= 0 ? " " + std::to_string(g.count) : "") + (g.foldable ? " fold" : "") +
                   (g.open ? "" : " closed") + "]";
        }
        std::string operator()(const AppSpec& a) const {
            return a.app.name + (a.locked ? "(locked)" : "") + (a.chosen ? "(chosen)" : "") +
                   (a.blockedNote.empty() ? "" : "(blocked)");
        }
        // A warning's text is left out, so tests that look for one do not depend on its wording.
        std::string operator()(const NoteSpec& n) const { return n.warning ? "warning" : "note:" + n.text; }
        std::string operator()(const PermissionSpec& p) const { return p.denied ? "card(denied)" : "card(ask)"; }
        std::string operator()(const DevicePickerSpec& d) const {
            // Three cases: no device at all, a device with an empty uid, which is the system
            // default entry, and a real device shown by its uid.
            return "picker:" + (d.device ? (d.device->uid.empty() ? std::string("default") : d.device->uid) : "none");
        }
        std::string operator()(const DeviceRowSpec& d) const {
            return "dev:" + (d.device.uid.empty() ? std::string("default") : d.device.uid) + (d.selected ? "*" : "");
        }
        std::string operator()(const LevelSpec&) const { return "level"; }
        std::string operator()(const OptionSpec& o) const { return o.ticked ? "option+" : "option-"; }
    };
    return std::visit(Describer{}, row.content);
}

std::vector<std::string> describe(const RowPlan& plan) {
    std::vector<std::string> rows;
    for (const auto& row : plan.rows) {
        rows.push_back(describe(row));
    }
    return rows;
}

using Rows = std::vector<std::string>;

// With nothing changed, the state has system audio on and the All apps tab selected, and the
// context has no input section. Tests that need the input set hasInputs first.
class RowList : public testing::Test {
protected:
    PickerState state;
    // These numbers give a page width of 560: the viewport's 572 less 8 for the scroll bar and 4
    // more, as the placement test below works out.
    PlanContext context = [] {
        PlanContext c; // a picker at its default width
        c.pickerWidth = 600;
        c.viewportWidth = 572;
        c.viewportHeight = 400;
        c.scrollBarThickness = 8;
        return c;
    }();
    // Its uid stays empty, which is how describe() tells this entry from a real device and prints
    // "default".
    InputDevice systemDefault = [] {
        InputDevice d;
        d.name = "System default";
        d.isDefault = true;
        return d;
    }();

    // The context points into state.inputs, so that pointer holds only until the list changes;
    // call plan() again after a change rather than planRows alone. It is set to null first, or a
    // device found by an earlier call would stay when none matches now.
    RowPlan plan() {
        context.systemDefault = systemDefault;
        context.currentDevice = nullptr;
        for (const auto& d : state.inputs) {
            // An empty inputUid takes the device marked as default; any other uid must match
            // exactly. With "v1" set, v1 is found even though mic is the default.
            if (state.inputUid.empty() ? d.isDefault : d.uid == state.inputUid) {
                context.currentDevice = &d;
                break;
            }
        }
        return planRows(state, context);
    }
};

TEST_F(RowList, AllAppsWithNothingPlaying) {
    EXPECT_EQ(describe(plan()),
              (Rows{"system+(disabled)(no switch)", "segmented0",
                    "note:Apps that start later are recorded too. Quavermint itself never is."}));
}

// B is listed but not playing, so it gets no row. The playing app is locked because this tab
// records everything and leaves nothing to tick.
TEST_F(RowList, AllAppsListsThePlayingOnesLocked) {
    state.apps = {app("A", 1, true), app("B", 2, false)};
    EXPECT_EQ(describe(plan()), (Rows{"system+(disabled)(no switch)", "segmented0", "[Playing now, all recorded]",
                                      "A(locked)", "note:Apps that start later are recorded too. Quavermint itself "
                                                   "never is."}));
}

// The block is matched by pid, here 7. One blocked app changes three things at once: the header
// loses "all recorded", the row carries the reason, and the closing note names the host.
TEST_F(RowList, ABlockedHostChangesTheHeaderTheNoteAndItsRow) {
    state.apps = {app("Host", 7, true)};
    state.blockedPids = {7};
    state.blockedHostName = "can't record your host";
    const RowPlan rows = plan();
    EXPECT_EQ(describe(rows), (Rows{"system+(disabled)(no switch)", "segmented0", "[Playing now]",
                                    "Host(locked)(blocked)",
                                    "note:Apps that start later are recorded too. Quavermint and your host never "
                                    "are."}));
    EXPECT_EQ(std::get<AppSpec>(rows.rows[3].content).blockedNote, "can't record your host");
}

// The groups do not overlap: A plays, C is chosen and silent, and B is neither. Gone is chosen but
// not in the list, so it gets a row made from its saved choice alone.
TEST_F(RowList, ChooseAppsGroupsPlayingChosenAndOthers) {
    state.chooseTab = state.chooseMode = true;
    state.chosenApps = {ChosenApp{"org.C", "C", 0.5f}, ChosenApp{"org.Gone", "Gone", 0.25f}};
    state.apps = {app("A", 1, true), app("B", 2, false), app("C", 3, false)};
    const RowPlan rows = plan();
    EXPECT_EQ(describe(rows), (Rows{"system+(disabled)(no switch)", "segmented1", "[Playing now]", "A",
                                    "[Chosen, not playing]", "C(chosen)", "Gone(chosen)", "[Other apps 1 fold closed]"}));
    // Row 6 is Gone: strip, segmented control, header, A, header and C come before it. Pid 0 marks
    // an app that has no running process.
    const auto& placeholder = std::get<AppSpec>(rows.rows[6].content);
    EXPECT_EQ(placeholder.app.pid, 0);
    EXPECT_FLOAT_EQ(placeholder.gain, 0.25f) << "a chosen app that is not running keeps its saved gain";
}

// Folding depends on whether another group is shown. Alone, the group is open and counts both
// apps; once A plays, it moves out, the count falls to 1 and the group closes until otherAppsOpen
// is set.
TEST_F(RowList, OtherAppsAloneIsOpenAndNotFoldable) {
    state.chooseTab = true;
    state.apps = {app("A", 1, false), app("B", 2, false)};
    EXPECT_EQ(describe(plan()), (Rows{"system+(disabled)(no switch)", "segmented1", "[Other apps 2]", "A", "B"}));
    state.apps[0].playing = true;
    EXPECT_EQ(describe(plan()), (Rows{"system+(disabled)(no switch)", "segmented1", "[Playing now]", "A",
                                      "[Other apps 1 fold closed]"}));
    state.otherAppsOpen = true;
    EXPECT_EQ(describe(plan()).back(), "B");
}

// There are neither listed nor chosen apps here, so no group header appears and one note takes
// their place.
TEST_F(RowList, ChooseAppsBeforeTheFirstScanLooksForApps) {
    state.chooseTab = true;
    EXPECT_EQ(describe(plan()), (Rows{"system+(disabled)(no switch)", "segmented1", "note:Looking for apps..."}));
}

// Pids 1 and 3 are the same app. If both were kept, A would appear as playing and be counted among
// the other apps as well.
TEST_F(RowList, TwoInstancesOfOneAppMakeOnePlayingRow) {
    state.chooseTab = true;
    state.apps = {app("A", 1, false), app("B", 2, false), app("A", 3, true)};
    EXPECT_EQ(describe(plan()), (Rows{"system+(disabled)(no switch)", "segmented1", "[Playing now]", "A",
                                      "[Other apps 1 fold closed]"}));
    const auto kept = deduplicateApps(state.apps);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].pid, 3) << "the playing instance takes the first one's place";
}

// The system strip can be switched here because the input is on; in the tests with the input off
// it is disabled. The segmented control and all app rows go with the system audio.
TEST_F(RowList, SystemAudioOffShowsOnlyItsStripThenTheInput) {
    context.hasInputs = true;
    state.systemOn = false;
    state.inputOn = true;
    state.inputUid = "mic";
    state.inputs = {deviceNamedByItsUid("mic", true)};
    const RowPlan rows = plan();
    EXPECT_EQ(describe(rows), (Rows{"system-", "input+", "picker:mic"}));
    ASSERT_EQ(rows.cards.size(), 2u);
    EXPECT_EQ(rows.cards[0], (Box{0, 0, 560, 4 + 60 + 10}));
    // The first card is 4 + 60 + 10 = 74 high and a gap of 12 follows, so the input section starts
    // at 86 and its strip, 4 further down, at 90.
    EXPECT_EQ(rows.inputSectionTop, 4 + 60 + 10 + 12);
    EXPECT_EQ(rows.rows[1].bounds.y, rows.inputSectionTop + 4);
}

// One state is taken through the access answers in turn. The input can be switched on only in the
// last step, when access is granted and a device exists.
TEST_F(RowList, TheInputSectionFollowsAccessAndDevices) {
    context.hasInputs = true;
    state.lastAccess = InputAccess::notDetermined;
    EXPECT_EQ(describe(plan()), (Rows{"system+(disabled)", "segmented0", "note:Apps that start later are recorded too. "
                                      "Quavermint itself never is.", "input-(disabled)", "card(ask)"}));
    state.lastAccess = InputAccess::denied;
    EXPECT_EQ(describe(plan()).back(), "card(denied)");

    state.lastAccess = InputAccess::granted;
    EXPECT_EQ(describe(plan()).back(),
              "note:No inputs found. Plug in a microphone or an audio interface and it appears here.");
    EXPECT_EQ(describe(plan())[3], "input-(disabled)") << "no device to switch on";

    state.inputs = {deviceNamedByItsUid("mic", true)};
    EXPECT_EQ(describe(plan()).back(), "input-");
}

// v1 is virtual but current, so it stays among the plain devices where its mark can be seen. Only
// v2 is left to fold, hence the count of 1.
TEST_F(RowList, TheOpenDeviceListFoldsVirtualDevicesExceptTheCurrentOne) {
    context.hasInputs = true;
    context.inputOptionsEnabled = true;
    state.inputOn = true;
    state.inputUid = "v1";
    state.deviceListOpen = true;
    state.inputs = {deviceNamedByItsUid("mic", true), deviceNamedByItsUid("v1", false, true), deviceNamedByItsUid("v2", false, true), deviceNamedByItsUid("usb")};
    Rows rows = describe(plan());
    // The first three rows are the system strip, the segmented control and the note; with system
    // audio off only the strip is left, so the later check skips one.
    Rows input(rows.begin() + 3, rows.end());
    EXPECT_EQ(input, (Rows{"input+", "picker:v1", "dev:default", "dev:mic", "dev:v1*", "dev:usb",
                           "[Virtual devices 1 fold closed]", "level", "option-"}));

    state.virtualDevicesOpen = true;
    state.systemOn = false;
    rows = describe(plan());
    EXPECT_EQ(Rows(rows.begin() + 1, rows.end()),
              (Rows{"input+", "picker:v1", "dev:default", "dev:mic", "dev:v1*", "dev:usb",
                    "[Virtual devices 1 fold]", "dev:v2"}))
        << "the input alone has no level and no echo option";
}

// The fixture resolves the empty uid to mic, yet both the picker and the selected row must show
// the system default entry, because following the default is a choice of its own.
TEST_F(RowList, FollowingTheDefaultSelectsTheSystemDefaultEntry) {
    context.hasInputs = true;
    state.inputOn = true;
    state.inputFollowsDefault = true;
    state.deviceListOpen = true;
    state.inputs = {deviceNamedByItsUid("mic", true), deviceNamedByItsUid("usb")};
    const Rows rows = describe(plan());
    EXPECT_EQ(Rows(rows.begin() + 3, rows.begin() + 7), (Rows{"input+", "picker:default", "dev:default*", "dev:mic"}));
}

TEST_F(RowList, ABluetoothInputWarnsAndNarrowPickersGetTallerRows) {
    context.hasInputs = true;
    state.inputOn = true;
    state.inputUid = "bt";
    state.inputs = {deviceNamedByItsUid("bt", true)};
    state.inputs[0].isBluetooth = true;
    RowPlan rows = plan();
    const auto warning = std::find_if(rows.rows.begin(), rows.rows.end(),
                                      [](const PlannedRow& r) { return describe(r) == "warning"; });
    ASSERT_NE(warning, rows.rows.end());
    EXPECT_EQ(warning->bounds.height, 74);

    // Narrower pickers need taller boxes for the same text. Access is taken back as well, so that
    // the permission card becomes the last row.
    context.pickerWidth = 440;
    state.lastAccess = InputAccess::notDetermined;
    rows = plan();
    EXPECT_EQ(rows.rows[2].bounds.height, 46) << "the all-apps note";
    EXPECT_EQ(rows.rows.back().bounds.height, 92) << "the permission card";
}

// Each row starts where the one before ends, plus any gap: 4 + 60 = 64, 64 + 40 = 104, then 6 more
// gives 110, and 110 + 30 = 140. The app row ends at 178, and 10 below it closes the card at 188.
TEST_F(RowList, RowsArePlacedWithTheirHeightsGapsAndInsets) {
    state.chooseTab = true;
    state.apps = {app("A", 1, true)};
    const RowPlan rows = plan();
    const int pageWidth = 572 - 8 - 4;
    EXPECT_EQ(rows.pageWidth, pageWidth);
    EXPECT_EQ(rows.rows[0].bounds, (Box{0, 4, pageWidth, 60}));
    EXPECT_EQ(rows.rows[1].bounds, (Box{0, 64, pageWidth, 40}));
    EXPECT_EQ(rows.rows[2].bounds, (Box{0, 110, pageWidth, 30})) << "6 px after the segmented control";
    EXPECT_EQ(rows.rows[3].bounds, (Box{6, 140, pageWidth - 12, 38})) << "app rows are inset by 6";
    EXPECT_EQ(rows.cards[0], (Box{0, 0, pageWidth, 188}));
    EXPECT_EQ(rows.pageHeight, 400) << "at least the viewport's height";
}

// The usual sum would give 50 - 8 - 4 = 38, which the plan raises to 100.
TEST_F(RowList, APageNeverGetsNarrowerThanItsMinimum) {
    context.viewportWidth = 50;
    EXPECT_EQ(plan().pageWidth, 100);
}

} // namespace
} // namespace quavermint::picker
