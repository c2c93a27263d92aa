/*
 * Exercises the picker's state and rules without any window. RecordingModel replaces the rebuild
 * of the view with two counters and writes each report to the owner into one log, so a test can
 * check what was reported, in which order, and whether the rebuild was immediate or posted. A
 * typical test sets the inputs, calls seed to open the model, performs one user action, and then
 * compares the log, the counters and state(). Seeding itself reports nothing but counts as one
 * immediate rebuild.
 */
#include "app/picker/PickerModel.h"
#include "support/TempDir.h"
#include "PickerTestItems.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quavermint::picker {
namespace {

// The model with a refresh that only counts, and every callback written into one log in order.
class RecordingModel final : public PickerModel {
public:
    // The callbacks capture this, so a copy of the model would still write into the original's
    // log. An app is logged by name alone; its gain has to be read from state().
    RecordingModel() {
        onAppsChanged = [this](std::vector<ChosenApp> apps) {
            std::string names;
            for (const auto& app : apps) {
                names += (names.empty() ? "" : ",") + app.name;
            }
            log.push_back("apps[" + names + "]");
        };
        onChooseModeChanged = [this](bool on) { log.push_back(std::string("choose ") + (on ? "on" : "off")); };
        onInputChanged = [this](bool on, std::string uid, std::string name) {
            log.push_back(std::string("input ") + (on ? "on " : "off ") + uid + "/" + name);
        };
        onSystemChanged = [this](bool on) { log.push_back(std::string("system ") + (on ? "on" : "off")); };
    }

    std::vector<std::string> log;
    int rebuildsNow = 0;
    int rebuildsPosted = 0;

private:
    // The conditional yields the counter itself, not a copy, so the increment lands on the one
    // that matches the kind of refresh.
    void refresh(Refresh how) override { (how == Refresh::now ? rebuildsNow : rebuildsPosted)++; }
};

ChosenApp chosen(const char* name, float gain = 1.0f) {
    return ChosenApp{std::string("org.") + name, name, gain};
}

using test::app;

// The name is derived from the UID, so a log line such as "input on b/Name of b" proves that the
// name came from the listed device and not from the caller.
InputDevice device(const char* uid, bool isDefault = false, bool isVirtual = false) {
    InputDevice d;
    d.uid = uid;
    d.name = std::string("Name of ") + uid;
    d.isDefault = isDefault;
    d.isVirtual = isVirtual;
    return d;
}

class PickerModelTest : public testing::Test {
protected:
    test::ScopedHome home; // the saved selection the model reads lives here
    RecordingModel model;
    std::vector<InputDevice> inputs;

