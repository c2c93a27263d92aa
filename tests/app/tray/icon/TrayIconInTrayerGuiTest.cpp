// The tray icon in a real XEmbed tray: trayer on Xvfb with openbox. The icon docks into it, shows,
// a click typed with xdotool drops the panel down below the bar (trayer reserves it as a strut),
// clear of the icon, and a second click closes the panel. On a dark and on a light tray the icon
// stands on the tray's own colour, with the glyph that stands out on it.
#include "app/tray/icon/TrayIcon.h"

#include "app/picker/PickerGuiHarness.h"
#include "app/tray/screen/WorkArea.h"
#include "Trayer.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

// gtest and JUCE before Xlib, whose macros (None, Bool, ...) clash with their names.
#include <gtest/gtest.h>
#include "XWindowPlace.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace quavermint {
namespace {

constexpr int kTrayHeight = test::kTrayerHeight;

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

// trayer at the top right of an Xvfb screen with openbox, and our icon asking to dock in it.
class TrayIconInTrayer : public testing::Test {
protected:
    explicit TrayIconInTrayer(std::string trayTint = test::kDarkTrayerTint) : tint(std::move(trayTint)) {}

    void SetUp() override
    {
        trayer = test::startTrayer(display, home.path(), tint);
        ASSERT_TRUE(test::eventually([&] { return findSystemTray(display.name()).present; }))
            << "trayer did not take the tray selection";
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        icon = std::make_unique<TrayIcon>("1.0.0");
        ASSERT_TRUE(icon->isDocked());
        probe.reset(XOpenDisplay(display.name().c_str()));
        ASSERT_NE(probe, nullptr);
        iconWindow = reinterpret_cast<Window>(icon->getWindowHandle());
    }

    // Inside the tray, at the tray's height, and as large as the icon asks: a tray that sees the
    // window unmapped on the way in, or hints without a smallest size, keeps it one pixel wide.
    std::optional<juce::Rectangle<int>> waitUntilShownWhole()
    {
        std::optional<juce::Rectangle<int>> place;
        const bool whole = test::runMessagesUntil([&] {
            place = test::shownPlace(probe.get(), iconWindow);
            return place && place->getWidth() >= 22 && place->getHeight() >= 22 && place->getY() >= 0 &&
                   place->getBottom() <= kTrayHeight;
        });
        EXPECT_TRUE(whole) << "icon at " << (place ? place->toString() : juce::String("no place"));
        return whole ? place : std::nullopt;
    }

    // The colour of the screen at `point`, as the X server shows it.
    juce::Colour screenColourAt(juce::Point<int> point) const
    {
        XImage* pixel = XGetImage(probe.get(), DefaultRootWindow(probe.get()), point.x, point.y, 1, 1, AllPlanes,
                                  ZPixmap);
        if (pixel == nullptr) {
            return {};
        }
        const unsigned long value = XGetPixel(pixel, 0, 0);
        XDestroyImage(pixel);
        const auto channel = [value](int shift) { return static_cast<juce::uint8>((value >> shift) & 0xff); };
        return juce::Colour(channel(16), channel(8), channel(0));
    }

