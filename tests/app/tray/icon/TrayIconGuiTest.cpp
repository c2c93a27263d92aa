// The tray icon on a real X server (Xvfb) with a tray of the test's own (FakeSystemTray): it looks
// for the tray first, docks once whatever its faces do, and a click typed with xdotool opens the
// panel below the icon, kept inside the display's work area, reporting the opening once.
#include "app/tray/icon/TrayIcon.h"
#include "app/tray/icon/XEmbedIconWindow.h"

#include "app/picker/PickerGuiHarness.h"
#include "support/ChildProcess.h"
#include "support/FakeSystemTray.h"
#include "support/FunnelEventRecorder.h"
#include "support/LogLineCapture.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

// gtest and JUCE before Xlib, whose macros (None, Bool, ...) clash with their names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quavermint {
namespace {

constexpr int kScreenWidth = 1280;

// Stands in for the popup panel: a plain window-sized component.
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

// Stands in for the icon: an opaque square that says when JUCE first painted it.
class IconStandIn final : public juce::Component {
public:
    IconStandIn()
    {
        setBounds(0, 0, 24, 24);
        setOpaque(true); // a window without alpha, as the icon's in a tray that does not compose
    }
    bool painted = false;

    void paint(juce::Graphics& g) override
    {
        painted = true;
        g.fillAll(juce::Colours::white);
    }
};

class TrayIconOnX : public testing::Test {
protected:
    static void TearDownTestSuite()
    {
        if (keeper != nullptr) {
            XCloseDisplay(keeper);
            keeper = nullptr;
        }
        display.reset();
    }

    void SetUp() override
    {
        if (!display) {
            test::XvfbDisplay::Options options;
            options.windowManager = false; // the tray fixture creates the atoms JUCE needs
            options.width = kScreenWidth;
            ASSERT_NO_THROW(display = std::make_unique<test::XvfbDisplay>(options));
            // Xvfb resets (forgetting every atom) when its last client leaves: one stays.
            keeper = XOpenDisplay(display->name().c_str());
            ASSERT_NE(keeper, nullptr);
        }
        displayEnv = std::make_unique<test::ScopedEnv>("DISPLAY", display->name().c_str());
    }
    void TearDown() override
    {
        juce.reset();
        tray.reset();
        displayEnv.reset();
    }

    void startTray()
    {
        test::FakeSystemTray::Options options;
        options.x = kScreenWidth - 80;
        tray = std::make_unique<test::FakeSystemTray>(display->name(), options);
    }
    void startJuce() { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }

    // Clicks the docked icon with xdotool in another process while the message loop runs, until
    // `done` holds.
    void clickIconUntil(const char* button, const std::function<bool()>& done)
    {
        test::ChildProcess xdotool({{"xdotool", "mousemove", std::to_string(tray->iconCentreX()),
                                     std::to_string(tray->iconCentreY()), "click", button},
                                    {{"DISPLAY", display->name()}},
                                    {},
                                    false,
                                    false});
        EXPECT_TRUE(test::runMessagesUntil(done)) << "the click had no effect";
        xdotool.waitExit();
    }

    // Lets JUCE take in the docking (the reparenting into the tray) before a click.
    void waitUntilDocked(TrayIcon& icon) const
    {
        ASSERT_TRUE(tray->waitForDockRequests(1));
        const juce::Point<int> place(tray->iconCentreX() - 11, tray->iconCentreY() - 11);
        ASSERT_TRUE(test::runMessagesUntil([&] { return icon.getScreenPosition() == place && icon.isShowing(); }))
            << "icon at " << icon.getScreenPosition().toString() << ", not " << place.toString();
    }

    void keepScreen(const char* name) const
    {
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            display->run({"import", "-window", "root", std::string(dir) + "/" + name});
        }
    }

