// Where the icon puts the panel, what its menu offers and which web addresses it opens: plain
// values, no display.
#include "app/tray/icon/PanelPlacement.h"
#include "app/tray/icon/ProductWebsite.h"
#include "app/tray/icon/TrayIconMenu.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

using juce::Point;
using juce::Rectangle;

// Checks plain functions against fixed values: where the panel goes, which rows the icon's menu
// has, and how a web address is built. Panel places below the pointer and addresses run as tables:
// a row carries the inputs, the expected result and a reason, and one parameterized body runs per
// row and prints the reason on failure. The menu tests fill a Facts value, pass it to
// TrayIconMenu::entries() and compare the rows that come back.
struct PlacementCase {
    const char* why;
    Point<int> pointer;
    std::optional<Rectangle<int>> area;
    std::optional<Rectangle<int>> icon;
    Point<int> topLeft;
};

class PanelUnderThePointer : public testing::TestWithParam<PlacementCase> {};

TEST_P(PanelUnderThePointer, IsCentredFourPixelsBelowKeptInTheWorkAreaAndOffTheIcon)
{
    const PlacementCase& c = GetParam();
    const auto topLeft = panelplacement::belowPointer(c.pointer, 340, 500, c.area, c.icon);
    EXPECT_EQ(topLeft, c.topLeft) << c.why;
    // Checks the rule itself besides the expected point, so a row whose expected place covers the
    // icon fails too.
    if (c.icon) {
        EXPECT_FALSE(Rectangle<int>(340, 500).withPosition(topLeft).intersects(*c.icon)) << c.why;
    }
}

// The bars are 24 pixels high, which leaves 776 of the 800 for the work area. The icons span y 1
// to 23 in the top bar and 777 to 799 in the bottom one.
const Rectangle<int> kScreen{0, 0, 1280, 800};
const Rectangle<int> kBelowABar{0, 24, 1280, 776};
const Rectangle<int> kAboveABar{0, 0, 1280, 776};
const Rectangle<int> kIconInATopBar{1240, 1, 22, 22};
const Rectangle<int> kIconInABottomBar{1240, 777, 22, 22};

// The unclamped place is pointer x - 170, half the panel's width, and pointer y + 4: (600, 100)
// gives (430, 104). Clamping then limits x to 1280 - 340 = 940 and y to 800 - 500 = 300 on the
// full screen. The icon comes on top of that: in the top bar, y 24 would clear it by one pixel,
// but 23 + 4 = 27 is expected. At the bottom, 276 already ends above the icon and stays, while 300
// would cover it and becomes 777 - 4 - 500 = 273.
INSTANTIATE_TEST_SUITE_P(Cases, PanelUnderThePointer, testing::Values(
    PlacementCase{"room everywhere", {600, 100}, kScreen, std::nullopt, {430, 104}},
    PlacementCase{"tray at the right edge: pulled left", {1270, 10}, kScreen, std::nullopt, {940, 14}},
    PlacementCase{"tray at the left edge: pulled right", {5, 10}, kScreen, std::nullopt, {0, 14}},
    PlacementCase{"tray at the bottom: pulled up", {600, 790}, kScreen, std::nullopt, {430, 300}},
    PlacementCase{"pointer over a top bar: kept below it", {600, 2}, kBelowABar, std::nullopt, {430, 24}},
    PlacementCase{"second display to the right", {1400, 10}, Rectangle<int>(1280, 0, 1024, 768), std::nullopt,
                  {1280, 14}},
    PlacementCase{"no display under the pointer: not clamped", {-50, -50}, std::nullopt, std::nullopt, {-220, -46}},
    PlacementCase{"area smaller than the panel: its top-left wins", {100, 100}, Rectangle<int>(0, 0, 200, 200),
                  std::nullopt, {0, 0}},
    PlacementCase{"icon in a top bar: four pixels below the icon", {1250, 12}, kBelowABar, kIconInATopBar,
                  {940, 27}},
    PlacementCase{"icon in a top bar that reserves nothing: still below the icon", {1250, 12}, kScreen,
                  kIconInATopBar, {940, 27}},
    PlacementCase{"icon in a bottom bar: above the bar", {1250, 788}, kAboveABar, kIconInABottomBar, {940, 276}},
    PlacementCase{"icon in a bottom bar that reserves nothing: above the icon", {1250, 788}, kScreen,
                  kIconInABottomBar, {940, 273}}));

