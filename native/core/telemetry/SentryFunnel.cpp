/*
 * Sends the capture variants through one helper, which logs the event and calls the installed
 * forwarder on the caller's thread. With no forwarder set, the event ends in the log.
 */
#include "core/telemetry/Sentry.h"

#include "core/log/Log.h"
#include "core/telemetry/FunnelThrottle.h"
#include "core/telemetry/SentryAttachments.h"

#include <atomic>

namespace quavermint::sentry {

namespace {

// Written during start-up (telemetry's default start), read by every funnel event.
std::atomic<FunnelForwarder> g_funnelForwarder{nullptr};

void forward(const std::string& name, const Tags& tags) {
    QM_LOG_INFO("Sentry funnel event: {}", name);
    // One load serves both the null check and the call, so a concurrent
    // `setFunnelForwarder(nullptr)` cannot leave a null pointer to call.
    if (const FunnelForwarder forwarder = g_funnelForwarder.load()) {
        forwarder(name, tags);
    }
}

} // namespace

void setFunnelForwarder(FunnelForwarder forwarder) {
    g_funnelForwarder.store(forwarder);
}

void captureFunnelEvent(const std::string& name) {
    forward(name, {});
}

void captureFunnelEvent(const std::string& name, const Tags& tags) {
    forward(name, tags);
}

void captureFunnelEventWithLogs(const std::string& name, const Tags& tags) {
    const detail::ScopedErrorOnlyAttachments attached;
    forward(name, tags);
}

void captureFunnelEventThrottled(const std::string& name, const Tags& tags, const std::string& key,
                                 int intervalSeconds) {
    static FunnelThrottle lastSent;
    const auto now = FunnelThrottle::Clock::now();
    // A held-back event is not logged either, as the return comes before `forward`.
    if (!lastSent.pass(name + "|" + key, intervalSeconds, now)) {
        return;
    }
    forward(name, tags);
}

} // namespace quavermint::sentry
