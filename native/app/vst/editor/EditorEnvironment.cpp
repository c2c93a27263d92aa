/*
 * Builds the set of desktop services that the editor runs on, each wrapped in a std::function so
 * that it can be replaced. The local functions adapt JUCE's dialogs and drags and the program
 * launcher to the signatures in EditorEnvironment, and standard() puts them together. The dialogs
 * return at once and answer later through their callbacks, so whatever a callback captures has to
 * live until then.
 */
#include "app/vst/editor/EditorEnvironment.h"

#include "app/picker/LinuxInputs.h"
#include "core/log/Log.h"
#include "platform/os/DetachedProgram.h"

#include <memory>

#ifndef QUAVERMINT_SUPPORT_EMAIL
// A definition given by the build takes precedence over this default.
#define QUAVERMINT_SUPPORT_EMAIL "support@quavermint.com"
#endif

namespace quavermint {

namespace {

// Looks up the first element and hands over only the rest as arguments: {"xdg-open", folder}
// starts the found xdg-open with {folder}. An empty vector is turned away first because front()
// needs an element.
bool spawnFromPath(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return false;
    }
    const auto program = os::findProgram(argv.front());
    if (!program) {
        QM_LOG_WARN("PluginEditor: {} is not installed", argv.front());
        return false;
    }
    return os::startDetached(*program, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

void chooseWithDialog(const juce::String& title, const juce::File& start, const juce::String& pattern, bool folders,
                      EditorEnvironment::ChooserDone done) {
    // The chooser is owned by its pending callback and goes with it.
    auto chooser = std::make_shared<juce::FileChooser>(title, start, pattern, true);
    // Choosing a folder opens an existing one, while choosing a file is a save and asks before
    // overwriting.
    const int flags = folders ? juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories
                              : juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                    juce::FileBrowserComponent::warnAboutOverwriting;
    // Capturing the shared pointer keeps the chooser alive after this function returns; a
    // FileChooser destroyed earlier would take its dialog with it.
    chooser->launchAsync(flags, [chooser, done = std::move(done)](const juce::FileChooser& finished) {
        done(finished.getResult());
    });
}

void confirmWithBox(juce::Component& over, const juce::String& title, const juce::String& message,
                    const juce::String& confirm, std::function<void(bool)> done) {
    // The confirming button has to be added before "Cancel", because only the answer 1 is passed
    // on as true. Cancel answers 0, which becomes false.
    auto options = juce::MessageBoxOptions()
                       .withIconType(juce::MessageBoxIconType::WarningIcon)
                       .withTitle(title)
                       .withMessage(message)
                       .withButton(confirm)
                       .withButton("Cancel")
                       .withAssociatedComponent(&over);
    // With two buttons the first one answers 1.
    juce::AlertWindow::showAsync(options, [done = std::move(done)](int result) { done(result == 1); });
}

// The false passed after the file list means that the target may not move the file, only copy it.
// The result tells whether the drag started.
bool dragWithJuce(juce::Component& source, const juce::File& file, EditorEnvironment::DragFinished finished) {
    // JUCE's own drag reports no drop result on Linux: a started drag counts as delivered.
    return juce::DragAndDropContainer::performExternalDragDropOfFiles(
        juce::StringArray(file.getFullPathName()), false, &source,
        [finished = std::move(finished)] { finished(true); });
}

} // namespace

EditorEnvironment EditorEnvironment::standard() {
    EditorEnvironment env;
    // This counter is 32 bits wide and wraps after about 49.7 days, so elapsed times need unsigned
    // subtraction; the wall clock below can jump when the system time is set.
    env.milliseconds = [] { return juce::Time::getMillisecondCounter(); };
    env.wallMilliseconds = [] { return juce::Time::currentTimeMillis(); };
    env.spawn = spawnFromPath;
    env.chooseFile = chooseWithDialog;
    env.confirm = confirmWithBox;
    env.showMenu = [](juce::PopupMenu menu, const juce::PopupMenu::Options& options, MenuDone done) {
        menu.showMenuAsync(options, std::move(done));
    };
    env.startFileDrag = dragWithJuce;
    env.attachInputs = [](SourcePickerView& picker) { attachLinuxInputs(picker); };
    // The host is looked up once for each environment built, and the editor then works from this
    // stored value.
    env.host = runningHostIdentity();
    env.supportEmail = QUAVERMINT_SUPPORT_EMAIL;
    return env;
}

} // namespace quavermint