    // The four corners of the docked icon (outside its ring) show what the tray shows beside it.
    void expectTheTraysColourAtTheIconsCorners()
    {
        const auto place = waitUntilShownWhole();
        ASSERT_TRUE(place.has_value());
        const juce::Point<int> besideTheIcon(1216 + 1, kTrayHeight / 2); // trayer's own left edge
        const juce::Colour tray = screenColourAt(besideTheIcon);
        const auto cornersMatch = [&] {
            for (const auto& corner : {place->getTopLeft(), place->getTopRight().translated(-1, 0),
                                       place->getBottomLeft().translated(0, -1),
                                       place->getBottomRight().translated(-1, -1)}) {
                const juce::Colour shown = screenColourAt(corner);
                if (std::abs(shown.getRed() - tray.getRed()) > 2 || std::abs(shown.getGreen() - tray.getGreen()) > 2 ||
                    std::abs(shown.getBlue() - tray.getBlue()) > 2) {
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(test::runMessagesUntil(cornersMatch, std::chrono::seconds(10)))
            << "tray " << tray.toDisplayString(false) << ", icon's top-left corner "
            << screenColourAt(place->getTopLeft()).toDisplayString(false);
        // The glyph's middle bar crosses the icon's centre: it stands out on the tray.
        const auto glyphShows = [&] {
            const juce::Colour centre = screenColourAt(place->getCentre());
            return std::abs(centre.getPerceivedBrightness() - tray.getPerceivedBrightness()) > 0.4f;
        };
        EXPECT_TRUE(test::runMessagesUntil(glyphShows, std::chrono::seconds(10)))
            << "the icon's centre shows " << screenColourAt(place->getCentre()).toDisplayString(false);
        if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
            display.run({"import", "-window", "root", "-crop", "64x24+1216+0",
                         std::string(dir) + "/tray-icon-on-" + tint + ".png"});
        }
    }

    std::string tint;
    test::XvfbDisplay display;
    test::ScopedEnv displayEnv{"DISPLAY", display.name().c_str()};
    test::TempDir home{"qm-trayer"};
    std::unique_ptr<test::ChildProcess> trayer;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<TrayIcon> icon;
    std::unique_ptr<Display, test::DisplayCloser> probe;
    Window iconWindow = 0;
};

TEST_F(TrayIconInTrayer, DocksAndAClickOpensThePanel)
{
    PanelStandIn panel;
    icon->setPanel(&panel);
    const auto place = waitUntilShownWhole();
    ASSERT_TRUE(place.has_value());
    test::runPostedMessages();
    if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
        display.run({"import", "-window", "root", std::string(dir) + "/tray-icon-in-trayer-docked.png"});
    }
    // The pointer first, and the click once the icon has seen it arrive. On a busy machine the
    // tray may still move the icon after it first showed, or the crossing may go unseen: the
    // pointer then leaves and comes back to where the icon is now, as a person's would.
    juce::Point<int> centre = place->getCentre();
    const auto pointerOverIcon = [&] { return icon->isMouseOver(); };
    for (int attempt = 0; attempt < 3 && !pointerOverIcon(); ++attempt) {
        if (const auto now = test::shownPlace(probe.get(), iconWindow)) {
            centre = now->getCentre();
        }
        ASSERT_EQ(display.run({"xdotool", "mousemove", "--sync", "0", std::to_string(kTrayHeight * 4)}), 0);
        ASSERT_EQ(display.run({"xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y)}),
                  0);
        test::runMessagesUntil(pointerOverIcon, std::chrono::seconds(5));
    }
    ASSERT_TRUE(pointerOverIcon()) << "pointer at " << centre.toString();
    // The window manager takes each press first and replays it to the tray; on a busy machine a
    // replayed press now and then never reaches the icon, so a lost click is typed again, as a
    // person would.
    const auto panelShown = [&] { return panel.isShowing() && panel.painted; };
    for (int attempt = 0; attempt < 3 && !panelShown(); ++attempt) {
        ASSERT_EQ(display.run({"xdotool", "click", "1"}), 0);
        test::runMessagesUntil(panelShown, std::chrono::seconds(5));
    }
    ASSERT_TRUE(panelShown());
    const juce::Rectangle<int> belowTheBar(0, kTrayHeight, 1280, 800 - kTrayHeight);
    ASSERT_EQ(screen::primaryWorkArea(), belowTheBar) << "trayer reserves the top of the screen";
    const auto iconNow = test::shownPlace(probe.get(), iconWindow);
    ASSERT_TRUE(iconNow.has_value());
    EXPECT_TRUE(belowTheBar.contains(panel.getScreenBounds())) << panel.getScreenBounds().toString();
    EXPECT_FALSE(panel.getScreenBounds().intersects(*iconNow))
        << "panel " << panel.getScreenBounds().toString() << " over the icon " << iconNow->toString();
    test::runPostedMessages();
    if (const char* dir = std::getenv("QM_SNAPSHOT_DIR")) {
        display.run({"import", "-window", "root", std::string(dir) + "/tray-icon-in-trayer.png"});
    }

    const auto panelHidden = [&] { return !panel.isVisible(); };
    for (int attempt = 0; attempt < 3 && !panelHidden(); ++attempt) {
        ASSERT_EQ(display.run({"xdotool", "click", "1"}), 0);
        test::runMessagesUntil(panelHidden, std::chrono::seconds(5));
    }
    EXPECT_TRUE(panelHidden()) << "a second click on the icon closes the panel";
    panel.removeFromDesktop();
}

TEST_F(TrayIconInTrayer, OnADarkTrayItStandsOnTheTraysColourWithALightGlyph)
{
    expectTheTraysColourAtTheIconsCorners();
    EXPECT_EQ(icon->currentFaces().tone(), trayicon::GlyphTone::light);
}

class TrayIconInALightTrayer : public TrayIconInTrayer {
protected:
    TrayIconInALightTrayer() : TrayIconInTrayer("0xeeeeee") {}
};

TEST_F(TrayIconInALightTrayer, ItStandsOnTheTraysColourWithADarkGlyph)
{
    expectTheTraysColourAtTheIconsCorners();
    EXPECT_EQ(icon->currentFaces().tone(), trayicon::GlyphTone::dark);
}

// JUCE writes the window's hints with its place and size only, and may do so after the move that
// put the smallest size back; the tray then shrinks the icon to one pixel wide.
TEST_F(TrayIconInTrayer, HintsRewrittenWithoutTheSmallestSizeAfterDockingAreMended)
{
    ASSERT_TRUE(waitUntilShownWhole().has_value());
    XSizeHints placeOnly{};
    placeOnly.flags = USPosition | USSize;
    placeOnly.width = 1;
    placeOnly.height = kTrayHeight - 2;
    XSetWMNormalHints(probe.get(), iconWindow, &placeOnly);
    XSync(probe.get(), False);

    ASSERT_TRUE(test::runMessagesUntil([&] {
        XSizeHints hints{};
        long supplied = 0;
        return XGetWMNormalHints(probe.get(), iconWindow, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0 &&
               hints.min_width == 22;
    }, std::chrono::seconds(5))) << "the smallest size is back";
    EXPECT_TRUE(waitUntilShownWhole().has_value());
}

} // namespace
} // namespace quavermint
