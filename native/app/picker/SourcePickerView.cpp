/*
 * Lays out the source picker, runs the app scanner while it is open and builds the list of rows
 * from a plan. A click or drag in a row calls a picker method through fromRow; refresh then
 * updates the texts and has rebuildRows plan the list again and replace every row. As that
 * destroys the rows, a rebuild asked for inside a row's callback is posted to the message loop
 * instead. Lists from the scanner also arrive by message and carry the number of the opening they
 * belong to, so late ones are dropped.
 */
#include "app/picker/SourcePickerView.h"

#include "app/picker/PickerInputPieces.h"
#include "app/picker/PickerListPieces.h"
#include "app/picker/PickerPaint.h"
#include "app/picker/PickerRow.h"
#include "app/picker/PickerSentence.h"
#include "platform/apps/AudioAppList.h"

#include <algorithm>

using namespace quavermint::picker;

namespace {

constexpr int kScanIntervalMs = 1500;
constexpr int kTimerHz = 20;

// The environment's own lister takes precedence over the platform's list.
quavermint::AudioAppListScanner::Lister listerOf(const SourcePickerView::Environment& environment) {
    if (environment.listApps) {
        return environment.listApps;
    }
    return [](bool withIcons) { return quavermint::listAudioApps(withIcons); };
}

} // namespace

// Marks the time a row's callback runs: a rebuild asked for meanwhile is posted.
class SourcePickerView::RowHandlerScope final {
public:
    // A depth rather than a flag, so that when callbacks nest, rebuilds stay postponed until the
    // outermost one returns. The destructor writes to the picker, which must therefore outlive the
    // callback.
    explicit RowHandlerScope(SourcePickerView& picker) : picker(picker) { ++picker.rowHandlerDepth; }
    ~RowHandlerScope() { --picker.rowHandlerDepth; }
    RowHandlerScope(const RowHandlerScope&) = delete;
    RowHandlerScope& operator=(const RowHandlerScope&) = delete;

private:
    SourcePickerView& picker;
};

// Wraps an action for use as a row's callback, holding a RowHandlerScope for as long as it runs.
// Every handler that can lead to refresh needs this wrapper; without it the rebuild would delete
// the row whose handler is still on the stack. The action is called as const and its result is
// dropped.
template <typename Action>
auto SourcePickerView::fromRow(Action action) {
    return [this, action](auto&&... arguments) {
        RowHandlerScope scope(*this);
        action(std::forward<decltype(arguments)>(arguments)...);
    };
}

SourcePickerView::SourcePickerView() : SourcePickerView(Environment{}) {}

// The scanner takes its lister from the environment member, since env has already been moved from;
// environment must therefore stay declared before scanner in the class.
SourcePickerView::SourcePickerView(Environment env)
    : environment(std::move(env)), summaryBar(std::make_unique<SummaryBar>()),
      footnoteLabel(std::make_unique<Footnote>()), page(std::make_unique<Page>()), scanner(listerOf(environment)) {
    titleLabel.setText("Choose what to record", juce::dontSendNotification);
    titleLabel.setFont(pickerFont(17.0f, true));
    titleLabel.setColour(juce::Label::textColourId, argb(0xfff2f2f7));
    titleLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(titleLabel);

    doneButton.onClick = [this] {
        if (onDone) {
            onDone();
        }
    };
    addAndMakeVisible(doneButton);

    addAndMakeVisible(*summaryBar);
    addAndMakeVisible(*footnoteLabel);
    // False leaves ownership of the page with the unique_ptr.
    viewport.setViewedComponent(page.get(), false);
    viewport.setScrollBarsShown(true, false);
    viewport.getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, argb(0xff48484a));
    addAndMakeVisible(viewport);
    // Setting the size calls resized, which builds the rows, so it comes after the viewport has
    // its page.
    setSize(600, 640);
}

SourcePickerView::~SourcePickerView() {
    close();
    // The viewport does not own the page, so it lets go of it before the members are destroyed.
    viewport.setViewedComponent(nullptr, false);
}

