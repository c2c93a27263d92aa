#pragma once

// The system-wide record chord: registered with the X server on the application's own connection,
// whose events JUCE's message loop reads, so that onPressed runs on the message thread whichever
// application has the focus. The application owns one and re-binds it whenever the user picks a
// new chord (and clears it while the capture button listens).
//
// Message thread only; lives as long as the application object.
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quavermint {

class GlobalHotkey final {
public:
    GlobalHotkey();  // registers nothing
    ~GlobalHotkey(); // releases the chord and stops watching the connection
    GlobalHotkey(const GlobalHotkey&) = delete;
    GlobalHotkey& operator=(const GlobalHotkey&) = delete;

    // Called on the message thread when the chord is pressed.
    std::function<void()> onPressed;

    // Releases any registered chord, then registers (`mods`, `key`): modifier bits (bit 0 shift,
    // 1 control, 2 option, 3 command) and "0"-"9" or "A"-"Z". False, with nothing registered, for
    // any other key (silently), without an X display, or when another client holds the chord.
    bool setBinding(unsigned mods, int key);
    // Releases the chord; the connection stays watched.
    void clear();
    bool isRegistered() const;
    // describeChord of the registered chord, empty when none is.
    juce::String describeBinding() const;

    // "Ctrl", "Alt", "Shift", "Super", in this order, then the key, joined by "+"; empty for key 0.
    static juce::String describeChord(unsigned mods, int key);
    static unsigned defaultModifiers(); // 6: control and option

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned mods_ = 0;
    int key_ = 0;
};

} // namespace quavermint
