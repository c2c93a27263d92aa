/*
 * Posts desktop notices and turns clicks on them back into calls of an installed handler. The free
 * functions forward to one notifier per process, which builds the notice, hands it to its
 * NotificationClient and logs the outcome once it arrives. A click travels the other way: the
 * client's callback gives deliver() the action key, actionForKey() maps it, and the handler is
 * called with the result. Plain notices share none of this and go straight to
 * postUserNotification().
 */
#include "app/tray/desktop/TrayNotifier.h"

#include "core/log/Log.h"
#include "platform/os/UserNotification.h"

#include <algorithm>

namespace quavermint::traynotifier {

namespace {

DesktopNotification sourceUnavailableNotice(const std::string& title, const std::string& body, bool withActions) {
    DesktopNotification notice;
    notice.title = title;
    notice.body = body;
    // The default action makes a click on the notice itself come back; servers show no button for it.
    notice.actions.emplace_back(kDefaultAction, "Open Quavermint");
    if (withActions) {
        notice.actions.emplace_back(kUseSystemAudioAction, "Use system audio");
        // Same label as the default action but another key, so the button comes back as OpenPanel
        // and a click on the notice as None.
        notice.actions.emplace_back(kOpenPanelAction, "Open Quavermint");
    }
    return notice;
}

void logOutcome(const NotificationClient::PostResult& result, bool withActions) {
    switch (result.outcome) {
    case NotificationClient::Outcome::shown:
        QM_LOG_INFO("TrayNotifier: '{}' accepted (withActions={})", kSourceUnavailableRequest, withActions);
        break;
    case NotificationClient::Outcome::noBus:
        QM_LOG_WARN("TrayNotifier: no notification centre available; skipping");
        break;
    case NotificationClient::Outcome::noServer:
        // Nobody on the bus shows notices: to this program that is a refusal.
        QM_LOG_INFO("TrayNotifier: notifications not authorised (with error)");
        break;
    case NotificationClient::Outcome::failed:
        QM_LOG_WARN("TrayNotifier: could not post '{}'", kSourceUnavailableRequest);
        QM_LOG_DEBUG("TrayNotifier: {}", result.error);
        break;
    }
}

SourceUnavailableNotifier& processNotifier() {
    // Built by the first call, which the language makes safe from several threads at once, and
    // destroyed at process exit, where its destructor ends the client's thread.
    static SourceUnavailableNotifier notifier;
    return notifier;
}

} // namespace

std::optional<Action> actionForKey(const std::string& actionKey) {
    if (actionKey == kUseSystemAudioAction) {
        return Action::UseSystemAudio;
    }
    if (actionKey == kOpenPanelAction) {
        return Action::OpenPanel;
    }
    if (actionKey == kDefaultAction) {
        // None is still a value: deliver() passes it to the handler. Only the empty result below,
        // for an unknown key, is dropped there.
        return Action::None;
    }
    return std::nullopt;
}

SourceUnavailableNotifier::SourceUnavailableNotifier()
    : client_(std::make_unique<NotificationClient>(
          [this](const std::string&, const std::string& actionKey) { deliver(actionKey); })) {}

SourceUnavailableNotifier::~SourceUnavailableNotifier() {
    client_.reset(); // joins the thread before the handler goes
}

void SourceUnavailableNotifier::setActionHandler(std::function<void(Action)> handler) {
    // deliver() copies the handler on the client's thread, so the swap needs the lock. A delivery
    // that took its copy earlier may still call the old handler after this returns.
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

void SourceUnavailableNotifier::post(const std::string& title, const std::string& body, bool withActions) {
    // The fixed request name is what lets a new notice replace the one on screen. The callback
    // runs after this function may have returned, so it holds withActions by value.
    client_->post(kSourceUnavailableRequest, sourceUnavailableNotice(title, body, withActions),
                  [withActions](const NotificationClient::PostResult& result) { logOutcome(result, withActions); });
}

void SourceUnavailableNotifier::deliver(const std::string& actionKey) {
    const std::optional<Action> action = actionForKey(actionKey);
    if (!action) {
        return;
    }
    std::function<void(Action)> handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = handler_;
    }
    if (handler) {
        handler(*action); // outside the lock: the handler may replace itself
    }
}

void setActionHandler(std::function<void(Action)> handler) {
    processNotifier().setActionHandler(std::move(handler));
}

void postSourceUnavailable(const std::string& title, const std::string& body, bool withActions) {
    processNotifier().post(title, body, withActions);
}

} // namespace quavermint::traynotifier

namespace quavermint {

void postSystemNotification(const std::string& title, const std::string& text) {
    auto singleQuoted = [](std::string s) {
        // Works on the lambda's own copy, leaving the caller's strings alone: Playing "Intro"
        // becomes Playing 'Intro'.
        std::replace(s.begin(), s.end(), '"', '\'');
        return s;
    };
    postUserNotification(singleQuoted(title), singleQuoted(text));
}

} // namespace quavermint
