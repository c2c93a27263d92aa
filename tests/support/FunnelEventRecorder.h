#pragma once

// Header-only: tests that include it link quavermint_telemetry.
#include "core/telemetry/Sentry.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::test {

// Records every funnel event (sentry::captureFunnelEvent and its variants) for the object's
// lifetime by installing itself as the process's funnel forwarder; one recorder at a time. Events
// may come from any thread.
class FunnelEventRecorder final {
public:
    struct Event {
        std::string name;
        std::vector<std::pair<std::string, std::string>> tags;

        // The value of `key`, empty when the event has no such tag.
        std::string tag(const std::string& key) const
        {
            for (const auto& [k, v] : tags) {
                if (k == key) {
                    return v;
                }
            }
            return {};
        }
    };

    FunnelEventRecorder()
    {
        std::lock_guard lock(mutex());
        active() = this;
        sentry::setFunnelForwarder(&forward);
    }
    ~FunnelEventRecorder()
    {
        sentry::setFunnelForwarder(nullptr);
        std::lock_guard lock(mutex());
        active() = nullptr;
    }
    FunnelEventRecorder(const FunnelEventRecorder&) = delete;
    FunnelEventRecorder& operator=(const FunnelEventRecorder&) = delete;

    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex());
        return events_;
    }

    // Events named `name`, in arrival order.
    std::vector<Event> named(const std::string& name) const
    {
        std::vector<Event> found;
        for (const Event& event : events()) {
            if (event.name == name) {
                found.push_back(event);
            }
        }
        return found;
    }

private:
    static void forward(const std::string& name, const std::vector<std::pair<std::string, std::string>>& tags)
    {
        std::lock_guard lock(mutex());
        if (active() != nullptr) {
            active()->events_.push_back({name, tags});
        }
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static FunnelEventRecorder*& active()
    {
        static FunnelEventRecorder* recorder = nullptr;
        return recorder;
    }

    std::vector<Event> events_; // guarded by mutex()
};

} // namespace quavermint::test
