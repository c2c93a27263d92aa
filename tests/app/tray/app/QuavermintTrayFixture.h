#pragma once

// The Quavermint program with its panel on the screen: screenshots, clicks typed with xdotool, the
// panel's window found by its width, and the panel's layout computed here as the program lays it
// out. QM_SNAPSHOT_DIR, when set, keeps the screenshots.
#include "QuavermintProgramFixture.h"

#include "app/tray/panel/PanelFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace quavermint::test {

class QuavermintTrayFixture : public QuavermintProgramFixture {
protected:
    using QuavermintProgramFixture::QuavermintProgramFixture;

    void keepScreen(const char* name) const
    {
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            display.run({"import", "-window", "root", std::string(dir) + "/" + name});
        }
    }
    void click(juce::Point<int> at) const
    {
        ASSERT_EQ(display.run({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}), 0);
    }
    // The top-level windows as xwininfo lists them (mapped or not): their places and sizes.
    std::vector<juce::Rectangle<int>> topLevelWindows() const
    {
        ChildProcess list({{"xwininfo", "-root", "-children"}, {{"DISPLAY", display.name()}}, {}, false, true});
        const std::regex geometry(R"(  (\d+)x(\d+)\+(-?\d+)\+(-?\d+) )");
        std::vector<juce::Rectangle<int>> found;
        while (const auto line = list.readLine(10s)) {
            std::smatch match;
            if (std::regex_search(*line, match, geometry)) {
                found.emplace_back(std::stoi(match[3]), std::stoi(match[4]), std::stoi(match[1]), std::stoi(match[2]));
            }
        }
        list.waitExit();
        return found;
    }
    // A top-level window `width` wide on the screen: its place and size.
    std::optional<juce::Rectangle<int>> windowOfWidth(int width) const
    {
        for (const auto& window : topLevelWindows()) {
            if (window.getWidth() == width) {
                return window;
            }
        }
        return std::nullopt;
    }
    bool logged(const std::string& line) const { return trayLog().find(line) != std::string::npos; }

    // Where the record button is inside the panel, idle and while recording (then it is Stop,
    // beside Discard), laid out here the way the program lays out its connected panel, and the
    // panel's heights then.
    struct PanelPlaces {
        int width = 0;
        juce::Point<int> record;
        int idleHeight = 0;
        juce::Point<int> stop;
        int recordingHeight = 0;
    };
    static PanelPlaces panelPlaces()
    {
        juce::ScopedJuceInitialiser_GUI juce;
        AppState state;
        TrayPopupPanel panel(state, panelServices());
        auto& button = panel.getRecordSection().recordButton();
        PanelPlaces places;
        const juce::ScopedLock hold(state.lock);
        state.connected = true;
        panel.updateFromState(state);
        places.width = panel.getWidth();
        places.record = panel.getLocalArea(&button, button.getLocalBounds()).getCentre();
        places.idleHeight = panel.getHeight();
        state.recording = true;
        panel.updateFromState(state);
        places.stop = panel.getLocalArea(&button, button.getLocalBounds()).getCentre();
        places.recordingHeight = panel.getHeight();
        return places;
    }
};

} // namespace quavermint::test