    // The lambda reads the member at each call, so a test can replace the list later and the model
    // finds it at its next poll. Until this runs, the model has no way to list inputs.
    void attachInputs() {
        model.listInputs = [this] { return inputs; };
    }
};

// The first five values after why are the arguments of seed and the rest are the state expected
// from them. chooseTab is checked against both the tab and the mode, which agree right after
// opening.
struct SeedCase {
    const char* why;
    bool chooseMode;
    std::vector<ChosenApp> chosen;
    bool inputOn;
    std::string inputUid;
    bool systemOn;
    // expected
    bool chooseTab;
    std::size_t chosenCount;
    std::size_t rememberedCount;
    bool systemOnAfter;
    bool followsDefault;
};

class PickerSeeding : public PickerModelTest, public testing::WithParamInterface<SeedCase> {};

TEST_P(PickerSeeding, OpensFromTheOwnersArguments) {
    const SeedCase& c = GetParam();
    model.seed(c.chooseMode, c.chosen, c.inputOn, c.inputUid, c.systemOn);
    const PickerState& s = model.state();
    EXPECT_EQ(s.chooseTab, c.chooseTab) << c.why;
    EXPECT_EQ(s.chooseMode, c.chooseTab) << c.why;
    EXPECT_EQ(s.chosenApps.size(), c.chosenCount) << c.why;
    EXPECT_EQ(s.rememberedChosenApps.size(), c.rememberedCount) << c.why;
    EXPECT_EQ(s.systemOn, c.systemOnAfter) << c.why;
    EXPECT_EQ(s.inputOn, c.inputOn) << c.why;
    EXPECT_EQ(s.inputFollowsDefault, c.followsDefault) << c.why;
    EXPECT_TRUE(model.log.empty()) << c.why << ": opening reports nothing";
    EXPECT_EQ(model.rebuildsNow, 1) << c.why;
}

// Two corrections happen on opening. Choose mode with an empty list falls back to All apps, and a
// picker with both input and system off turns system audio on, so there is something to record. An
// empty UID means "follow the default" only while the input is on: the first row has it with the
// input off and does not follow.
INSTANTIATE_TEST_SUITE_P(Cases, PickerSeeding, testing::Values(
    SeedCase{"choose mode with apps", true, {chosen("A")}, false, "", true, true, 1, 1, true, false},
    SeedCase{"choose mode with no apps opens in All apps", true, {}, false, "", true, false, 0, 0, true, false},
    SeedCase{"All apps keeps the list to restore", false, {chosen("A")}, false, "", true, false, 0, 1, true, false},
    SeedCase{"input off and system off still opens with system audio", false, {}, false, "", false, false, 0, 0, true,
             false},
    SeedCase{"the input alone", false, {}, true, "mic", false, false, 0, 0, false, false},
    SeedCase{"the default input mixed", false, {}, true, "", true, false, 0, 0, true, true}));

TEST_F(PickerModelTest, SeedingTakesTheSavedEchoFlagOnlyWithInputOptionsAndAlwaysTheGain) {
    SourceSelection saved;
    saved.aec = true;
    saved.inputGain = 0.25f;
    saved.inputUid = "mic"; // the options travel on the input line
    ASSERT_TRUE(saveSourceSelection(saved));

    model.seed(false, {}, false, "", true);
    EXPECT_FALSE(model.state().removeSpeakerSound);
    EXPECT_FLOAT_EQ(model.state().inputLevel, 0.25f);

    // The flag is read while seeding, so the model has to be seeded again for the saved echo
    // setting to show.
    model.inputOptionsEnabled = true;
    model.seed(false, {}, false, "", true);
    EXPECT_TRUE(model.state().removeSpeakerSound);
}

TEST_F(PickerModelTest, ChooseAppsRestoresTheRememberedListAndReportsModeThenApps) {
    // Seeded in All apps, the list is only remembered. Choosing apps makes it current again, and
    // the owner hears of the mode before it hears of the list.
    model.seed(false, {chosen("A")}, false, "", true);
    model.setChooseMode(true);
    EXPECT_EQ(model.log, (std::vector<std::string>{"choose on", "apps[A]"}));
    EXPECT_TRUE(model.state().chooseMode);
}

// The visible tab and the mode in effect are separate. With no app ticked the tab moves but the
// mode stays off, as recording no apps at all would make no sense; the first tick then turns the
// mode on and reports both changes.
TEST_F(PickerModelTest, ChooseAppsWithNothingRememberedReportsNothingUntilAnAppIsTicked) {
    model.seed(true, {}, false, "", true);
    model.setChooseMode(true);
    EXPECT_TRUE(model.log.empty());
    EXPECT_TRUE(model.state().chooseTab);
    EXPECT_FALSE(model.state().chooseMode);

    model.setAppChosen("org.A", "A", true);
    EXPECT_EQ(model.log, (std::vector<std::string>{"choose on", "apps[A]"}));
    EXPECT_EQ(model.rebuildsPosted, 1) << "a row's own click never rebuilds under it";
}

TEST_F(PickerModelTest, UntickingTheLastAppLeavesTheTabButEndsChooseMode) {
    model.seed(true, {chosen("A")}, false, "", true);
    // Emptying the list by hand also clears the remembered one, so the unticked app does not come
    // back from there.
    model.setAppChosen("org.A", "A", false);
    EXPECT_EQ(model.log, (std::vector<std::string>{"choose off", "apps[]"}));
    EXPECT_TRUE(model.state().chooseTab);
    EXPECT_FALSE(model.state().chooseMode);
    EXPECT_TRUE(model.state().rememberedChosenApps.empty());
}

TEST_F(PickerModelTest, AllAppsKeepsTheChosenEntries) {
    model.seed(true, {chosen("A"), chosen("B")}, false, "", true);
    model.setChooseMode(false);
    EXPECT_EQ(model.log, (std::vector<std::string>{"choose off"}));
    // Leaving choose mode does not touch chosenApps, unlike seeding in All apps, which leaves it
    // empty and fills only the remembered list.
    EXPECT_EQ(model.state().chosenApps.size(), 2u);
    model.log.clear();
    model.setChooseMode(true);
    EXPECT_EQ(model.log, (std::vector<std::string>{"choose on", "apps[A,B]"}));
}

TEST_F(PickerModelTest, AGainMoveReportsWithoutRebuilding) {
    model.seed(true, {chosen("A")}, false, "", true);
    // Both counters are summed, since a rebuild of either kind would replace the row whose fader
    // is being moved.
    const int before = model.rebuildsNow + model.rebuildsPosted;
    model.setAppGain("org.A", 0.5f);
    EXPECT_EQ(model.log, (std::vector<std::string>{"apps[A]"}));
    EXPECT_FLOAT_EQ(model.state().chosenApps[0].gain, 0.5f);
    EXPECT_EQ(model.rebuildsNow + model.rebuildsPosted, before);
}

// Keeps the rule that at least one source is on. Turning system audio off is ignored while the
// input is off, and turning the input off later brings system audio back by itself.
TEST_F(PickerModelTest, SystemAudioCannotGoOffWhileTheInputIsOff) {
    attachInputs();
    inputs = {device("mic", true)};
    model.seed(false, {}, false, "", true);

    model.setSystemOn(false);
    model.toggleSystem();
    EXPECT_TRUE(model.state().systemOn);
    EXPECT_TRUE(model.log.empty());

    model.setInputOn(true);
    model.setSystemOn(false);
    EXPECT_EQ(model.log, (std::vector<std::string>{"input on mic/Name of mic", "system off"}));

    model.log.clear();
    model.setInputOn(false);
    // The name is empty in a report that switches the input off, while the UID is still given.
    EXPECT_EQ(model.log, (std::vector<std::string>{"input off mic/", "system on"})) << "input first, then system";
    EXPECT_TRUE(model.state().systemOn);
}

struct InputPickCase {
    const char* why;
    std::vector<InputDevice> inputs;
    std::string savedUid;
    std::string pickedUid;
};

class InputSwitchOn : public PickerModelTest, public testing::WithParamInterface<InputPickCase> {};

TEST_P(InputSwitchOn, ChoosesTheSavedDeviceOrAFallback) {
    const InputPickCase& c = GetParam();
    inputs = c.inputs;
    attachInputs();
    // The input starts off, so the saved UID is just a preference that setInputOn has to check
    // against the devices now present.
    model.seed(false, {}, false, c.savedUid, true);
    model.setInputOn(true);
    ASSERT_EQ(model.log.size(), 1u) << c.why;
    EXPECT_EQ(model.log[0], "input on " + c.pickedUid + "/Name of " + c.pickedUid) << c.why;
}

// The order of choice is the saved device, then the default, then the first one that is not
// virtual, then the first of all. In the first row "a" is the default, yet the saved "b" wins; in
// the third "gone" is not listed and "v" is virtual, which leaves "p".
INSTANTIATE_TEST_SUITE_P(Cases, InputSwitchOn, testing::Values(
    InputPickCase{"the saved device", {device("a", true), device("b")}, "b", "b"},
    InputPickCase{"no saved device: the default", {device("a"), device("b", true)}, "", "b"},
    InputPickCase{"a saved device that is gone: the first physical one",
                  {device("v", false, true), device("p")}, "gone", "p"},
    InputPickCase{"only virtual devices: the first", {device("v1", false, true), device("v2", false, true)}, "gone",
                  "v1"}));

// A switch-on needs a device to name, so with an empty list it is dropped. Following the default
// needs none: the empty UID is itself a valid choice and is reported as "System default".
TEST_F(PickerModelTest, InputSwitchOnWithoutDevicesDoesNothingUnlessFollowingTheDefault) {
    attachInputs();
    model.seed(false, {}, false, "", true);
    model.setInputOn(true);
    EXPECT_FALSE(model.state().inputOn);
    EXPECT_TRUE(model.log.empty());

    model.seed(false, {}, true, "", true); // follows the default
    model.setInputOn(false);
    // Drops whatever the switch-off reported, so that the log holds the switch-on alone.
    model.log.clear();
    model.setInputOn(true);
    EXPECT_EQ(model.log, (std::vector<std::string>{"input on /System default"}));
}

TEST_F(PickerModelTest, ChoosingTheCurrentDeviceReportsNothing) {
    inputs = {device("a", true), device("b")};
    attachInputs();
    model.seed(false, {}, true, "b", true);
    model.chooseInput(inputs[1]);
    EXPECT_TRUE(model.log.empty());
    // Picking another device from the list reports it and leaves the list closed.
    model.pickDevice(inputs[0]);
    EXPECT_EQ(model.log, (std::vector<std::string>{"input on a/Name of a"}));
    EXPECT_FALSE(model.state().deviceListOpen);
}

TEST_F(PickerModelTest, SystemDefaultEntryNamesTheCurrentDefault) {
    attachInputs();
    model.seed(false, {}, false, "", true);
    EXPECT_EQ(model.systemDefaultEntry().transportLabel, "Follows the system");
    EXPECT_EQ(model.inputDisplayName(), "Default input");

    inputs = {device("a"), device("bt", true)};
    inputs[1].isBluetooth = true;
    // The model works from the list it last read, so the new devices stay unknown to it until this
    // call.
    model.refreshInputs();
    const InputDevice entry = model.systemDefaultEntry();
    EXPECT_EQ(entry.uid, "");
    EXPECT_EQ(entry.name, "System default");
    EXPECT_EQ(entry.transportLabel, "Now Name of bt, follows the system");
    // The entry borrows the Bluetooth flag from the current default but keeps an empty UID, so
    // choosing it still means following the system.
    EXPECT_TRUE(entry.isBluetooth);
    EXPECT_EQ(model.inputDisplayName(), "Name of bt");
}

TEST_F(PickerModelTest, ANewDisplayNameOfAChosenAppIsPublishedOnce) {
    model.seed(true, {ChosenApp{"org.A", "Old", 1.0f}}, false, "", true);
    model.setApps({app("A", 10, true)});
    EXPECT_EQ(model.log, (std::vector<std::string>{"apps[A]"}));
    // Only the playing flag differs from the previous list. The name is already known, so the
    // owner must not be told again.
    model.setApps({app("A", 10, false)});
    EXPECT_EQ(model.log.size(), 1u);
}

TEST_F(PickerModelTest, AListThatArrivesDuringAFaderDragIsShownWhenTheDragEnds) {
    model.seed(true, {ChosenApp{"org.A", "Old", 1.0f}}, false, "", true);
    const int rebuilds = model.rebuildsNow;
    // While a fader is held, a new list is stored in the state at once, but its rebuild and the
    // report of the new name wait. Rebuilding now would destroy the row under the mouse.
    model.setFaderDragActive(true);
    model.setApps({app("A", 10, true), app("B", 11, false)});
    EXPECT_TRUE(model.log.empty());
    EXPECT_EQ(model.rebuildsNow, rebuilds);
    EXPECT_EQ(model.state().apps.size(), 2u);

    model.setFaderDragActive(false);
    EXPECT_EQ(model.log, (std::vector<std::string>{"apps[A]"})) << "the new name goes out with the drag's end";
    EXPECT_EQ(model.rebuildsPosted, 1) << "posted: the fader's row is still in its mouse handler";

    model.setFaderDragActive(true);
    model.setFaderDragActive(false);
    EXPECT_EQ(model.rebuildsPosted, 1) << "a drag with no list change rebuilds nothing";
}

TEST_F(PickerModelTest, DevicesArePolledEveryFortiethTickAndAfterADrag) {
    inputs = {device("a", true)};
    int lists = 0;
    // Counts the calls, so the test sees when the model really asks for the devices. Seeding
    // accounts for the first.
    model.listInputs = [&] {
        ++lists;
        return inputs;
    };
    model.seed(false, {}, false, "", true);
    ASSERT_EQ(lists, 1);

    for (int i = 0; i < 39; ++i) {
        model.tick();
    }
    EXPECT_EQ(lists, 1);
    model.tick();
    EXPECT_EQ(lists, 2) << "the 40th tick polls";
    const int rebuilds = model.rebuildsNow;
    EXPECT_EQ(model.rebuildsNow, rebuilds) << "nothing changed, nothing rebuilt";

    // Added just before the drag, so the change is waiting all through it. After 45 ticks the poll
    // is overdue and runs on the first tick once the fader is released.
    inputs.push_back(device("b"));
    model.setFaderDragActive(true);
    for (int i = 0; i < 45; ++i) {
        model.tick();
    }
    EXPECT_EQ(lists, 2) << "no poll while a fader is held";
    model.setFaderDragActive(false);
    model.tick();
    EXPECT_EQ(lists, 3) << "the first tick after the drag polls";
    EXPECT_EQ(model.rebuildsNow, rebuilds + 1) << "a new device rebuilds";
    EXPECT_EQ(model.state().inputs.size(), 2u);

    // The same two devices remain and just the default moves from "a" to "b", so comparing UIDs or
    // the number of devices would miss this change.
    inputs[1].isDefault = true;
    inputs[0].isDefault = false;
    for (int i = 0; i < 40; ++i) {
        model.tick();
    }
    EXPECT_EQ(model.rebuildsNow, rebuilds + 2) << "a new default is a change too";
}

TEST_F(PickerModelTest, AChangeOfAccessRebuildsAtThePoll) {
    InputAccess access = InputAccess::notDetermined;
    attachInputs();
    model.inputAccess = [&] { return access; };
    model.seed(false, {}, false, "", true);
    model.noteAccess();
    // Read after noteAccess, so a rebuild from that call would not count. The device list stays
    // empty throughout, which leaves the access as the sole reason for the extra rebuild.
    const int rebuilds = model.rebuildsNow;
    access = InputAccess::granted;
    for (int i = 0; i < 40; ++i) {
        model.tick();
    }
    EXPECT_EQ(model.rebuildsNow, rebuilds + 1);
}

TEST_F(PickerModelTest, AskForAccessOpensTheSettingsWhenDeniedElseAsks) {
    int opened = 0;
    std::function<void(bool)> answer;
    InputAccess access = InputAccess::denied;
    model.inputAccess = [&] { return access; };
    model.openInputSettings = [&] { ++opened; };
    // Keeps the reply for later instead of calling it, so the test decides when the user answers.
    model.requestInputAccess = [&](std::function<void(bool)> done) { answer = std::move(done); };

    model.askForAccess();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(answer);

    // Once access has been denied the settings are opened instead of asking; here the question is
    // still open, so a request is made. The later reply rebuilds at once, not by posting.
    access = InputAccess::notDetermined;
    model.askForAccess();
    ASSERT_TRUE(answer);
    const int rebuilds = model.rebuildsNow;
    answer(true);
    EXPECT_EQ(model.rebuildsNow, rebuilds + 1);
}

// The reply can come long after the request, when the picker has been closed. The inner scope
// destroys the model while answer, declared outside, still holds the callback, which therefore has
// to find out whether its model exists before using it.
TEST(PickerModelLifetime, AnAccessAnswerAfterThePickerIsGoneDoesNothing) {
    std::function<void(bool)> answer;
    {
        RecordingModel model;
        model.requestInputAccess = [&](std::function<void(bool)> done) { answer = std::move(done); };
        model.askForAccess();
    }
    ASSERT_TRUE(answer);
    answer(false); // must not touch the destroyed model (ASan would say so)
}

TEST_F(PickerModelTest, UnsetCallbacksAreSkippedAndTheStateStillChanges) {
    PickerModelTest::model.onSystemChanged = nullptr;
    PickerModelTest::model.onInputChanged = nullptr;
    inputs = {device("a", true)};
    attachInputs();
    // System audio starts off, so switching the input off changes both settings and would use both
    // of the unset callbacks.
    model.seed(false, {}, true, "a", false);
    model.setInputOn(false);
    EXPECT_FALSE(model.state().inputOn);
    EXPECT_TRUE(model.state().systemOn);
}

} // namespace
} // namespace quavermint::picker
