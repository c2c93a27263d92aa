// The item's pixmaps as a tray host draws them: read over the bus from a StatusNotifierItem served
// by the tray chooser, decoded from ARGB32 in network byte order and drawn at their own size on a
// dark and a light panel, for the idle, capturing and attention faces. Each must stand out from
// both panels. The picture goes to QM_SNAPSHOT_DIR (sni-pixmaps-on-panels.png) when it is set.
#include "app/tray/sni/TrayChooser.h"

#include "SniBusFixtures.h"
#include "support/Eventually.h"
#include "support/MessageLoop.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace quavermint {
namespace {

constexpr int kCell = 48;       // room for the largest pixmap and a margin, per size
constexpr int kMagnify = 4;     // the saved picture, so single pixels can be seen
constexpr float kVisibleStep = 0.25f; // brightness step from the panel that a pixel must make to be seen
constexpr float kVisibleShare = 0.10f; // of the icon's square: the glyph's thin bars and ring cover about a fifth

struct Panel {
    const char* name;
    juce::Colour colour;
};
const Panel kPanels[] = {{"dark", juce::Colour(0xff232629)}, {"light", juce::Colour(0xffeff0f1)}};

struct Face {
    const char* name;
    const char* property;
    std::vector<sni::Pixmap> pixmaps;
};

juce::Image decoded(const sni::Pixmap& pixmap)
{
    juce::Image image(juce::Image::ARGB, pixmap.width, pixmap.height, true);
    for (int y = 0; y < pixmap.height; ++y) {
        for (int x = 0; x < pixmap.width; ++x) {
            const auto* p = pixmap.argb.data() + (static_cast<std::size_t>(y) * pixmap.width + x) * 4;
            image.setPixelAt(x, y, juce::Colour(p[1], p[2], p[3], p[0]));
        }
    }
    return image;
}

// The share of the icon's square that a person sees against the panel: pixels whose brightness,
// drawn over the panel, differs from it by a clear step.
float visibleShare(const juce::Image& icon, juce::Colour panel)
{
    int visible = 0;
    for (int y = 0; y < icon.getHeight(); ++y) {
        for (int x = 0; x < icon.getWidth(); ++x) {
            const auto shown = panel.overlaidWith(icon.getPixelAt(x, y));
            visible += std::abs(shown.getPerceivedBrightness() - panel.getPerceivedBrightness()) >= kVisibleStep ? 1 : 0;
        }
    }
    return float(visible) / float(icon.getWidth() * icon.getHeight());
}

class SniPixmapPicture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(sessionBus = std::make_unique<test::PrivateSessionBus>());
        busEnv = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str());
        host = std::make_unique<sni::HostConnection>();
    }

    class NoActions final : public TrayChooser::Actions {
        void openPanelUnder(juce::Point<int>) override {}
        void openMenuAt(juce::Point<int>) override {}
        void useTray(TrayKind) override {}
    };

    std::unique_ptr<test::PrivateSessionBus> sessionBus;
    std::unique_ptr<test::ScopedEnv> busEnv;
    std::unique_ptr<sni::HostConnection> host;
    juce::ScopedJuceInitialiser_GUI juce;
    NoActions actions;
};

TEST_F(SniPixmapPicture, EveryFaceAtEverySizeStandsOutOnDarkAndLightPanels)
{
    sni::WatcherFixture watcher;
    TrayChooser chooser(actions, [] { return false; });
    ASSERT_TRUE(test::eventually([&] { return watcher.registeredItems().size() == 1; }));
    const auto item = watcher.registeredItems().front();
    const auto read = [&](const char* property, const std::vector<sni::Pixmap>& before) {
        std::vector<sni::Pixmap> pixmaps;
        test::runMessagesUntil([&] {
            pixmaps = host->pixmaps(item, property);
            return !pixmaps.empty() && (before.empty() || pixmaps.front().argb != before.front().argb);
        });
        return pixmaps;
    };

    std::vector<Face> faces;
    faces.push_back({"idle", "IconPixmap", read("IconPixmap", {})});
    chooser.setCapturing(true);
    faces.push_back({"capturing", "IconPixmap", read("IconPixmap", faces[0].pixmaps)});
    chooser.setCapturing(false);
    chooser.setAttention(true);
    faces.push_back({"attention", "AttentionIconPixmap", read("AttentionIconPixmap", {})});

    const int sizes = static_cast<int>(std::size(sni::kOfferedSizes));
    juce::Image picture(juce::Image::RGB, kCell * sizes * 2, kCell * static_cast<int>(faces.size()), true);
    juce::Graphics g(picture);
    for (std::size_t row = 0; row < faces.size(); ++row) {
        const auto& face = faces[row];
        ASSERT_EQ(face.pixmaps.size(), std::size(sni::kOfferedSizes)) << face.name;
        for (int panel = 0; panel < 2; ++panel) {
            const auto strip = juce::Rectangle<int>(panel * kCell * sizes, int(row) * kCell, kCell * sizes, kCell);
            g.setColour(kPanels[panel].colour);
            g.fillRect(strip);
            for (int column = 0; column < sizes; ++column) {
                const auto& pixmap = face.pixmaps[std::size_t(column)];
                const int side = sni::kOfferedSizes[column];
                ASSERT_EQ(pixmap.width, side) << face.name;
                ASSERT_EQ(pixmap.height, side) << face.name;
                ASSERT_EQ(pixmap.argb.size(), std::size_t(side) * side * 4) << face.name;
                const auto icon = decoded(pixmap);
                g.drawImageAt(icon, strip.getX() + column * kCell + (kCell - side) / 2,
                              strip.getY() + (kCell - side) / 2);
                EXPECT_GE(visibleShare(icon, kPanels[panel].colour), kVisibleShare)
                    << face.name << " at " << side << " px on the " << kPanels[panel].name << " panel";
            }
        }
    }

    const auto magnified = picture.rescaled(picture.getWidth() * kMagnify, picture.getHeight() * kMagnify,
                                            juce::Graphics::lowResamplingQuality);
    test::TempDir scratch("qm-sni-picture");
    const char* dir = std::getenv("QM_SNAPSHOT_DIR");
    const auto file = juce::File(dir != nullptr ? dir : scratch.path().string()).getChildFile("sni-pixmaps-on-panels.png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(magnified, out));
}

} // namespace
} // namespace quavermint
