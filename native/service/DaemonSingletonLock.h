#pragma once

// One service per user: an exclusive flock on the pid file "quavermint-daemon.pid" in the run
// folder (runDir(): "Quavermint" in the per-user runtime folder). The run folder is created with
// mode 0700 and used only when it is a real folder owned by this user (util::preparePrivateFolder);
// the pid file is opened without following links. The lock lasts as long as this object (in
// practice, the process).
#include <filesystem>

namespace quavermint {

class DaemonSingletonLock final {
public:
    enum class Outcome {
        Acquired,      // this process is the service; the pid file holds its pid
        HeldElsewhere, // another service holds the lock: exit quietly
        Unavailable,   // the folder or the pid file cannot be used (error() says why)
    };

    static constexpr const char* kPidFileName = "quavermint-daemon.pid";

    // Prepares the folder, opens the pid file and tries the lock without waiting.
    static DaemonSingletonLock acquire(const std::filesystem::path& runDir);

    DaemonSingletonLock(DaemonSingletonLock&& other) noexcept;
    DaemonSingletonLock& operator=(DaemonSingletonLock&&) = delete;
    DaemonSingletonLock(const DaemonSingletonLock&) = delete;
    DaemonSingletonLock& operator=(const DaemonSingletonLock&) = delete;
    ~DaemonSingletonLock(); // releases the lock (closes the file); the file stays

    Outcome outcome() const { return outcome_; }
    int error() const { return error_; }
    const std::filesystem::path& pidFile() const { return pidFile_; }

    // At shutdown, while the lock is still held: empties the pid file. The file itself stays: a
    // starter that opened it before an unlink would lock the removed file while a later one locks
    // a new file, and two services would run.
    void clearPidFile();

private:
    DaemonSingletonLock(Outcome outcome, int error, std::filesystem::path pidFile, int fd)
        : outcome_(outcome), error_(error), pidFile_(std::move(pidFile)), fd_(fd) {}

    Outcome outcome_;
    int error_;
    std::filesystem::path pidFile_;
    int fd_;
};

} // namespace quavermint
