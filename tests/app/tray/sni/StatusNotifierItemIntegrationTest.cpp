// The StatusNotifierItem on a private session bus, against a watcher of the test's own: it
// registers, serves its pixmaps in the host's byte order at the offered sizes, hands Activate and
// ContextMenu points to its owner, tells the host its status, and follows the watcher as it goes
// and comes back, telling its owner each time whether a host shows it.
#include "app/tray/sni/StatusNotifierItem.h"

#include "app/tray/icon/TrayIconArt.h"
#include "SniBusFixtures.h"
#include "support/Eventually.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quavermint::sni {
namespace {

// Each test gets a message bus of its own, a host connection to question the item with, and
// vectors that record what the item told its owner. The callbacks and the test bodies take the
// same mutex, so the item may call from a thread of its own while a test polls.
class StatusNotifierItemOnBus : public testing::Test {
protected:
    // The order matters: the bus must run before its address can go into the variable, and the
    // variable must be set before the host, the watcher or an item looks for the session bus. A
    // failed assertion here keeps the test body from running, so no test touches the real session
    // bus by accident.
    void SetUp() override
    {
        ASSERT_NO_THROW(sessionBus = std::make_unique<test::PrivateSessionBus>());
        busEnv = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str());
        host = std::make_unique<HostConnection>();
    }

    // The callbacks capture the fixture, so an item must not outlive it; the tests hold theirs in
    // a local variable, which is gone before the fixture's members are.
    std::unique_ptr<StatusNotifierItem> makeItem()
    {
        StatusNotifierItem::Callbacks callbacks;
        callbacks.activate = [this](int x, int y) {
            std::lock_guard lock(mutex);
            activations.emplace_back(x, y);
        };
        callbacks.contextMenu = [this](int x, int y) {
            std::lock_guard lock(mutex);
            menus.emplace_back(x, y);
        };
        callbacks.shown = [this](bool isShown) {
            std::lock_guard lock(mutex);
            shown.push_back(isShown);
        };
        return std::make_unique<StatusNotifierItem>(std::move(callbacks));
    }

    // Returns a copy made under the lock, so a polling test can compare the history without
    // holding up the item's next callback.
    std::vector<bool> shownSeen()
    {
        std::lock_guard lock(mutex);
        return shown;
    }

    // Members are destroyed from the bottom up: the host connection closes first, then the
    // variable is given up, and the bus is released last.
    std::unique_ptr<test::PrivateSessionBus> sessionBus;
    std::unique_ptr<test::ScopedEnv> busEnv;
    std::unique_ptr<HostConnection> host;
    std::mutex mutex;
    std::vector<std::pair<int, int>> activations;
    std::vector<std::pair<int, int>> menus;
    std::vector<bool> shown; // what the item told of a host showing it
};

TEST_F(StatusNotifierItemOnBus, RegistersWithTheWatcherUnderItsBusName)
{
    WatcherFixture watcher;
    auto item = makeItem();
    ASSERT_TRUE(test::eventually([&] { return item->isRegistered(); }));
    const auto name = item->busName();
    // The name carries the process id and the number 1: process 4321 would give
    // org.kde.StatusNotifierItem-4321-1.
    EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1");
    EXPECT_EQ(watcher.registeredItems(), std::vector<std::string>{name});
    // The whole history is compared, so a false told before the first true would fail the test as
    // surely as no report at all.
    EXPECT_TRUE(test::eventually([&] { return shownSeen() == std::vector<bool>{true}; }));
    EXPECT_EQ(host->text(name, "Id"), "quavermint");
    EXPECT_EQ(host->text(name, "Category"), "ApplicationStatus");
}

