/*
 * Opens an asynchronous folder dialog and passes its result to the caller's callback.
 */
#include "app/tray/settingswindow/FolderChooser.h"

#include <memory>

namespace quavermint::tray {

void NativeFolderChooser::chooseFolder(std::function<void(const juce::File&)> done) {
    // The local pointer goes away as soon as this function returns, so the copy captured by the
    // callback keeps the dialog alive. Chooser and callback then hold each other until the
    // callback moves that pointer out, which is why the lambda is mutable.
    auto chooser = std::make_shared<juce::FileChooser>("Select recording folder", juce::File(), juce::String(),
                                                       true, false);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [chooser, done = std::move(done)](const juce::FileChooser& finished) mutable {
                             if (done) {
                                 done(finished.getResult());
                             }
                             // The chooser is still inside its own call: let it go once that returns.
                             juce::MessageManager::callAsync([keep = std::move(chooser)] {});
                         });
}

} // namespace quavermint::tray
