#pragma once

// What the icon's X window needs so that trays built on GtkSocket (trayer, and the XEmbed trays of
// older desktops) show it at its size, on top of what JUCE's tray component does:
// - the smallest size in WM_NORMAL_HINTS: such a tray sizes the icon from it and reads it again on
//   every change, and JUCE rewrites the hints (position and size only) whenever the window moves,
//   after which the tray shrinks the icon to one pixel wide;
// - "_XEMBED_INFO" announced again once the tray took the window in: the window is already mapped
//   when the tray reparents it, the tray sees it unmapped on the way and keeps it hidden at 1x1
//   until the window says again that it wants to be mapped.
// - for an opaque window (a tray that does not compose its icons), the tray's own background under
//   it: the window takes its parent's background (ParentRelative), and what that paints is read
//   back and handed to the icon, which draws it under its glyph. An opaque window that painted
//   nothing there would show black on any tray.
// Call afterMove() from the component's moved() and resized(). Uses JUCE's own X connection so that
// these writes follow JUCE's. Message thread only.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace quavermint {

class XEmbedIconWindow final : private juce::Timer {
public:
    // Called with what the tray shows where the window stands (physical pixels), each time the
    // window comes to a new parent, place or size inside the tray.
    using BackdropSink = std::function<void(const juce::Image& backdrop)>;

    // Without a sink the window's background is left alone (a composing tray shows its own).
    XEmbedIconWindow(unsigned long window, int minimumSide, BackdropSink onBackdrop = {});
    ~XEmbedIconWindow() override;

    // Puts back what the tray needs now, and looks again for a while: JUCE can rewrite the hints
    // once more after the move that called here (a busy machine showed the icon kept one pixel wide
    // with the hints JUCE wrote last).
    void afterMove();

private:
    static constexpr int kRecheckIntervalMs = 200;
    static constexpr int kRechecks = 150; // thirty seconds after the last move

    void timerCallback() override;
    void restore();
    void restoreMinimumSize();
    void announceMappedIfReparented();
    juce::Image readBackdropIfMoved();
    juce::Image readBackdropIfMovedUntrapped();
    void wakeJuceIfEventsWait();

    unsigned long window;
    int minimumSide;
    BackdropSink onBackdrop;
    juce::Rectangle<int> backdropPlace; // inside the parent, where the backdrop was last read
    unsigned long backdropParent = 0;
    unsigned long lastParent = 0;
    unsigned long wakeAtom = 0;
    int rechecksLeft = 0;
};

} // namespace quavermint