TEST(PanelAtTheDefaultPosition, SitsEightPixelsInFromTheTopRight)
{
    EXPECT_EQ(panelplacement::topRightOf(kScreen, 340, 500), Point<int>(932, 8));
    EXPECT_EQ(panelplacement::topRightOf(kBelowABar, 340, 500), Point<int>(932, 32));
    // The inset place would be (-48, 8). The left edge lifts x to 0, while the bottom edge pulls y
    // to 400 - 500 = -100. In an area too small, the bottom wins here, whereas below the pointer
    // the top does.
    EXPECT_EQ(panelplacement::topRightOf(Rectangle<int>(0, 0, 300, 400), 340, 500), Point<int>(0, -100))
        << "never left of the area, never below its bottom";
}

using Action = TrayIconMenu::Action;
using Entry = TrayIconMenu::Entry;

TEST(TrayIconMenuEntries, FullMenuWithAnUpdateAndTheOverlayOn)
{
    TrayIconMenu::Facts facts{"1.4.0", true, "1.5.0", true};
    const std::vector<Entry> expected{
        {"Install Update (v1.5.0)...", Action::installUpdate, false, true},
        {"Show Floating Recorder", Action::toggleOverlay, true, true},
        {"About Quavermint v1.4.0", Action::about, false, false},
        {"Check for Updates...", Action::checkForUpdates, false, true},
        {"Quit Quavermint", Action::quit, false, false},
    };
    EXPECT_EQ(TrayIconMenu::entries(facts), expected);
}

TEST(TrayIconMenuEntries, UpdateWithoutAVersionAndNoUpdate)
{
    TrayIconMenu::Facts facts{"1.4.0", true, "", false};
    auto list = TrayIconMenu::entries(facts);
    EXPECT_EQ(list.front().text, "Install Update...");
    EXPECT_FALSE(list[1].ticked) << "overlay off: not ticked";

    // Without an update the install row goes away altogether, so the overlay row moves to the
    // front. An overlay that is off keeps its row, unticked.
    facts.updateAvailable = false;
    list = TrayIconMenu::entries(facts);
    EXPECT_EQ(list.front().action, Action::toggleOverlay);
}

TEST(TrayIconMenuEntries, WithoutTheApplicationsAnswersOnlyAboutUpdatesAndQuitRemain)
{
    // An empty optional means that nobody answered, which differs from false for the overlay: its
    // row is left out instead of shown unticked.
    const auto list = TrayIconMenu::entries(TrayIconMenu::Facts{"1.4.0", std::nullopt, "", std::nullopt});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].action, Action::about);
    EXPECT_EQ(list[1].action, Action::checkForUpdates);
    EXPECT_EQ(list[2].action, Action::quit);
}

TEST(TrayIconMenuEntries, TheAboutMessage)
{
    EXPECT_EQ(TrayIconMenu::aboutMessage("1.4.0"),
              "Quavermint v1.4.0\n\nSystem audio capture.\nCapture to file, use the VST3 plugin,\n"
              "or select the virtual audio device.");
}

struct AddressCase {
    const char* why;
    const char* site;
    const char* path;
    const char* address;
};

class ProductPage : public testing::TestWithParam<AddressCase> {};

TEST_P(ProductPage, JoinsTheSiteAndThePath)
{
    const AddressCase& c = GetParam();
    EXPECT_EQ(productPageAddress(c.site, c.path), c.address) << c.why;
}

// Site and path meet in exactly one slash, whether both, one or neither brings it. A site that is
// not accepted gives an empty address, even when the path is fine.
INSTANTIATE_TEST_SUITE_P(Cases, ProductPage, testing::Values(
    AddressCase{"plain", "https://example.org", "/guides", "https://example.org/guides"},
    AddressCase{"trailing slash on the site", "https://example.org/", "/guides", "https://example.org/guides"},
    AddressCase{"the site's root", "https://example.org", "/", "https://example.org/"},
    AddressCase{"path without its slash", "http://example.org", "guides", "http://example.org/guides"},
    AddressCase{"no site set", "", "/guides", ""},
    AddressCase{"not a web address (an option or a file)", "--help", "/guides", ""},
    AddressCase{"a file address", "file:///etc/passwd", "/", ""},
    AddressCase{"blanks would split nothing but are refused", "https://a b", "/", ""}));

} // namespace
} // namespace quavermint
