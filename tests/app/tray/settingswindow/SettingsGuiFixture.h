#pragma once

// Shared by the settings window's tests: no display, a fresh HOME, the application's look, a
// simulated sound server, capture-path files in a temporary folder, a scripted folder chooser,
// and helpers to find a child by name and to write a snapshot to PNG.

#include "app/picker/PickerGuiHarness.h"
#include "app/tray/settingswindow/SettingsSection.h"
#include "support/SimWorldBuilder.h"
#include "support/TempDir.h"
#include "support/layout/FaceLayoutCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quavermint::test {

// Answers the "Change..." button with whatever the test sets.
class ScriptedFolderChooser final : public tray::IFolderChooser {
public:
    std::function<void(const juce::File&)> pending;
    int opened = 0;
    void chooseFolder(std::function<void(const juce::File&)> done) override {
        ++opened;
        pending = std::move(done);
    }
};

template <typename T = juce::Component>
T* findChild(juce::Component& parent, const juce::String& name) {
    for (auto* child : parent.getChildren()) {
        if (child->getName() == name) {
            return dynamic_cast<T*>(child);
        }
    }
    return nullptr;
}

inline void writePng(const juce::Image& image, const std::string& name) {
    const juce::File folder(QUAVERMINT_SNAPSHOT_DIR);
    folder.createDirectory();
    const juce::File file = folder.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

class SettingsGuiFixture : public testing::Test {
protected:
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    ScopedHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    QuavermintLookAndFeel look;
    TempDir files{"qm-settings"};
    std::shared_ptr<ScriptedFolderChooser> chooser = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<hal::sim::SimWorld> world;
    std::unique_ptr<SettingsSection> section;
    bool showing = true;

    SettingsGuiFixture() { juce::LookAndFeel::setDefaultLookAndFeel(&look); }
    ~SettingsGuiFixture() override {
        section.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    std::filesystem::path preferencesFile() const { return files / "device-paths.tsv"; }
    std::filesystem::path verdictsFile() const { return files / "tap-verdicts.tsv"; }

    // The section on a default output of `channels` channels named "Studio".
    void makeSection(std::uint32_t channels = 2) {
        world = SimWorldBuilder().output("Studio", "sim.studio", channels).build();
        SettingsSectionServices services;
        services.soundServer = world.get();
        services.folderChooser = chooser;
        services.capturePathFile = preferencesFile();
        services.tapVerdictsFile = verdictsFile();
        services.isShowing = [this] { return showing; };
        section = std::make_unique<SettingsSection>(std::move(services));
        section->onPreferredHeightChanged = [this](int height) { section->setSize(SettingsSection::kWidth, height); };
    }

    template <typename T = juce::Component>
    T& child(const juce::String& name) {
        T* found = findChild<T>(*section, name);
        EXPECT_NE(found, nullptr) << name;
        if (found == nullptr) {
            throw std::runtime_error("no child " + name.toStdString());
        }
        return *found;
    }
};

} // namespace quavermint::test
