// The settings window on a display of the test's own (Xvfb with openbox): when the pane changes
// and the content grows or shrinks, the window keeps its centre; near the bottom of the screen it
// stays inside the desktop's work area; it opens centred in the work area, below a bar at the top.
#include "app/tray/app/PanelSettingsWindow.h"

#include "app/tray/icon/Trayer.h"
#include "app/tray/panel/PanelFixture.h"
#include "app/tray/screen/WorkArea.h"
#include "support/SimWorldBuilder.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

constexpr int kBehaviourPane = 2; // taller than the others with an interface of eight outputs

class SettingsWindowOnADesktop : public testing::Test {
protected:
    XvfbDisplay display;
    ScopedEnv displayEnv{"DISPLAY", display.name().c_str()};
    ScopedHome home;
    TempDir files{"qm-settings-window"};
    std::unique_ptr<hal::sim::SimWorld> world = SimWorldBuilder().output("Studio", "sim.studio", 8).build();
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    QuavermintLookAndFeel look;
    AppState state;
    std::unique_ptr<TrayPopupPanel> panel;
    std::unique_ptr<PanelSettingsWindow> settings;

    void SetUp() override {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        panel = std::make_unique<TrayPopupPanel>(state, panelServices());
        SettingsSectionServices services;
        services.soundServer = world.get();
        services.capturePathFile = files / "device-paths.tsv";
        services.tapVerdictsFile = files / "tap-verdicts.tsv";
        settings = std::make_unique<PanelSettingsWindow>(*panel, std::move(services));
    }
    void TearDown() override {
        settings.reset();
        panel.reset();
        runPostedMessages();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    SettingsWindow& window() { return *settings->window(); }
    // The window's height around content of this height (its title bar and border).
    int heightAround(int contentHeight) { return contentHeight + window().getContentComponentBorder().getTopAndBottom(); }

    // Until the window stands with the content's size (the window manager has answered).
    bool windowSettles() {
        return runMessagesUntil(
            [&] {
                return settings->window() != nullptr && window().isShowing() &&
                       window().getHeight() == heightAround(settings->section().getHeight());
            },
            10s);
    }
    // Until the window stands where `expected` says, as the window manager reports it.
    bool windowStandsAt(juce::Rectangle<int> expected) {
        return runMessagesUntil([&] { return window().getScreenBounds() == expected; }, 10s);
    }
};

TEST_F(SettingsWindowOnADesktop, OpensCentredInTheWorkArea) {
    const auto bar = startTrayer(display, home.path());
    ASSERT_TRUE(runMessagesUntil([] { return screen::primaryWorkArea() == juce::Rectangle<int>(0, 24, 1280, 776); }))
        << "the bar reserves the top of the screen";
    settings->open();
    ASSERT_TRUE(windowSettles());
    const auto area = screen::primaryWorkArea();
    ASSERT_TRUE(area.has_value());
    const auto expected = window().getScreenBounds().withCentre(area->getCentre());
    EXPECT_TRUE(windowStandsAt(expected)) << window().getScreenBounds().toString() << ", centred would be "
                                          << expected.toString();
}

TEST_F(SettingsWindowOnADesktop, AnotherPaneKeepsTheWindowsCentre) {
    settings->open();
    ASSERT_TRUE(windowSettles());
    const auto before = window().getScreenBounds();
    settings->setPane(kBehaviourPane);
    // Read before the window manager answers: a stale answer resizes the content with the window.
    const int tall = heightAround(settings->section().getHeight());
    ASSERT_NE(tall, before.getHeight()) << "the pane has another height";
    ASSERT_TRUE(windowSettles());
    const auto grown = before.withSizeKeepingCentre(before.getWidth(), tall);
    EXPECT_TRUE(windowStandsAt(grown)) << window().getScreenBounds().toString() << ", around the centre would be "
                                       << grown.toString();

    settings->setPane(0);
    ASSERT_TRUE(windowSettles());
    EXPECT_TRUE(windowStandsAt(before)) << window().getScreenBounds().toString() << ", back where it was "
                                        << before.toString();
}

TEST_F(SettingsWindowOnADesktop, NearTheBottomEdgeItStaysInsideTheWorkArea) {
    settings->open();
    ASSERT_TRUE(windowSettles());
    const auto area = screen::primaryWorkArea();
    ASSERT_TRUE(area.has_value());
    const auto low = window().getScreenBounds().withBottomY(area->getBottom() - 2);
    window().setBounds(low); // the user left it near the bottom
    ASSERT_TRUE(windowStandsAt(low));

    settings->setPane(kBehaviourPane);
    ASSERT_TRUE(windowSettles());
    const auto grown = window().getBounds();
    EXPECT_TRUE(runMessagesUntil([&] { return area->contains(window().getScreenBounds()); }, 10s))
        << window().getScreenBounds().toString() << " leaves the work area " << area->toString();
    EXPECT_EQ(window().getScreenBounds().getBottom(), area->getBottom()) << "moved up only as far as it needs";
    EXPECT_EQ(grown.getCentreX(), low.getCentreX());
}

} // namespace
} // namespace quavermint::test
