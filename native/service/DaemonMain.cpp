/*
 * Brings the capture service up, runs its loop and takes it down again, all in runDaemon, where
 * the order of steps carries most of the rules. The lock, or failing that a probe of the socket,
 * comes before the old ring and socket are removed, so a second start leaves a running service
 * alone. Both transports hand their messages to one handler table, and the capture side reaches
 * clients through ServiceContext. Shutdown stops the sources of work first and destroys the
 * objects afterwards.
 */
#include "service/DaemonMain.h"

#include "service/DaemonSingletonLock.h"
#include "service/DaemonXpcListener.h"
#include "service/HandlerTable.h"
#include "service/IPCServer.h"
#include "service/RunningServiceProbe.h"
#include "core/ring/SharedRingMapping.h"
#include "core/log/Log.h"
#include "core/log/Logging.h"
#include "core/telemetry/Sentry.h"
#include "core/telemetry/Telemetry.h"
#include "core/util/AnonymousUserId.h"
#include "core/util/AppSupportPaths.h"
#include "core/util/MachineNames.h"
#include "core/util/PrivateFolder.h"
#include "core/util/SourceSelection.h"
#include "platform/os/FileLimit.h"
#include "platform/os/UserNotification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace quavermint {

namespace {

constexpr int kTelemetryFlushMs = 3000;

// The running service as its capture side sees it.
class ServiceContext final : public IServiceContext {
public:
    ServiceContext(SharedAudioBuffer& ring, std::string ringName, IPCServer& server)
        : ring_(ring), ringName_(std::move(ringName)), server_(server) {}

    SharedAudioBuffer& ring() override { return ring_; }
    const std::string& ringName() const override { return ringName_; }
    void broadcast(const std::uint8_t* message, std::size_t length, int exceptClient) override {
        server_.broadcast(message, length, exceptClient);
    }
    std::size_t socketClientCount() const override { return server_.clientCount(); }
    void notifyUser(const std::string& title, const std::string& text) override { postUserNotification(title, text); }

private:
    SharedAudioBuffer& ring_;
    std::string ringName_;
    IPCServer& server_;
};

void startLogging() {
    prepareAppSupportDir();
    try {
        initLogging(logsDir().string(), kDaemonLogFile);
    } catch (const std::exception& e) {
        // Without the Logs folder the service still runs and logs to standard error.
        QM_LOG_WARN("Logging: could not open the log files in {}: {}", logsDir().string(), e.what());
    }
}

// Crash reporting and telemetry. Returns whether crash reporting started (it is closed at the end).
bool startReporting() {
    const bool started = sentry::init(sentryDir().string(), std::string("quavermint@") + kDaemonVersion, {});
    sentry::setComponentInfo(kDaemonComponent, kDaemonVersion);
    sentry::setErrorEventAttachments({(logsDir() / tailLogName(kDaemonLogFile)).string()});
    sentry::setUserId(loadOrCreateAnonymousUserId());
    sentry::beginSession();
    telemetry::startDefaultTelemetry(kDaemonComponent, kDaemonVersion, "linux");
    sentry::installTerminateHandler();
    return started;
}

// A socket left by a killed service; never a file of another kind.
void removeStaleSocket(const std::string& path) {
    // lstat looks at the path itself, so a symbolic link is left alone even when it points to a
    // socket. A missing path fails the call, and nothing is removed.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
    }
}

// A ring name taken by another user's object (shared memory has no folder to keep it private):
// say whose it is and how to get past it.
void logForeignRing(const std::string& ring, const SharedRingMapping::Failure& failure) {
    struct stat info {};
    // The ring name has to bring its own leading slash: a ring "/x" is the file /dev/shm/x on
    // Linux.
    const std::string file = "/dev/shm" + ring;
    // runDaemon unlinks the name just before creating it, so EEXIST here can mean that the unlink
    // was not permitted. The owner check keeps this message back when the object is the user's
    // own.
    if (failure.error == EEXIST && ::lstat(file.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
        QM_LOG_ERROR("Shared memory {} belongs to another user (uid {}), who made it first; set {} to use another name",
                     file, info.st_uid, kRingNameEnv);
    }
}

} // namespace

