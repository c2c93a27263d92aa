/*
 * Builds and lays out the permission window and leaves everything that changes over time to a
 * PermissionDialogState. The Later and settings buttons run their callbacks directly, while a
 * recheck click goes through the state, which picks what to run. The state answers through two
 * hooks: one makes showView copy the current view into the widgets, the other closes the window.
 * The owner may set onQuitAndReopen late, so it is copied into the state again before the calls
 * that may need it.
 */
#include "app/tray/desktop/PermissionDialog.h"

#include "app/tray/desktop/MessageThreadQueue.h"

#include <cmath>

namespace quavermint {

namespace {

constexpr juce::uint32 kTitleColour = 0xffe0e0e0;
constexpr juce::uint32 kGreyText = 0xff888888;

} // namespace

PermissionDialog::PermissionDialog(std::function<void()> onOpenSettings, std::function<void()> onRecheck,
                                   std::function<void()> onLater)
    : PermissionDialog(std::move(onOpenSettings), std::move(onRecheck), std::move(onLater),
                       MessageThreadQueue::instance(), {}, {}) {}

PermissionDialog::PermissionDialog(std::function<void()> onOpenSettings, std::function<void()> onRecheck,
                                   std::function<void()> onLater, os::IDispatchQueue& timers, juce::Image step1,
                                   juce::Image step2)
    : onOpenSettings_(std::move(onOpenSettings)),
      onRecheck_(std::move(onRecheck)),
      onLater_(std::move(onLater)),
      step1_(std::move(step1)),
      step2_(std::move(step2)),
      state_(timers) {
    title_.setText("Quavermint can't record system audio", juce::dontSendNotification);
    title_.setFont(juce::Font(15.0f, juce::Font::bold));
    title_.setColour(juce::Label::textColourId, juce::Colour(kTitleColour));
    addAndMakeVisible(title_);

    body_.setText("The sound server gives it only silence, so every recording will be silent.\n"
                  "In your sound settings, check that your output is not muted and that\n"
                  "Quavermint may record it, then press \"I've enabled it\".",
                  juce::dontSendNotification);
    body_.setFont(juce::Font(12.0f));
    body_.setColour(juce::Label::textColourId, juce::Colour(kGreyText));
    body_.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(body_);

    openSettings_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff0a84ff));
    openSettings_.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    openSettings_.onClick = [this] {
        if (onOpenSettings_) {
            onOpenSettings_();
        }
    };
    addChildComponent(openSettings_);
    // An empty std::function compares equal to nullptr, so without a callback the button stays
    // hidden; addChildComponent above adds it without showing it.
    openSettings_.setVisible(onOpenSettings_ != nullptr);

    recheck_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2a2a));
    recheck_.setColour(juce::TextButton::textColourOffId, juce::Colour(kTitleColour));
    recheck_.onClick = [this] {
        // Copied at every press, because the owner may have set or replaced the handler since the
        // last state call.
        state_.onQuitAndReopen = onQuitAndReopen;
        state_.recheckPressed(onRecheck_);
    };
    addAndMakeVisible(recheck_);

    later_.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    later_.setColour(juce::TextButton::textColourOffId, juce::Colour(kGreyText));
    later_.onClick = [this] {
        if (onLater_) {
            onLater_();
        }
        // Must stay the last statement: closing the window deletes this dialog, so no member may
        // be touched afterwards.
        closeWindow();
    };
    addAndMakeVisible(later_);

    status_.setFont(juce::Font(11.5f));
    status_.setJustificationType(juce::Justification::centredLeft);
    status_.setColour(juce::Label::textColourId, juce::Colour(kGreyText));
    addAndMakeVisible(status_);

    // Both hooks capture a plain this, which holds because state_ is a member and its hooks go
    // away with the dialog.
    state_.onViewChanged = [this] { showView(); };
    state_.onCloseRequested = [this] { closeWindow(); };

    // Comes last because setSize leads to resized(), which places the widgets and pictures set up
    // above. 420 is kWidth less the 20 pixel margin on either side. An 840 by 300 picture adds 150
    // to the height; a missing one adds 0.
    setSize(kWidth, kBaseHeight + scaledHeight(step1_, 420) + scaledHeight(step2_, 420));
}

PermissionDialog::~PermissionDialog() = default;

PermissionDialog* PermissionDialog::show(std::function<void()> onOpenSettings, std::function<void()> onRecheck,
                                         std::function<void()> onLater) {
    auto* dialog = new PermissionDialog(std::move(onOpenSettings), std::move(onRecheck), std::move(onLater));
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Quavermint";
    options.dialogBackgroundColour = juce::Colour(kBackground);
    // Ownership passes to the launch options here and on to the window, so the pointer returned
    // below goes stale once the window closes.
    options.content.setOwned(dialog);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    if (auto* window = options.launchAsync()) {
        // Sizes the content area rather than the outer window, so that the title bar takes nothing
        // from the dialog's height.
        window->setContentComponentSize(dialog->getWidth(), dialog->getHeight());
    }
    return dialog;
}

