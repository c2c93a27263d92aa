#pragma once

// What the plug-in editor takes from the desktop around it: clocks, the desktop's opener, file
// choosers, confirmation boxes, popup menus, the native drag of a take file, the picker's input glue
// and its application scanner. standard() is the plug-in's own; tests hand in their own pieces and drive
// the timer themselves.

#include "app/picker/SourcePickerView.h"
#include "app/vst/editor/DawHostHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quavermint {

struct EditorEnvironment {
    // The monotonic 32-bit millisecond counter and the wall clock in milliseconds.
    std::function<std::uint32_t()> milliseconds;
    std::function<std::int64_t()> wallMilliseconds;
    // Starts a desktop program from an argument vector (argv[0] is the program's name, looked up
    // on PATH); false when it could not be started. Used with "xdg-open" for folders and addresses.
    std::function<bool(const std::vector<std::string>& argv)> spawn;
    // Asks for a file to save to (folders = false) or a folder (folders = true); the callback gets
    // the choice, or a default File when the user cancelled. Answers on the message thread.
    using ChooserDone = std::function<void(const juce::File&)>;
    std::function<void(const juce::String& title, const juce::File& start, const juce::String& pattern, bool folders,
                       ChooserDone done)>
        chooseFile;
    // Asks before a destructive step; the callback gets true for the confirming button.
    std::function<void(juce::Component& over, const juce::String& title, const juce::String& message,
                       const juce::String& confirm, std::function<void(bool)> done)>
        confirm;
    // Shows a popup menu at the options' target; `done` later gets the chosen item's id, or 0 when the
    // menu was dismissed. Answers on the message thread.
    using MenuDone = std::function<void(int chosenId)>;
    std::function<void(juce::PopupMenu menu, const juce::PopupMenu::Options& options, MenuDone done)> showMenu;
    // Starts the native drag of `file` from `source`; `finished` later gets whether a target took it.
    // False when the drag could not start (then `finished` is never called).
    using DragFinished = std::function<void(bool dropped)>;
    std::function<bool(juce::Component& source, const juce::File& file, DragFinished finished)> startFileDrag;
    // Fills the picker's input section.
    std::function<void(SourcePickerView&)> attachInputs;
    SourcePickerView::Environment picker;
    // The host the editor words its texts for.
    HostIdentity host;
    // The 33 ms refresh runs on a JUCE timer; tests call timerCallback themselves.
    bool runTimer = true;
    // The support address the footer link writes to.
    std::string supportEmail;

    static EditorEnvironment standard();
};

} // namespace quavermint