int runDaemon(const DaemonConfig& config, const std::atomic<bool>& running) {
    startLogging();

    const std::string socketPath = controlSocketPath();
    // Without XDG_RUNTIME_DIR the socket's folder lies in /tmp, where another user may have made it.
    if (const auto problem = util::prepareFoldersAbove(socketPath)) {
        QM_LOG_ERROR("QuavermintDaemon: cannot create the control socket {}: {}", socketPath, problem->describe());
        return 1;
    }
    DaemonSingletonLock lock = DaemonSingletonLock::acquire(runDir());
    switch (lock.outcome()) {
    case DaemonSingletonLock::Outcome::HeldElsewhere:
        return 0; // another service runs: leave everything as it is, silently
    case DaemonSingletonLock::Outcome::Unavailable:
        // A failed lock is not fatal: the service goes on without one unless the probe finds
        // another at the socket. The later clearPidFile then has no descriptor and does nothing.
        QM_LOG_WARN("Could not open PID file {} (errno {}); skipping singleton check", lock.pidFile().string(),
                    lock.error());
        // Without the lock, make sure no live service is using the ring and socket about to be replaced.
        if (serviceAnswersAt(socketPath)) {
            QM_LOG_INFO("QuavermintDaemon: a service already answers at {}; exiting", socketPath);
            return 0;
        }
        break;
    case DaemonSingletonLock::Outcome::Acquired:
        break;
    }

    QM_LOG_INFO("QuavermintDaemon starting");
    // Room for many clients, so that one holding connections cannot take the last descriptor.
    const os::RaisedFileLimit fileLimit = os::raiseOpenFileLimit();
    QM_LOG_INFO("QuavermintDaemon: up to {} open descriptors (was {})", fileLimit.current, fileLimit.previous);
    const bool reporting = startReporting();

    const std::string ring = ringName();
    // Whatever carries these names now is taken for a leftover, since the lock is held or nobody
    // answered the probe. Doing this any earlier could pull the ring and socket from under a
    // running service.
    SharedRingMapping::unlink(ring);
    removeStaleSocket(socketPath);

    SharedRingMapping::Failure failure;
    SharedRingMapping mapping = SharedRingMapping::create(ring, &failure);
    if (!mapping) {
        QM_LOG_ERROR("Failed to create shared memory");
        QM_LOG_ERROR("Shared memory {}: {} failed: {}", ring, failure.step, std::strerror(failure.error));
        logForeignRing(ring, failure);
        if (reporting) {
            sentry::close();
        }
        return 1;
    }
    QM_LOG_INFO("Shared memory created ({} bytes)", kRingBytes);

    // Only built here; it starts after both of its functions are set, so no message can arrive
    // without a handler table behind it.
    auto server = std::make_unique<IPCServer>(socketPath, config.clock);
    ServiceContext context(*mapping, ring, *server);
    std::unique_ptr<ICaptureService> capture = config.makeCaptureService(context);

    auto table = std::make_unique<HandlerTable>();
    capture->registerHandlers(*table);
    // The reference is bound to the table object, not to the unique_ptr, and this function goes to
    // both transports. Table and capture side must therefore outlive the last message and the last
    // disconnect report.
    auto dispatchMessage = [&table = *table](int clientId, std::uint32_t type, const std::uint8_t* payload,
                                             std::uint32_t length, std::uint8_t* reply) {
        return table.dispatch(clientId, type, payload, length, reply);
    };
    auto handleClientDisconnect = [&capture = *capture](int clientId) { capture.handleClientDisconnect(clientId); };
    server->setMessageFunction(dispatchMessage);
    server->setClientGoneFunction(handleClientDisconnect);

    // Null is a normal result, which is why later uses test the pointer and the loop is given
    // xpc.get() as it is.
    std::unique_ptr<DaemonXpcListener> xpc =
        DaemonXpcListener::start(xpcServiceName(), ring, dispatchMessage, handleClientDisconnect, config.clock);

    if (!server->start()) {
        QM_LOG_ERROR("Failed to start IPC server at {}", socketPath);
        // The ring's name is removed on this path too, so a failed start does not leave its shared
        // memory object behind.
        mapping.reset();
        SharedRingMapping::unlink(ring);
        if (xpc) {
            xpc->cancel();
        }
        table.reset();
        server.reset();
        capture.reset();
        if (reporting) {
            sentry::close();
        }
        return 1;
    }
    QM_LOG_INFO("IPC server listening at {}", socketPath);

    ServiceLoop loop(ServiceLoop::Parts{*server, xpc.get(), *capture, *mapping, sourceSelectionPath(),
                                        [&context](const std::string& title, const std::string& text) {
                                            context.notifyUser(title, text);
                                        },
                                        config.clock, ServiceLoop::kPollMs, config.stopFd});
    loop.run(running);

    QM_LOG_INFO("QuavermintDaemon shutting down");
    // The capture side stops while the transports, the ring and the handler table still exist, so
    // whatever it does on the way out has them to work with. Then the transports close, and only
    // after that the ring goes.
    capture->shutdown();
    if (xpc) {
        xpc->cancel();
    }
    server->stop();
    mapping.reset();
    SharedRingMapping::unlink(ring);
    telemetry::flushAndStop(kTelemetryFlushMs);
    sentry::endSession();
    QM_LOG_INFO("QuavermintDaemon exited cleanly");

    // With both transports closed nothing dispatches any more, so the table can go. The capture
    // side must go before the server, which its context refers to.
    table.reset();
    xpc.reset();
    capture.reset();
    server.reset();
    if (reporting) {
        sentry::close();
    }
    // A lock that was acquired is released only when this object is destroyed on return, after
    // everything shared has been taken down.
    lock.clearPidFile();
    return 0;
}

} // namespace quavermint
