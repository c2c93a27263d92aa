#pragma once

#include "app/picker/InputDevice.h"
#include "app/picker/PickerButton.h"
#include "app/picker/PickerModel.h"
#include "app/picker/RowListPlan.h"
#include "platform/apps/AudioAppListScanner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

// The panel with which the user chooses what is recorded: system audio (every application, or
// chosen ones with a level each), an input device, or both mixed into one track. The menu-bar
// panel and the plug-in editor each embed one. It never saves the choice: every change leaves
// through the callbacks (PickerModel) and the owner saves it. The input glue (attachLinuxInputs)
// fills the device and permission providers; without it there is no input section.
//
// A fixed header (title, Done), a summary sentence, a scrolling list rebuilt from scratch at every
// change (RowListPlan) and a footnote. Message thread only; the application scanner runs on its
// own thread between open and close and hands its lists over through the message queue. Nothing
// the picker runs waits for the scanner or for a sound server.
class SourcePickerView final : public juce::Component,
                               public quavermint::picker::PickerModel,
                               private juce::Timer {
public:
    using InputDevice = quavermint::picker::InputDevice;
    using InputAccess = quavermint::picker::InputAccess;
    using Tab = quavermint::picker::Tab;

    // The list's pieces; each is built with its data and callbacks and lives until the next rebuild.
    class Row;
    class StripHeader;
    class Segmented;
    class GroupHeader;
    class Note;
    class SummaryBar;
    class Page;
    class Footnote;
    class PermissionCard;
    class DevicePicker;
    class DeviceRow;
    class LevelRow;
    class CheckOption;

    // What a picker is built on. Defaults: this machine's applications and a 20-Hz JUCE timer.
    struct Environment {
        // Empty: listAudioApps. Called on the scanner's thread, and possibly once more after the
        // picker closed or went (a list in progress is not waited for): it must own what it uses.
        quavermint::AudioAppListScanner::Lister listApps;
        bool runOwnTimer = true; // false: the caller drives timerCallback (tests)
    };

    SourcePickerView();
    explicit SourcePickerView(Environment environment);
    // Stops the scanner and the timer before anything else goes.
    ~SourcePickerView() override;

    // Seeds the picker (PickerModel::seed), lays it out, scrolls to the top and starts the scanner
    // (every 1500 ms, with icons) and the timer. The owner binds its callbacks before.
    void open(bool chooseMode, const std::vector<quavermint::ChosenApp>& chosen, bool inputOn,
              const std::string& inputUid, bool systemOn);
    // Stops the scanner and the timer; the rows stay as they are. Never waits: a list the scanner
    // is still making (it may wait for a sound server that does not answer) is finished on its
    // thread and dropped.
    void close();
    // Re-lists the inputs, rebuilds and scrolls to the apps (top) or to the input section.
    void showTab(Tab tab);

    // --- observers (owners' layout, tests) -----------------------------------------------------
    juce::String getSummaryText() const;
    juce::String getFootnoteText() const;
    // The scanner's first list since open() has arrived (before it, an empty list means "not yet").
    bool hasListedApps() const { return appsListed; }
    juce::Viewport& getViewport() { return viewport; }
    juce::Component& getPage();
    juce::TextButton& getDoneButton() { return doneButton; }
    // The rows of the list, in order.
    const std::vector<std::unique_ptr<juce::Component>>& getRows() const { return ownedRows; }
    const quavermint::picker::RowPlan& getPlan() const { return plan; }

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;
    // juce::Timer, 20 Hz: the device poll and the playing dots' pulse.
    void timerCallback() override;

private:
    class RowHandlerScope;

    void refresh(Refresh how) override;
    void updateSummary();
    void updateFootnote();
    void rebuildRows();
    void postRebuild();
    void addRow(const quavermint::picker::PlannedRow& planned);
    std::unique_ptr<juce::Component> makeRow(const quavermint::picker::RowContent& content);
    // Wraps a row's callback: a rebuild it causes is posted, never run inside the row's handler.
    template <typename Action>
    auto fromRow(Action action);
    void scrollTo(int pageY);
    quavermint::picker::PlanContext planContext() const;

    Environment environment;
    juce::Label titleLabel;
    quavermint::picker::PickerButton doneButton{"Done", juce::Colour(0xff0a84ff)};
    std::unique_ptr<SummaryBar> summaryBar;
    std::unique_ptr<Footnote> footnoteLabel;
    juce::Viewport viewport;
    std::unique_ptr<Page> page;
    std::vector<std::unique_ptr<juce::Component>> ownedRows; // every row on the page
    std::vector<Row*> appRows;                                // the application rows, for the pulse
    quavermint::picker::RowPlan plan;                         // what the rows were built from
    int rowHandlerDepth = 0;   // > 0 while a row's callback runs
    bool rebuildPosted = false;
    bool appsListed = false;
    int openings = 0; // counts opens and closes: a posted list of an earlier opening is dropped
    quavermint::AudioAppListScanner scanner;
};
