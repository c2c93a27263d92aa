#pragma once

// The folder chooser behind the settings' "Change..." button: JUCE's native chooser in the
// application (zenity or kdialog on Linux), a scripted one in tests.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint::tray {

class IFolderChooser {
public:
    virtual ~IFolderChooser() = default;
    // Message thread. Opens the chooser and returns; `done` runs later on the message thread with
    // the chosen folder, or an empty File when the user cancelled.
    virtual void chooseFolder(std::function<void(const juce::File&)> done) = 0;
};

// "Select recording folder", asynchronous, folders only. The chooser keeps itself alive until
// its callback has run.
class NativeFolderChooser final : public IFolderChooser {
public:
    void chooseFolder(std::function<void(const juce::File&)> done) override;
};

} // namespace quavermint::tray
