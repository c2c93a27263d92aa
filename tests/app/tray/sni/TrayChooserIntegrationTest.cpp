// The choice of tray against a watcher of the test's own on a private session bus: the
// StatusNotifierItem while a watcher runs, the XEmbed tray when it goes (if the display has one),
// the item again when it comes back; the host's Activate and ContextMenu points reach the
// application on the message thread; the item's pixmaps and status follow capture and attention.
#include "app/tray/sni/TrayChooser.h"

#include "SniBusFixtures.h"
#include "support/Eventually.h"
#include "support/MessageLoop.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <memory>
#include <vector>

namespace quavermint {
namespace {

// All four combinations are tried: a running watcher wins even where an XEmbed tray exists, and
// none is left only when both are missing.
TEST(ChooseTray, PrefersTheStatusNotifierItemThenTheXEmbedTray)
{
    struct Case {
        bool watcher;
        bool xembed;
        TrayKind expected;
    };
    const Case cases[] = {
        {true, true, TrayKind::statusNotifierItem},
        {true, false, TrayKind::statusNotifierItem},
        {false, true, TrayKind::xembed},
        {false, false, TrayKind::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseTray(c.watcher, c.xembed), c.expected) << c.watcher << c.xembed;
    }
}

// Keeps what the chooser asked of the application, in order. There is no lock, because the calls
// arrive on the message thread, and that is the thread the tests run on.
class RecordingActions final : public TrayChooser::Actions {
public:
    void openPanelUnder(juce::Point<int> pointer) override { panels.push_back(pointer); }
    void openMenuAt(juce::Point<int> pointer) override { menus.push_back(pointer); }
    void useTray(TrayKind kind) override { trays.push_back(kind); }

    std::vector<juce::Point<int>> panels;
    std::vector<juce::Point<int>> menus;
    std::vector<TrayKind> trays;
};

// A private bus with a host connection, as for the item alone, plus a JUCE message loop, since the
// chooser passes its decisions and the host's points on through messages.
class TrayChooserOnBus : public testing::Test {
protected:
    // The variable needs the address of a running bus, and it must be in place before the host
    // connection, the watcher or the chooser connects.
    void SetUp() override
    {
        ASSERT_NO_THROW(sessionBus = std::make_unique<test::PrivateSessionBus>());
        busEnv = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str());
        host = std::make_unique<sni::HostConnection>();
    }

