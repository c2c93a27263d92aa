#include "core/telemetry/Sentry.h"

#include "core/log/Log.h"
#include "core/telemetry/EndpointSettings.h"
#include "core/telemetry/Reporter.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quavermint::sentry::detail {

namespace {

// The folder of the module that holds this code (the program, or the plug-in's own library inside a
// host), with its trailing '/'. Empty when it cannot be found; the reason is logged.
std::string ownModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownModuleFolder), &info) == 0 || info.dli_fname == nullptr) {
        QM_LOG_WARN("Crashpad: cannot locate our own module; leaving handler unset (crash reporting will be "
                    "disabled, the app is unaffected)");
        return {};
    }
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        QM_LOG_WARN("Crashpad: module path '{}' has no directory; leaving handler unset", path);
        return {};
    }
    return path.substr(0, slash + 1);
}

bool isExecutableFile(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// Our fatal-signal handler runs inside the process, so no executable is needed. A handler executable
// configured in the settings is still checked: when it is missing or not executable, crash reporting
// stays off for this process, as with a broken package.
void configureCrashHandler(reporting::Options& options) {
    const std::string configured = loadEndpointSettings(endpointSettingsFile()).crashHandler;
    if (configured.empty()) {
        return;
    }
    std::string path = configured;
    if (configured.front() != '/') {
        const std::string folder = ownModuleFolder();
        if (folder.empty()) {
            options.crashHandler = false;
            return;
        }
        path = folder + configured;
    }
    if (isExecutableFile(path)) {
        options.handlerPath = path;
        QM_LOG_INFO("Crashpad: handler at '{}'", path);
        return;
    }
    options.crashHandler = false;
    QM_LOG_WARN("Crashpad: handler missing or not executable at '{}' -- crash reporting disabled for this "
                "process. The app continues normally; this is a packaging fault, not a runtime one.",
                path);
}

} // namespace quavermint::sentry::detail
