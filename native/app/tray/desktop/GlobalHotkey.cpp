/*
 * Turns a chord into an X key grab and carries its presses back to the owner. A binding drops the
 * old grab, checks the key, makes sure JUCE's loop watches the grabber's connection and only then
 * grabs. A press makes that connection readable, the loop lets the grabber dispatch its events,
 * and the grabber's callback calls the owner's onPressed. The stored modifiers and key are set
 * only after a successful grab and zeroed on release.
 */
#include "app/tray/desktop/GlobalHotkey.h"

#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/desktop/X11KeyGrabber.h"
#include "core/log/Log.h"

#include <juce_events/juce_events.h>

namespace quavermint {

struct GlobalHotkey::Impl {
    explicit Impl(GlobalHotkey& owner) : owner(owner) {
        // The owner's callback is looked up at each press, so it may be set or replaced after
        // construction.
        grabber.onPressed = [this] {
            if (this->owner.onPressed) {
                this->owner.onPressed();
            }
        };
    }

    ~Impl() {
        // The grabber is a member and still exists while this body runs, so its descriptor can be
        // read. Left registered, the loop would call a lambda whose this is gone.
        if (watching) {
            juce::LinuxEventLoop::unregisterFdCallback(grabber.connectionFd());
        }
    }

    // Once, on the first registration: the message loop reads our connection from then on.
    bool watchConnection() {
        if (watching) {
            return true;
        }
        // watching stays false here, so the next setBinding tries again.
        if (!grabber.hasDisplay()) {
            return false;
        }
        juce::LinuxEventLoop::registerFdCallback(grabber.connectionFd(),
                                                 [this](int) { grabber.dispatchPendingEvents(); });
        watching = true;
        return true;
    }

    GlobalHotkey& owner;
    hotkey::X11KeyGrabber grabber; // $DISPLAY, the one JUCE uses
    bool watching = false;
};

GlobalHotkey::GlobalHotkey() : impl_(std::make_unique<Impl>(*this)) {}

GlobalHotkey::~GlobalHotkey() = default;

bool GlobalHotkey::setBinding(unsigned mods, int key) {
    clear();
    // Letters must come in upper case: 'K' (75) passes, 'k' (107) is refused.
    if (!hotkey::isAcceptedKey(key)) {
        return false;
    }
    if (!impl_->watchConnection()) {
        QM_LOG_ERROR("GlobalHotkey: XOpenDisplay failed ({})", "no X display");
        return false;
    }
    switch (impl_->grabber.grab(mods, key)) {
    case hotkey::X11KeyGrabber::Result::grabbed:
        mods_ = mods;
        key_ = key;
        return true;
    case hotkey::X11KeyGrabber::Result::taken:
        QM_LOG_WARN("GlobalHotkey: XGrabKey failed ({}) \u2014 chord may be taken", "BadAccess");
        return false;
    case hotkey::X11KeyGrabber::Result::unsupportedKey:
    case hotkey::X11KeyGrabber::Result::noDisplay:
        return false;
    }
    return false;
}

void GlobalHotkey::clear() {
    impl_->grabber.ungrab();
    mods_ = 0;
    key_ = 0;
}

bool GlobalHotkey::isRegistered() const {
    return impl_->grabber.isGrabbed();
}

juce::String GlobalHotkey::describeBinding() const {
    return isRegistered() ? describeChord(mods_, key_) : juce::String();
}

juce::String GlobalHotkey::describeChord(unsigned mods, int key) {
    return juce::String::fromUTF8(hotkey::describeChord(mods, key).c_str());
}

unsigned GlobalHotkey::defaultModifiers() {
    return hotkey::kDefaultModifiers;
}

} // namespace quavermint