// Seeds the state before resized, so the rows built there already show the new choice, and resets
// the scroll position once the page has its new height.
void SourcePickerView::open(bool chooseMode, const std::vector<quavermint::ChosenApp>& chosen, bool inputOn,
                            const std::string& inputUid, bool systemOn) {
    seed(chooseMode, chosen, inputOn, inputUid, systemOn);
    appsListed = false;
    resized();
    viewport.setViewPosition(0, 0);
    // Ties the scanner's lists to this opening. If this is opening 4, close raises the counter to
    // 5 and a list still in the queue with 4 is ignored.
    const int opening = ++openings;
    scanner.start(
        [safe = juce::Component::SafePointer<SourcePickerView>(this), opening](std::vector<quavermint::AudioApp> apps) {
            // Hands the list to the message thread, where the picker's state lives. SafePointer
            // turns null if the picker is deleted before the message runs.
            juce::MessageManager::callAsync([safe, opening, apps = std::move(apps)]() mutable {
                auto* picker = safe.getComponent();
                if (picker != nullptr && picker->openings == opening) {
                    picker->appsListed = true;
                    picker->setApps(std::move(apps));
                }
            });
        },
        kScanIntervalMs, true);
    if (environment.runOwnTimer) {
        startTimerHz(kTimerHz);
    }
}

// The destructor calls this as well, so each step has to cope with a picker that was never opened
// or is already closed.
void SourcePickerView::close() {
    ++openings; // a list the scanner posted before this is dropped
    scanner.release();
    stopTimer();
}

// Rebuilds at once rather than posting, because inputSectionTop must describe the current rows
// before it is used for scrolling.
void SourcePickerView::showTab(Tab tab) {
    refreshInputs();
    rebuildRows();
    // A section top below 5 means there is no input section to scroll to. With system audio off it
    // is 86, and the view goes to 82.
    if (tab == Tab::apps || plan.inputSectionTop < 5) {
        scrollTo(0);
    } else {
        scrollTo(plan.inputSectionTop - 4);
    }
}

juce::String SourcePickerView::getSummaryText() const {
    return summaryBar->getText();
}

juce::String SourcePickerView::getFootnoteText() const {
    return footnoteLabel->getText();
}

juce::Component& SourcePickerView::getPage() {
    return *page;
}

void SourcePickerView::paint(juce::Graphics& g) {
    g.fillAll(argb(0xff1e1e1e));
}

void SourcePickerView::resized() {
    const auto bounds = getLocalBounds();
    const int x = bounds.getX();
    const int y = bounds.getY();
    const int w = bounds.getWidth();
    const int h = bounds.getHeight();
    const int contentWidth = w < 29 ? 0 : w - 28;

    const int header = std::max(0, std::min(h - 20, 32));
    const int doneWidth = std::min(contentWidth, 70);
    doneButton.setBounds(x + 14 + contentWidth - doneWidth, y + 11, doneWidth, std::max(0, header - 2));
    // At a width of 600 the title runs from 10 to 516, exactly where the 70 px button begins.
    titleLabel.setBounds(x + 10, y + 10, std::max(contentWidth - doneWidth + 4, 0), header);

    const int footnoteTop = y + h - 10 - 20;
    footnoteLabel->setBounds(x + 14, footnoteTop, contentWidth, 20);

    const int summaryTop = y + 10 + header + 8;
    // At 600 x 640 the footnote starts at 610 and the summary at 50 with its full 42, leaving the
    // list 502 px from y 104. As the height shrinks the list gives way first, then the summary.
    const int summaryHeight = std::clamp(footnoteTop - 4 - summaryTop, 0, w < kNarrowPickerWidth ? 60 : 42);
    summaryBar->setBounds(x + 14, summaryTop, contentWidth, summaryHeight);

    const int viewportTop = summaryTop + summaryHeight + 12;
    viewport.setBounds(x + 14, viewportTop, contentWidth, std::max(0, footnoteTop - 4 - viewportTop));
    // Width decides whether rows have faders and how tall the notes are, so moving the old rows
    // would not be enough.
    rebuildRows();
}

