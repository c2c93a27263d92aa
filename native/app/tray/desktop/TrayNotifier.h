#pragma once

// The menu-bar application's notices to the user while its panel is closed.
//
// The source-unavailable notice can carry two buttons, "Use system audio" and "Open Quavermint";
// a click on one of them, or on the notice itself, comes back as an Action to the handler the
// application installed. It goes through the desktop's notification server on the session bus; a
// new source-unavailable notice replaces the one still shown.
//
// Plain notices (postSystemNotification) carry no buttons and report nothing back.
#include "platform/os/NotificationClient.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quavermint::traynotifier {

// What a click on the source-unavailable notice asks for.
enum class Action {
    None = 0,           // the notice itself was clicked
    UseSystemAudio = 1, // "Use system audio"
    OpenPanel = 2,      // "Open Quavermint"
};

inline constexpr const char* kSourceUnavailableRequest = "qm.source.unavailable";
inline constexpr const char* kUseSystemAudioAction = "QM_USE_SYSTEM_AUDIO";
inline constexpr const char* kOpenPanelAction = "QM_OPEN_PANEL";
inline constexpr const char* kDefaultAction = "default"; // the freedesktop key of a click on the notice

// The source-unavailable notice and its clicks. One per process in the application (the free
// functions below use it); tests make their own. Any thread.
class SourceUnavailableNotifier final {
public:
    SourceUnavailableNotifier();
    ~SourceUnavailableNotifier();
    SourceUnavailableNotifier(const SourceUnavailableNotifier&) = delete;
    SourceUnavailableNotifier& operator=(const SourceUnavailableNotifier&) = delete;

    // Replaces the handler (an empty function removes it). The handler runs on the notifier's own
    // thread, not on the message thread.
    void setActionHandler(std::function<void(Action)> handler);
    // Returns at once; the outcome is logged when the server has answered.
    void post(const std::string& title, const std::string& body, bool withActions);

private:
    void deliver(const std::string& actionKey);

    std::mutex handlerMutex_; // guards handler_
    std::function<void(Action)> handler_;
    std::unique_ptr<NotificationClient> client_; // last: its thread calls deliver()
};

// The process's notifier (created on first use).
void setActionHandler(std::function<void(Action)> handler);
void postSourceUnavailable(const std::string& title, const std::string& body, bool withActions);

// Maps a freedesktop action key to the Action it stands for; empty for keys that are not ours.
std::optional<Action> actionForKey(const std::string& actionKey);

} // namespace quavermint::traynotifier

namespace quavermint {

// A plain notice: title and text, no buttons. Returns at once. Double quotes are shown as single
// quotes, as the application has always shown them.
void postSystemNotification(const std::string& title, const std::string& text);

} // namespace quavermint