TEST_F(StatusNotifierItemOnBus, ServesEachFaceAsArgb32InNetworkOrderAtTheOfferedSizes)
{
    WatcherFixture watcher;
    auto item = makeItem();
    ASSERT_TRUE(test::eventually([&] { return item->isRegistered(); }));
    // The first two faces go to the same property, so the second pass also proves that a new icon
    // replaces the one served before.
    const std::pair<const char*, juce::Image> faces[] = {
        {"IconPixmap", trayicon::makeNormalImage(trayicon::GlyphTone::dark)},
        {"IconPixmap", trayicon::makeCapturingImage(1, juce::Colour(0xffe0655c))},
        {"AttentionIconPixmap", trayicon::makeAttentionImage()},
    };
    for (const auto& entry : faces) {
        const char* const property = entry.first;
        const juce::Image& face = entry.second;
        SCOPED_TRACE(property);
        // Turning the pointer into a string makes this compare the text, not the addresses of two
        // literals.
        if (std::string(property) == "AttentionIconPixmap") {
            item->setAttentionIcon(pixmapsOf(face));
        } else {
            item->setIcon(pixmapsOf(face));
        }
        std::vector<Pixmap> served;
        // The host may still read the previous face for a while, so the wait ends only when the
        // bytes are those of the new one. The size is checked first, which keeps front() from
        // being called on an empty answer.
        ASSERT_TRUE(test::eventually([&] {
            served = host->pixmaps(item->busName(), property);
            return served.size() == std::size(kOfferedSizes) && served.front().argb == pixmapOf(face, 22).argb;
        }));
        for (std::size_t i = 0; i < served.size(); ++i) {
            EXPECT_EQ(served[i].width, kOfferedSizes[i]);
            EXPECT_EQ(served[i].height, kOfferedSizes[i]);
            // Four bytes a pixel: at 22 px that is 22 * 22 * 4 = 1936 bytes.
            ASSERT_EQ(served[i].argb.size(), static_cast<std::size_t>(kOfferedSizes[i] * kOfferedSizes[i] * 4));
            bool anyOpaque = false;
            // Steps of four land on the alpha byte of each pixel, the first of its four; one fully
            // opaque pixel is enough.
            for (std::size_t p = 0; p < served[i].argb.size(); p += 4) {
                anyOpaque = anyOpaque || served[i].argb[p] == 0xff;
            }
            EXPECT_TRUE(anyOpaque) << "an empty pixmap at " << kOfferedSizes[i];
        }
    }
}

TEST(SniPixmap, PutsAlphaFirstThenRedGreenBlue)
{
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    // Every pixel gets the same opaque colour with three different channel values, so that a
    // swapped channel shows; then the first pixel alone is made half transparent.
    image.clear(image.getBounds(), juce::Colour(0xff102030));
    image.setPixelAt(0, 0, juce::Colour(0x80ff0000));
    const auto pixmap = pixmapOf(image, 4);
    ASSERT_EQ(pixmap.argb.size(), 64u);
    // Bytes 4 to 7 are the second pixel of the top row, which still has the fill colour.
    EXPECT_EQ(std::vector<std::uint8_t>(pixmap.argb.begin() + 4, pixmap.argb.begin() + 8),
              (std::vector<std::uint8_t>{0xff, 0x10, 0x20, 0x30}));
    // Unpremultiplied: a half-transparent red stays full red.
    EXPECT_EQ(pixmap.argb[0], 0x80);
    EXPECT_GE(pixmap.argb[1], 0xf8); // up to premultiplied rounding
    EXPECT_EQ(pixmap.argb[2], 0x00);
}