void SourcePickerView::timerCallback() {
    // Runs before the loop, so a rebuild in here could not change appRows while it is being
    // walked.
    tick();
    for (auto* row : appRows) {
        if (row->isPlaying()) {
            row->advancePulse();
        }
    }
}

// The summary and footnote change at once, even when the rows have to wait, since neither is a row
// that could be in the middle of a callback.
void SourcePickerView::refresh(Refresh how) {
    updateSummary();
    updateFootnote();
    if (how == Refresh::posted || rowHandlerDepth > 0) {
        postRebuild();
    } else {
        rebuildRows();
    }
}

void SourcePickerView::updateSummary() {
    SentenceInput sentence;
    sentence.systemOn = state().systemOn;
    sentence.chooseMode = state().chooseMode;
    sentence.chosenApps = state().chosenApps;
    sentence.inputOn = state().inputOn;
    sentence.inputName = inputDisplayName();
    summaryBar->setSentence(summarySentence(sentence));
}

void SourcePickerView::updateFootnote() {
    footnoteLabel->setText(utf8(footnoteText(sharedWithLabel, state().chooseTab, state().systemOn)));
}

// Merges requests: several changes before the next message lead to one rebuild, which reads the
// state as it is by then.
void SourcePickerView::postRebuild() {
    if (rebuildPosted) {
        return;
    }
    rebuildPosted = true;
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<SourcePickerView>(this)] {
        if (auto* picker = safe.getComponent()) {
            // Cleared before rebuilding, so a request made during the rebuild posts another one
            // instead of being lost.
            picker->rebuildPosted = false;
            picker->rebuildRows();
        }
    });
}

PlanContext SourcePickerView::planContext() const {
    PlanContext context;
    context.pickerWidth = getWidth();
    context.viewportWidth = viewport.getWidth();
    context.viewportHeight = viewport.getHeight();
    context.scrollBarThickness = viewport.getScrollBarThickness();
    context.hasInputs = static_cast<bool>(listInputs);
    context.appName = appName;
    context.inputOptionsEnabled = inputOptionsEnabled;
    // A borrowed pointer, used only while planRows runs; the plan keeps copies of the devices it
    // shows.
    context.currentDevice = currentInputDevice();
    context.systemDefault = systemDefaultEntry();
    return context;
}

// Must not run while a row's callback is active; refresh sees to that for changes made by rows.
void SourcePickerView::rebuildRows() {
    // These pointers refer to rows owned by ownedRows, so they go first and never point at deleted
    // rows.
    appRows.clear();
    while (!ownedRows.empty()) {
        ownedRows.pop_back();
    }
    // Comes before planning, because the plan chooses the permission card by state().lastAccess.
    noteAccess();
    updateSummary();
    updateFootnote();

    plan = planRows(state(), planContext());
    for (const auto& planned : plan.rows) {
        addRow(planned);
    }
    std::vector<juce::Rectangle<int>> cards;
    for (const auto& card : plan.cards) {
        cards.push_back(toRect(card));
    }
    page->setCards(std::move(cards));
    page->setSize(plan.pageWidth, plan.pageHeight);
    page->repaint();
}

void SourcePickerView::addRow(const PlannedRow& planned) {
    auto row = makeRow(planned.content);
    row->setBounds(toRect(planned.bounds));
    page->addAndMakeVisible(*row);
    // The page only parents the row; ownedRows keeps it alive until the next rebuild.
    ownedRows.push_back(std::move(row));
}

