#include "core/telemetry/Sentry.h"

#include "core/log/Log.h"
#include "core/telemetry/Reporter.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace quavermint::sentry {

namespace {

[[noreturn]] void onTerminate() {
    std::string type = "std::terminate";
    std::string value = "terminate handler invoked";
    if (const std::exception_ptr current = std::current_exception()) {
        std::string foundationType;
        std::string foundationValue;
        if (describeActiveFoundationException(current, foundationType, foundationValue)) {
            type = foundationType;
            value = foundationValue;
        } else {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                type = "std::terminate (std::exception)";
                value = error.what();
            } catch (...) {
                type = "std::terminate (non-std)";
                value = "non-standard exception escaped to terminate";
            }
        }
    }
    QM_LOG_ERROR("Sentry terminate handler: {}: {}", type, value);
    reporting::captureEvent(reporting::Event{reporting::Level::Fatal, type, value});
    reporting::close(); // directly: the counted close would leave the reporter open for other users
    std::abort();
}

} // namespace

void installTerminateHandler() {
    std::set_terminate(onTerminate);
    QM_LOG_INFO("Sentry: terminate handler installed");
}

bool describeActiveFoundationException(const std::exception_ptr& exception, std::string& type, std::string& value) {
    // Foundation exceptions do not exist on Linux: nothing in flight can be one.
    (void)exception;
    (void)type;
    (void)value;
    return false;
}

void preloadNativeLibrary() {
    detail::preloadNativeLibrary();
}

void detail::preloadNativeLibrary() {
    // Nothing to load ahead on Linux: the reporter lives in our own module.
}

} // namespace quavermint::sentry