    static inline std::unique_ptr<test::XvfbDisplay> display;
    static inline Display* keeper = nullptr;
    std::unique_ptr<test::ScopedEnv> displayEnv;
    std::unique_ptr<test::FakeSystemTray> tray;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

TEST_F(TrayIconOnX, FindsTheTrayOwnerAndItsColours)
{
    EXPECT_FALSE(findSystemTray(display->name()).present);
    test::FakeSystemTray::Options options;
    options.foreground = std::array<std::uint16_t, 3>{0x1000, 0x1000, 0x1000};
    tray = std::make_unique<test::FakeSystemTray>(display->name(), options);
    const SystemTrayHost host = findSystemTray(display->name());
    EXPECT_TRUE(host.present);
    EXPECT_EQ(host.manager, tray->window());
    ASSERT_TRUE(host.darkTray.has_value());
    EXPECT_FALSE(*host.darkTray) << "a dark foreground stands on a light tray";
    EXPECT_FALSE(wantsLightGlyph(host));
    EXPECT_TRUE(wantsLightGlyph(SystemTrayHost{true, 1, std::nullopt, std::nullopt}))
        << "no colours: light until the icon has seen the tray behind it";
}

TEST_F(TrayIconOnX, WithoutATrayItSaysSoAndDoesNotDock)
{
    test::LogLineCapture log;
    // JUCE windows still need the window-manager atoms: a tray that is gone leaves them behind.
    startTray();
    tray.reset();
    startJuce();
    TrayIcon icon("1.0.0");
    EXPECT_FALSE(icon.isDocked());
    EXPECT_EQ(log.count("TrayIcon: no system tray on this display"), 1);
}

TEST_F(TrayIconOnX, DocksOnceWhateverItsFacesDo)
{
    startTray();
    startJuce();
    TrayIcon icon("1.0.0");
    ASSERT_TRUE(icon.isDocked());
    ASSERT_TRUE(tray->waitForDockRequests(1));
    icon.setCapturing(true);
    icon.setAttention(true);
    icon.setRecordingAppearance(1, juce::Colours::green);
    icon.setCapturing(false);
    icon.setAttention(false);
    tray->barrier();
    EXPECT_EQ(tray->dockRequests(), std::vector<unsigned long>{reinterpret_cast<unsigned long>(icon.getWindowHandle())});
}

// The icon's own checks make round trips on JUCE's connection, which read every event the server
// sent meanwhile. JUCE must still take those: here another client moves the window, and the checks
// run before JUCE's loop does.
TEST_F(TrayIconOnX, EventsReadByTheIconsChecksStillReachJuce)
{
    startTray(); // the window-manager atoms JUCE's windows need
    startJuce();
    juce::Component window;
    window.setBounds(10, 10, 40, 40);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    const auto handle = reinterpret_cast<unsigned long>(window.getWindowHandle());
    XEmbedIconWindow embedding(handle, 22);
    // The server holds JUCE's own placing first, or it could land after the other client's move.
    ASSERT_TRUE(test::runMessagesUntil([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(keeper, handle, &attributes) != 0 && attributes.map_state == IsViewable &&
               attributes.x == 10 && attributes.y == 10;
    }));

    XMoveWindow(keeper, handle, 200, 150);
    XSync(keeper, False);
    embedding.afterMove();

    EXPECT_TRUE(test::runMessagesUntil([&] { return window.getScreenPosition() == juce::Point<int>(200, 150); }))
        << "JUCE still has the window at " << window.getScreenPosition().toString();
}

// The tray may move the icon partly off the screen, unmap it or drop it while the icon reads back
// the tray's colour behind it: the server refuses that picture (BadMatch), which must neither end
// the program (Xlib's own error handler would) nor stop the icon reading it once it shows whole.
TEST_F(TrayIconOnX, ABackdropTheServerRefusesIsReadAgainOnceTheIconShowsWhole)
{
    startTray(); // the window-manager atoms JUCE's windows need
    startJuce();
    const int screen = DefaultScreen(keeper);
    // A stand-in for the tray's socket, reaching past the screen's right edge.
    const Window socket = XCreateSimpleWindow(keeper, RootWindow(keeper, screen), kScreenWidth - 10, 300, 40, 40, 0,
                                              0, 0x336699);
    XMapWindow(keeper, socket);
    XSync(keeper, False);
    IconStandIn window;
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    const auto handle = reinterpret_cast<unsigned long>(window.getWindowHandle());
    std::vector<juce::Colour> backdrops;
    XEmbedIconWindow embedding(handle, 22, [&](const juce::Image& backdrop) {
        backdrops.push_back(backdrop.getPixelAt(backdrop.getWidth() / 2, backdrop.getHeight() / 2));
    });
    // JUCE places its window once more at its first paint, at the place it last knew on the root. A
    // real tray tells JUCE of the new parent (XEMBED_EMBEDDED_NOTIFY) and JUCE then places it inside;
    // this stand-in does not, so that placing must reach the server before the reparenting, or it
    // puts the window at its screen position inside the socket, far outside it. embedding.afterMove()
    // makes a round trip on JUCE's connection: the server has everything JUCE sent before it.
    ASSERT_TRUE(test::runMessagesUntil([&] { return window.painted; }));
    embedding.afterMove();
    ASSERT_TRUE(backdrops.empty()) << "no backdrop while on the root";
    const auto inSocket = [&] {
        XWindowAttributes attributes{};
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(keeper, handle, &root, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        return parent == socket && XGetWindowAttributes(keeper, handle, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    };
    XReparentWindow(keeper, handle, socket, 8, 8); // from x 1278: cut by the screen's edge
    XMapWindow(keeper, handle);
    XSync(keeper, False);
    ASSERT_TRUE(test::runMessagesUntil(inSocket));

    embedding.afterMove();
    test::runPostedMessages();
    EXPECT_TRUE(backdrops.empty()) << "no picture of a window the screen cuts";

    XMoveWindow(keeper, socket, 600, 300);
    XSync(keeper, False);
    embedding.afterMove();
    ASSERT_TRUE(test::runMessagesUntil([&] { return !backdrops.empty(); }))
        << "the backdrop is read once the icon shows whole";
    EXPECT_EQ(backdrops.back(), juce::Colour(0xff336699));
    XReparentWindow(keeper, handle, RootWindow(keeper, screen), 0, 0); // JUCE destroys its window itself
    XDestroyWindow(keeper, socket);
    XSync(keeper, False);
}

TEST_F(TrayIconOnX, AClickOpensThePanelUnderThePointerInsideTheWorkAreaAndReportsItOnce)
{
    test::FunnelEventRecorder funnel;
    startTray();
    startJuce();
    TrayIcon icon("1.0.0");
    PanelStandIn panel;
    icon.setPanel(&panel);
    waitUntilDocked(icon);

    clickIconUntil("1", [&] { return panel.isShowing(); });
    ASSERT_TRUE(panel.isShowing());
    // Centred under the pointer would be x = 1215 - 170: kept inside the screen's right edge; 4
    // pixels below the icon, never over it.
    const int iconBottom = tray->iconCentreY() + 11;
    EXPECT_EQ(panel.getScreenPosition(), juce::Point<int>(kScreenWidth - 340, iconBottom + 4));
    test::runMessagesUntil([&] { return panel.painted; });
    keepScreen("tray-icon-panel-open.png");

    clickIconUntil("1", [&] { return !panel.isVisible(); }); // a click while it shows hides it
    clickIconUntil("1", [&] { return panel.isShowing(); });
    icon.showPopupAtDefaultPosition();

    int opened = 0;
    for (const auto& event : funnel.events()) {
        opened += event.name == "funnel.panel_opened" ? 1 : 0;
    }
    EXPECT_EQ(opened, 1);
    panel.removeFromDesktop();
}

TEST_F(TrayIconOnX, WithoutAPanelNothingOpensAndTheOpeningIsReportedOnce)
{
    test::FunnelEventRecorder funnel;
    startTray();
    startJuce();
    TrayIcon icon("1.0.0");
    ASSERT_TRUE(tray->waitForDockRequests(1));
    icon.showPopupAtDefaultPosition();
    EXPECT_TRUE(funnel.events().empty()) << "no panel: nothing shown, nothing reported";
    icon.reportPanelOpened();
    icon.reportPanelOpened();
    EXPECT_EQ(funnel.events().size(), 1u);
}

TEST_F(TrayIconOnX, MenuActionsReachTheApplication)
{
    startTray();
    startJuce();
    TrayIcon icon("2.0.1");
    ASSERT_TRUE(tray->waitForDockRequests(1));
    bool overlay = false;
    int updateChecks = 0;
    int quits = 0;
    EXPECT_EQ(icon.menuEntries().size(), 3u) << "nothing bound: about, updates and quit";
    icon.menu().isOverlayEnabled = [&] { return overlay; };
    icon.menu().onSetOverlayEnabled = [&](bool on) { overlay = on; };
    icon.menu().isUpdateAvailable = [] { return true; };
    icon.menu().availableUpdateVersion = [] { return juce::String("2.1.0"); };
    icon.menu().onCheckForUpdates = [&] { ++updateChecks; };
    icon.menu().onQuit = [&] { ++quits; };

    const auto entries = icon.menuEntries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].text, "Install Update (v2.1.0)...");
    EXPECT_EQ(entries[2].text, "About Quavermint v2.0.1");
    icon.runMenuAction(TrayIconMenu::Action::toggleOverlay);
    EXPECT_TRUE(overlay);
    EXPECT_TRUE(icon.menuEntries()[1].ticked);
    icon.runMenuAction(TrayIconMenu::Action::toggleOverlay);
    EXPECT_FALSE(overlay);
    icon.runMenuAction(TrayIconMenu::Action::installUpdate);
    icon.runMenuAction(TrayIconMenu::Action::checkForUpdates);
    EXPECT_EQ(updateChecks, 2);
    icon.runMenuAction(TrayIconMenu::Action::quit);
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace quavermint