TEST(SniPixmap, RimsWhatTheImageDrawsAndKeepsItsColours)
{
    juce::Image image(juce::Image::ARGB, 8, 8, true);
    // The square covers columns and rows 3 and 4, so (2, 3) touches its left edge and (1, 3) lies
    // one pixel further out.
    image.clear({3, 3, 2, 2}, juce::Colours::white); // a light glyph in the middle
    const auto rimmed = withRim(image, 8);
    EXPECT_EQ(rimmed.getPixelAt(3, 3), juce::Colours::white) << "the glyph itself stays as drawn";
    const auto rim = rimmed.getPixelAt(2, 3);
    EXPECT_GT(rim.getAlpha(), 0xc0) << "one pixel out: the rim";
    EXPECT_LT(rim.getPerceivedBrightness(), 0.2f);
    EXPECT_EQ(rimmed.getPixelAt(1, 3).getAlpha(), 0) << "two pixels out: nothing";
    EXPECT_EQ(rimmed.getPixelAt(0, 0).getAlpha(), 0);
}

TEST_F(StatusNotifierItemOnBus, HandsActivateAndContextMenuPointsToItsOwner)
{
    WatcherFixture watcher;
    auto item = makeItem();
    ASSERT_TRUE(test::eventually([&] { return item->isRegistered(); }));
    // The vectors are read below without polling, so the item must have run the owner's callback
    // by the time it answers the call.
    ASSERT_TRUE(host->call(item->busName(), "Activate", 1270, 12));
    ASSERT_TRUE(host->call(item->busName(), "ContextMenu", 1260, 14));
    // This call has to be answered too, but must reach neither callback: the vectors below hold
    // one point each.
    ASSERT_TRUE(host->call(item->busName(), "SecondaryActivate", 5, 5));
    // Declared after the item, so the lock is released before the item is destroyed.
    std::lock_guard lock(mutex);
    EXPECT_EQ(activations, (std::vector<std::pair<int, int>>{{1270, 12}}));
    EXPECT_EQ(menus, (std::vector<std::pair<int, int>>{{1260, 14}}));
}

TEST_F(StatusNotifierItemOnBus, StatusFollowsWhatTheOwnerSets)
{
    WatcherFixture watcher;
    auto item = makeItem();
    ASSERT_TRUE(test::eventually([&] { return item->isRegistered(); }));
    EXPECT_EQ(host->text(item->busName(), "Status"), "Active");
    // The host is polled after each change, because setStatus need not have taken effect on the
    // bus when it returns.
    item->setStatus(Status::needsAttention);
    EXPECT_TRUE(test::eventually([&] { return host->text(item->busName(), "Status") == "NeedsAttention"; }));
    item->setStatus(Status::active);
    EXPECT_TRUE(test::eventually([&] { return host->text(item->busName(), "Status") == "Active"; }));
}

TEST_F(StatusNotifierItemOnBus, FollowsTheWatcherAsItGoesAndComesBack)
{
    auto item = makeItem();
    // With no watcher on the bus the item must say so once by itself, not stay silent until one
    // appears.
    ASSERT_TRUE(test::eventually([&] { return shownSeen() == std::vector<bool>{false}; }));
    EXPECT_FALSE(item->isRegistered());
    {
        WatcherFixture watcher;
        ASSERT_TRUE(test::eventually([&] { return shownSeen() == std::vector<bool>{false, true}; }));
        // Checked without polling: the registered state must already be up to date when the owner
        // is told, here and after the watcher has gone.
        EXPECT_TRUE(item->isRegistered());
        EXPECT_EQ(watcher.registeredItems().size(), 1u);
    }
    ASSERT_TRUE(test::eventually([&] { return shownSeen() == std::vector<bool>{false, true, false}; }));
    EXPECT_FALSE(item->isRegistered());
    // This watcher knows nothing of the earlier registration, so the item has to register again of
    // its own accord, under the same bus name.
    WatcherFixture returned;
    ASSERT_TRUE(test::eventually([&] { return item->isRegistered(); }));
    EXPECT_EQ(returned.registeredItems(), std::vector<std::string>{item->busName()});
    // Each change adds one entry; a report repeated without a change would make the histories
    // differ.
    EXPECT_TRUE(test::eventually([&] { return shownSeen() == std::vector<bool>{false, true, false, true}; }));
}

} // namespace
} // namespace quavermint::sni
