#pragma once

// A popup panel on a state of the test's own: the picker lists a fixed set of applications and
// runs no timer of its own, the input section sees a sound server that cannot be reached, and the
// application's look is installed as the default.

#include "app/tray/panel/QuavermintLookAndFeel.h"
#include "app/tray/panel/TrayPopupPanel.h"
#include "PanelTestHarness.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace quavermint::test {

inline TrayPopupPanel::Services panelServices() {
    TrayPopupPanel::Services services;
    services.picker.listApps = [](bool) {
        AudioApp app;
        app.bundleId = "org.example.player";
        app.name = "Player";
        app.pid = 4242;
        app.playing = true;
        return std::vector<AudioApp>{app};
    };
    services.picker.runOwnTimer = false;
    services.inputs.soundServer = []() -> std::shared_ptr<hal::ISoundServer> {
        throw std::runtime_error("no sound server in this test");
    };
    services.inputs.openSoundSettings = [] {};
    services.inputs.appName = "Quavermint";
    return services;
}

// The settings window as the panel drives it.
class RecordingSettings final : public PanelSettings {
public:
    explicit RecordingSettings(std::vector<std::string>& log) : log(log) {}
    void open() override { log.push_back("open"); }
    void setPane(int pane) override { log.push_back("pane " + std::to_string(pane)); }
    void updateFromState(const AppState&) override { log.push_back("state"); }

private:
    std::vector<std::string>& log;
};

// The panel's refresh as the application makes it: under the AppState lock, then the messages it
// posted (the record section's file checks, a picker closed by the refresh).
inline void refreshPanel(TrayPopupPanel& panel, AppState& state) {
    {
        const juce::ScopedLock hold(state.lock);
        panel.updateFromState(state);
    }
    runPostedMessages();
}

// A panel in a fresh HOME without a display, on the application's look; the banner reports
// version 2.0.1 while `updateAvailable` is set.
class PanelTest : public testing::Test {
protected:
    ScopedHome home;
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    AppState state;
    std::unique_ptr<TrayPopupPanel> panel;
    bool updateAvailable = false;

    void SetUp() override {
        juce::LookAndFeel::setDefaultLookAndFeel(&look);
        panel = std::make_unique<TrayPopupPanel>(state, panelServices());
        panel->isUpdateAvailable = [this] { return updateAvailable; };
        panel->availableUpdateVersion = [] { return juce::String("2.0.1"); };
    }
    void TearDown() override {
        panel.reset();
        runPostedMessages();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    void refresh() { refreshPanel(*panel, state); }
};

} // namespace quavermint::test
