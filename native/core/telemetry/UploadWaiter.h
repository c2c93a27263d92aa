#pragma once

// The waits of the telemetry uploader, behind a seam so tests decide when time passes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quavermint::telemetry {

class UploadWaiter {
public:
    virtual ~UploadWaiter() = default;

    // Uploader thread, with `lock` holding the telemetry mutex. Returns once `wake` holds (it is checked
    // first and after every notification of `cv`, under the lock) or `duration` has passed; the result
    // is `wake`'s last answer. Spurious wake-ups are waited out.
    virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::chrono::milliseconds duration, const std::function<bool()>& wake) = 0;
};

// Real time: the steady clock.
class SteadyUploadWaiter final : public UploadWaiter {
public:
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds duration,
                 const std::function<bool()>& wake) override {
        return cv.wait_for(lock, duration, wake);
    }
};

} // namespace quavermint::telemetry
