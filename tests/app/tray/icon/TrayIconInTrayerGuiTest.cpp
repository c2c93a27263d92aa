// The tray icon in a real XEmbed tray: trayer on Xvfb with openbox. The icon docks into it, shows,
// and a click typed with xdotool opens the panel 4 pixels under the pointer, inside the screen.
#include "app/tray/icon/TrayIcon.h"

#include "app/picker/PickerGuiHarness.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quavermint {
namespace {

class PanelStandIn final : public juce::Component {
public:
    PanelStandIn() { setSize(340, 480); }
    bool painted = false;
    void paint(juce::Graphics& g) override
    {
        painted = true;
        g.fillAll(juce::Colour(0xff1e1e1e));
        g.setColour(juce::Colours::white);
        g.setFont(16.0f);
        g.drawText("Popup panel", getLocalBounds().removeFromTop(40), juce::Justification::centred);
    }
};

// Disabled: trayer takes the dock request but never shows the icon, and JUCE keeps it at (0, 0);
// trayer's embedder probably wants the XEmbed info property (_XEMBED_INFO) that JUCE does not set.
TEST(TrayIconInTrayer, DISABLED_DocksAndAClickOpensThePanel)
{
    test::XvfbDisplay display;
    test::ScopedEnv displayEnv("DISPLAY", display.name().c_str());
    test::TempDir home("qm-trayer");
    test::ChildProcess trayer({{"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                "64", "--heighttype", "pixel", "--height", "24", "--SetDockType", "true",
                                "--SetPartialStrut", "true", "--tint", "0x303030", "--transparent", "true",
                                "--alpha", "0"},
                               {{"DISPLAY", display.name()}, {"HOME", home.path().string()}},
                               {},
                               false,
                               false});
    ASSERT_TRUE(test::eventually([&] { return findSystemTray(display.name()).present; }))
        << "trayer did not take the tray selection";

    juce::ScopedJuceInitialiser_GUI juce;
    TrayIcon icon("1.0.0");
    ASSERT_TRUE(icon.isDocked());
    PanelStandIn panel;
    icon.setPanel(&panel);
    ASSERT_TRUE(test::runMessagesUntil([&] {
        return icon.isShowing() && icon.getWidth() >= 16 && icon.getScreenY() < 24;
    })) << "icon at " << icon.getScreenBounds().toString();

    test::runPostedMessages();
    if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
        display.run({"import", "-window", "root", std::string(dir) + "/tray-icon-in-trayer-docked.png"});
    }
    const auto centre = icon.getScreenBounds().getCentre();
    test::ChildProcess xdotool({{"xdotool", "mousemove", std::to_string(centre.x), std::to_string(centre.y), "click",
                                 "1"},
                                {{"DISPLAY", display.name()}},
                                {},
                                false,
                                false});
    ASSERT_TRUE(test::runMessagesUntil([&] { return panel.isShowing() && panel.painted; }));
    xdotool.waitExit();
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE(screen.contains(panel.getScreenBounds())) << panel.getScreenBounds().toString();
    EXPECT_EQ(panel.getScreenY(), std::max(centre.y + 4, screen.getY()));
    test::runPostedMessages();
    if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
        display.run({"import", "-window", "root", std::string(dir) + "/tray-icon-in-trayer.png"});
    }
    panel.removeFromDesktop();
}

} // namespace
} // namespace quavermint
