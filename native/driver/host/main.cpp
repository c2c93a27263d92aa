// QuavermintDriverHost: loads the virtual input device's driver and publishes "Quavermint Input" on
// the Linux sound server, so that any program can record it.
//
//     QuavermintDriverHost [--driver PATH] [--source-name NAME] [--ready]
//
// With --ready it prints "ready" on standard output once the source is published (for scripts and
// tests that must wait for it).
// The driver is PATH, else $QUAVERMINT_DRIVER_MODULE, else QuavermintDriver.so next to this program,
// else ../lib/quavermint/QuavermintDriver.so from it. SIGTERM or SIGINT ends it cleanly.
#include "core/log/Log.h"
#include "core/log/Logging.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/MachineNames.h"
#include "driver/host/DriverHost.h"
#include "core/util/PrivateFolder.h"
#include "driver/host/PulseSourcePublisher.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace quavermint;
using namespace quavermint::driverhost;
using quavermint::util::ensurePrivateFolder;

std::atomic<bool> gStopRequested{false}; // written by the signal handler, read by the control loop
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int) { gStopRequested.store(true); }

void installSignals() {
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

struct Options {
    std::string driver;
    std::string sourceName = "quavermint_input";
    bool announceReady = false;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--driver" || argument == "--source-name") && i + 1 < argc) {
            (argument == "--driver" ? options.driver : options.sourceName) = argv[++i];
        } else if (argument == "--ready") {
            options.announceReady = true;
        } else {
            std::cerr << "usage: QuavermintDriverHost [--driver PATH] [--source-name NAME] [--ready]\n";
            return std::nullopt;
        }
    }
    return options;
}

std::string findDriver(const std::string& given) {
    if (!given.empty()) {
        return given;
    }
    if (const char* fromEnvironment = std::getenv("QUAVERMINT_DRIVER_MODULE"); fromEnvironment && *fromEnvironment) {
        return fromEnvironment;
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    for (const std::filesystem::path& candidate :
        {self.parent_path() / "QuavermintDriver.so", self.parent_path() / "../lib/quavermint/QuavermintDriver.so"}) {
        if (std::filesystem::exists(candidate, error)) {
            return candidate.lexically_normal().string();
        }
    }
    return "QuavermintDriver.so";
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        return 2;
    }
    prepareAppSupportDir();
    try {
        initLogging(logsDir().string(), "quavermint-driver-host.log");
    } catch (const std::exception& error) {
        std::cerr << "QuavermintDriverHost: logging to standard error only: " << error.what() << "\n";
    }
    installSignals();
    try {
        const std::filesystem::path folder = std::filesystem::path(runDir()) / "driver-host";
        ensurePrivateFolder(runDir());
        ensurePrivateFolder(folder);
        PulseSourcePublisher::Settings settings;
        settings.sourceName = options->sourceName;
        settings.folder = folder;
        PulseSourcePublisher publisher(settings);
        DriverHost host(findDriver(options->driver), publisher);
        const bool announceReady = options->announceReady;
        const int status = host.run(gStopRequested, [&] { return publisher.connected(); }, [announceReady] {
            if (announceReady) {
                std::cout << "ready" << std::endl;
            }
        });
        QM_LOG_INFO("DriverHost: ending (status {})", status);
        return status;
    } catch (const std::exception& error) {
        QM_LOG_CRITICAL("DriverHost: {}", error.what());
        return 1;
    }
}