// Each kind of row content needs its own overload in Maker, or std::visit does not compile.
// Handlers capture copies of the values they need, not the spec, which belongs to the plan and is
// replaced by the next one.
std::unique_ptr<juce::Component> SourcePickerView::makeRow(const RowContent& content) {
    struct Maker {
        SourcePickerView& picker;

        std::unique_ptr<juce::Component> operator()(const StripSpec& s) const {
            std::function<void()> toggle = picker.fromRow([&p = picker, isInput = s.isInput] {
                if (isInput) {
                    p.toggleInput();
                } else {
                    p.toggleSystem();
                }
            });
            return std::make_unique<StripHeader>(s.isInput, s.title, s.subtitle, s.on, s.enabled, s.showSwitch,
                                                 std::move(toggle));
        }
        std::unique_ptr<juce::Component> operator()(const SegmentedSpec& s) const {
            // Index 1 is "Choose apps", following the order of the items in planRows.
            return std::make_unique<Segmented>(s.items, s.selected,
                                               picker.fromRow([&p = picker](int index) { p.setChooseMode(index == 1); }));
        }
        std::unique_ptr<juce::Component> operator()(const GroupSpec& s) const {
            std::function<void()> click;
            if (s.fold == Fold::otherApps) {
                click = picker.fromRow([&p = picker] { p.toggleOtherApps(); });
            } else if (s.fold == Fold::virtualDevices) {
                click = picker.fromRow([&p = picker] { p.toggleVirtualDevices(); });
            }
            return std::make_unique<GroupHeader>(s.title, s.count, s.foldable, s.open, std::move(click));
        }
        std::unique_ptr<juce::Component> operator()(const AppSpec& s) const {
            // The bundle id is what ChosenApp uses as its key, so a choice holds when the app
            // restarts with another pid.
            const std::string key = s.app.bundleId;
            const std::string name = s.app.name;
            auto row = std::make_unique<Row>(
                s.app, s.chosen, s.gain,
                picker.fromRow([&p = picker, key, name](bool chosen) { p.setAppChosen(key, name, chosen); }),
                picker.fromRow([&p = picker, key](float gain) { p.setAppGain(key, gain); }),
                picker.fromRow([&p = picker](bool active) { p.setFaderDragActive(active); }), s.blockedNote);
            row->setLocked(s.locked);
            // Borrowed for the pulse in timerCallback; addRow takes ownership right after.
            picker.appRows.push_back(row.get());
            return row;
        }
        std::unique_ptr<juce::Component> operator()(const NoteSpec& s) const {
            return std::make_unique<Note>(s.text, s.warning);
        }
        std::unique_ptr<juce::Component> operator()(const PermissionSpec& s) const {
            return std::make_unique<PermissionCard>(s.denied, s.appName, picker.fromRow([&p = picker] { p.askForAccess(); }));
        }
        std::unique_ptr<juce::Component> operator()(const DevicePickerSpec& s) const {
            return std::make_unique<DevicePicker>(s.device, s.open, s.enabled,
                                                  picker.fromRow([&p = picker] { p.toggleDeviceList(); }));
        }
        std::unique_ptr<juce::Component> operator()(const DeviceRowSpec& s) const {
            const InputDevice device = s.device;
            return std::make_unique<DeviceRow>(device, s.selected,
                                               picker.fromRow([&p = picker, device] { p.pickDevice(device); }));
        }
        std::unique_ptr<juce::Component> operator()(const LevelSpec& s) const {
            // Shares the drag flag with the app faders, so holding any fader keeps the list from
            // being rebuilt under the mouse.
            return std::make_unique<LevelRow>(
                s.level, picker.fromRow([&p = picker](float level) { p.setInputLevel(level); }),
                picker.fromRow([&p = picker](bool active) { p.setFaderDragActive(active); }));
        }
        std::unique_ptr<juce::Component> operator()(const OptionSpec& s) const {
            return std::make_unique<CheckOption>(s.title, s.subtitle, s.ticked,
                                                 picker.fromRow([&p = picker] { p.toggleRemoveSpeakerSound(); }));
        }
    };
    return std::visit(Maker{*this}, content);
}

// Positions above the top of the page count as 0.
void SourcePickerView::scrollTo(int pageY) {
    viewport.setViewPosition(0, std::max(0, pageY));
}