    std::unique_ptr<test::PrivateSessionBus> sessionBus;
    std::unique_ptr<test::ScopedEnv> busEnv;
    std::unique_ptr<sni::HostConnection> host;
    // As a member it is built before SetUp runs and outlives the chooser, which is local to each
    // test.
    juce::ScopedJuceInitialiser_GUI juce;
    RecordingActions actions;
    // Stands for the display having an XEmbed tray. It is atomic so that the chooser's probe may
    // read it from any thread while a test changes it.
    std::atomic<bool> xembedTray{true};
};

TEST_F(TrayChooserOnBus, FollowsTheWatcherWithoutARestart)
{
    // Held by pointer so that the test can stop the watcher and start another while the same
    // chooser lives on.
    auto watcher = std::make_unique<sni::WatcherFixture>();
    TrayChooser chooser(actions, [this] { return xembedTray.load(); });
    // The choice changes only as messages run, so this wait has to run the loop; the registration
    // below reaches the watcher without it.
    ASSERT_TRUE(test::runMessagesUntil([&] { return chooser.current() == TrayKind::statusNotifierItem; }));
    ASSERT_TRUE(test::eventually([&] { return watcher->registeredItems().size() == 1; }));

    watcher.reset();
    ASSERT_TRUE(test::runMessagesUntil([&] { return chooser.current() == TrayKind::xembed; }));
    watcher = std::make_unique<sni::WatcherFixture>();
    ASSERT_TRUE(test::runMessagesUntil([&] { return chooser.current() == TrayKind::statusNotifierItem; }));
    EXPECT_TRUE(test::eventually([&] { return watcher->registeredItems().size() == 1; }));

    // Cleared before the watcher goes. The other way round, the chooser could still find the
    // XEmbed tray and choose it.
    xembedTray = false;
    watcher.reset();
    ASSERT_TRUE(test::runMessagesUntil([&] { return chooser.current() == TrayKind::none; }));
    // The history shows each switch once and nothing in between, such as a short none while one
    // tray replaces the other.
    EXPECT_EQ(actions.trays, (std::vector<TrayKind>{TrayKind::statusNotifierItem, TrayKind::xembed,
                                                    TrayKind::statusNotifierItem, TrayKind::none}));
}

TEST_F(TrayChooserOnBus, HandsTheHostsPointsToTheApplication)
{
    sni::WatcherFixture watcher;
    TrayChooser chooser(actions, [] { return false; });
    ASSERT_TRUE(test::runMessagesUntil([&] { return chooser.current() == TrayKind::statusNotifierItem; }));
    ASSERT_TRUE(test::eventually([&] { return watcher.registeredItems().size() == 1; }));
    const auto item = watcher.registeredItems().front();
    // This thread is also the message thread and runs no messages during the call, so the item
    // must answer the host without waiting for the application.
    ASSERT_TRUE(host->call(item, "Activate", 1275, 10));
    ASSERT_TRUE(host->call(item, "ContextMenu", 1270, 12));
    // Only now can the points arrive, and both vectors are awaited because the two calls are
    // delivered separately.
    ASSERT_TRUE(test::runMessagesUntil([&] { return !actions.panels.empty() && !actions.menus.empty(); }));
    EXPECT_EQ(actions.panels, std::vector<juce::Point<int>>{juce::Point<int>(1275, 10)});
    EXPECT_EQ(actions.menus, std::vector<juce::Point<int>>{juce::Point<int>(1270, 12)});
}

TEST_F(TrayChooserOnBus, PixmapsAndStatusFollowCaptureAndAttention)
{
    sni::WatcherFixture watcher;
    TrayChooser chooser(actions, [] { return false; });
    ASSERT_TRUE(test::eventually([&] { return watcher.registeredItems().size() == 1; }));
    const auto item = watcher.registeredItems().front();
    // The expected bytes are made with the same drawing functions, so the test checks which face
    // is served and not how it looks.
    const auto idle = sni::panelPixmapsOf(trayicon::makeNormalImage(trayicon::GlyphTone::light));
    EXPECT_TRUE(test::eventually([&] { return host->pixmaps(item, "IconPixmap").front().argb == idle.front().argb; }));

    chooser.setCapturing(true);
    // The test sets no recording appearance, so the chooser has to start out with style 0 and this
    // colour.
    const auto capturing = sni::panelPixmapsOf(trayicon::makeCapturingImage(0, juce::Colour(0xffe0655c)));
    EXPECT_TRUE(
        test::runMessagesUntil([&] { return host->pixmaps(item, "IconPixmap").front().argb == capturing.front().argb; }));
    // Capturing changes the picture alone; only attention moves the status.
    EXPECT_EQ(host->text(item, "Status"), "Active");
    chooser.setCapturing(false);

    chooser.setAttention(true);
    ASSERT_TRUE(test::runMessagesUntil([&] { return host->text(item, "Status") == "NeedsAttention"; }));
    const auto attention = sni::panelPixmapsOf(trayicon::makeAttentionImage());
    // Read once, without waiting: the attention pixmaps must be in place before the status sends
    // the host to look for them.
    EXPECT_EQ(host->pixmaps(item, "AttentionIconPixmap").front().argb, attention.front().argb);
    chooser.setAttention(false);
    EXPECT_TRUE(test::runMessagesUntil([&] { return host->text(item, "Status") == "Active"; }));
}

// A host hears of each change of the icon once, with the item's own signal and the
// PropertiesChanged its introspection promises: faces shown and taken back within one turn of the
// message loop (as when a recording starts) tell it nothing, nor does the same face shown again.
TEST_F(TrayChooserOnBus, TellsTheHostOfEachChangeOnce)
{
    sni::WatcherFixture watcher;
    // Listens before the chooser exists, so signals sent while the item starts up would be in the
    // list as well.
    sni::ItemSignalRecorder recorder;
    TrayChooser chooser(actions, [] { return false; });
    ASSERT_TRUE(test::runMessagesUntil([&] { return chooser.current() == TrayKind::statusNotifierItem; }));

    // The calls end where they began, with neither capture nor attention, and the appearance set
    // is the default one. No messages run between them, so the chooser sees only the final state,
    // which the host already has.
    chooser.setCapturing(true);
    chooser.setRecordingAppearance(0, juce::Colour(TrayIconFaces::kDefaultIndicatorColour));
    chooser.setAttention(true);
    chooser.setCapturing(false);
    chooser.setAttention(false);
    chooser.setCapturing(true);
    chooser.setCapturing(false);
    test::runPostedMessages();

    // Runs the posted update, then waits until at least as many signals have come as the list
    // holds. It does not compare them; the test does that at the end.
    const auto heardAll = [&](const std::vector<std::string>& wanted) {
        test::runPostedMessages();
        return test::eventually([&] { return recorder.signals().size() >= wanted.size(); });
    };
    // The first attention brings a new picture and a new status: one signal for each, and a single
    // PropertiesChanged that names both.
    std::vector<std::string> expected = {"NewAttentionIcon", "NewStatus NeedsAttention",
                                         "PropertiesChanged AttentionIconPixmap,Status"};
    chooser.setAttention(true);
    ASSERT_TRUE(heardAll(expected));
    // Going back changes only the status, because the normal icon has stayed the same throughout.
    expected.insert(expected.end(), {"NewStatus Active", "PropertiesChanged Status"});
    chooser.setAttention(false);
    ASSERT_TRUE(heardAll(expected));
    // The attention picture was already served the first time, so NewAttentionIcon must not come
    // again.
    expected.insert(expected.end(), {"NewStatus NeedsAttention", "PropertiesChanged Status"});
    chooser.setAttention(true);
    ASSERT_TRUE(heardAll(expected));
    // Seven signals in all, 3 + 2 + 2. An extra one from an earlier step would shift those after
    // it and show here.
    EXPECT_EQ(recorder.signals(), expected) << "the flips of one turn, or a face shown again, reached the host";
}

} // namespace
} // namespace quavermint