void PermissionDialog::setChecking() {
    state_.onQuitAndReopen = onQuitAndReopen;
    state_.setChecking();
}

void PermissionDialog::setRestarting() {
    state_.setRestarting();
}

void PermissionDialog::setInconclusive(const juce::String& text) {
    state_.setInconclusive(text.toStdString());
}

void PermissionDialog::setStillBlocked() {
    // Has to precede the state call, which reads the handler to choose between the plain message
    // and the restart wording.
    state_.onQuitAndReopen = onQuitAndReopen;
    state_.setStillBlocked();
}

void PermissionDialog::setGranted() {
    state_.setGranted();
}

void PermissionDialog::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackground));
    // The areas come from the last resized(); the images are held by pointer so that the loop
    // copies none.
    const std::pair<const juce::Image*, juce::Rectangle<int>> steps[] = {{&step1_, image1Area_}, {&step2_, image2Area_}};
    for (const auto& [image, area] : steps) {
        if (!image->isValid()) {
            continue;
        }
        // Images are drawn with the current opacity, and the border colour set below has alpha
        // 0.35. Without this reset the second picture would come out faded.
        g.setOpacity(1.0f);
        g.drawImage(*image, area.toFloat(), juce::RectanglePlacement::stretchToFit);
        g.setColour(juce::Colour(kGreyText).withAlpha(0.35f));
        g.drawRect(area, 1);
    }
}

// Cuts the area from the top down. The fixed slices add up to 154 pixels, which with the two 20
// pixel margins makes 194 and fits kBaseHeight, 196. A new or taller row needs kBaseHeight raised
// as well, or the button row is squeezed.
void PermissionDialog::resized() {
    auto area = getLocalBounds().reduced(20);
    area.setSize(std::max(0, area.getWidth()), std::max(0, area.getHeight()));
    // Each slice is capped at the height that is left, so in a short window the lower rows shrink
    // to nothing instead of running past the edge.
    auto slice = [&area](int height) { return area.removeFromTop(std::min(height, area.getHeight())); };
    title_.setBounds(slice(20));
    slice(4);
    body_.setBounds(slice(46));
    slice(6);
    // At the normal width this is the same 420 the constructor used, so the slice matches the
    // height reserved there. An empty area goes with a missing picture, which paint() skips.
    image1Area_ = step1_.isValid() ? slice(scaledHeight(step1_, area.getWidth())) : juce::Rectangle<int>();
    slice(14);
    image2Area_ = step2_.isValid() ? slice(scaledHeight(step2_, area.getWidth())) : juce::Rectangle<int>();
    slice(8);
    status_.setBounds(slice(16));
    slice(10);
    auto row = slice(30);
    // The row is filled from the right: 64 for Later, 8 of gap, 112 for the recheck button and 8
    // more of gap. Of 420 pixels that leaves 228 for the settings button.
    later_.setBounds(row.removeFromRight(std::min(64, row.getWidth())));
    row.removeFromRight(std::min(8, row.getWidth()));
    recheck_.setBounds(row.removeFromRight(std::min(112, row.getWidth())));
    row.removeFromRight(std::min(8, row.getWidth()));
    openSettings_.setBounds(row);
}

// Later is left out on purpose of the enabling below: it stays usable while a check runs. The
// view's strings are UTF-8 and are converted as such.
void PermissionDialog::showView() {
    const PermissionDialogState::View& view = state_.view();
    status_.setText(juce::String::fromUTF8(view.status.c_str()), juce::dontSendNotification);
    status_.setColour(juce::Label::textColourId, juce::Colour(view.statusColour));
    openSettings_.setEnabled(view.actionButtonsEnabled);
    recheck_.setEnabled(view.actionButtonsEnabled);
    recheck_.setButtonText(juce::String::fromUTF8(view.recheckButtonText.c_str()));
}

// Does nothing when the dialog has no DialogWindow above it, as when it is constructed directly
// and not through show().
void PermissionDialog::closeWindow() {
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>()) {
        delete window; // deletes this dialog too
    }
}

// Height that keeps the picture's proportions at the given width: 1000 by 333 at 420 gives 139.86,
// rounded to 140. The check also keeps a zero width out of the division, and the cast to double
// avoids integer truncation.
int PermissionDialog::scaledHeight(const juce::Image& image, int width) {
    if (!image.isValid() || image.getWidth() == 0) {
        return 0;
    }
    return static_cast<int>(std::lround(static_cast<double>(image.getHeight()) * width / image.getWidth()));
}

} // namespace quavermint
