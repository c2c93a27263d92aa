/*
 * Installs, queries and removes the two launch agents by writing their property lists and running
 * launchctl. Installing writes the file first and then decides from launchctl's answer whether to
 * leave the agent, replace it or bootstrap it; every launchctl call ends in runLaunchctlCapturing,
 * which applies the deadline and logs failures. The public operations that change agents hold
 * changeMutex_ for their whole run, while the helpers and queries do not take it, so they can be
 * called with it held.
 */
#include "app/tray/agents/LaunchAgents.h"

#include "core/log/Log.h"
#include "core/util/AtomicFileWrite.h"
#include "platform/os/PrivateFolder.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace quavermint::launch_agent {
namespace {

constexpr int kBootstrapAttempts = 3;
constexpr std::chrono::milliseconds kBootstrapRetryPause{200};
// Together with the pause below this allows about one second of waiting, plus the time the
// launchctl calls take.
constexpr int kBootoutChecks = 20;
constexpr std::chrono::milliseconds kBootoutCheckPause{50};
constexpr mode_t kAgentFileMode = 0644;

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

std::string withoutTrailingSpace(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The file's whole content; empty when it cannot be read (it then counts as changed).
std::optional<std::string> wholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Agent files go through a unique temporary sibling and a rename, so launchd's stand-in never
// reads half a file, then get the usual mode of an agent file.
bool writeAgentFile(const std::filesystem::path& path, const std::string& body) {
    // The mode is set only after the new content is in place, so a failing chmod returns false
    // although the file has been replaced.
    return util::replaceFileAtomically(path, body) && ::chmod(path.c_str(), kAgentFileMode) == 0;
}

} // namespace

const LaunchAgents::Agent LaunchAgents::kService{kServiceLabel, kServiceFileName};
const LaunchAgents::Agent LaunchAgents::kApp{kAppLabel, kAppFileName};

LaunchAgents::LaunchAgents(LaunchAgentsSetup setup) : setup_(std::move(setup)) {}

std::string LaunchAgents::domainTarget() const { return "gui/" + std::to_string(setup_.uid); }

// For user id 501 and the service this gives "gui/501/com.quavermint.daemon", the form in which
// launchctl addresses one agent in a user's GUI domain.
std::string LaunchAgents::agentTarget(const std::string& label) const { return domainTarget() + "/" + label; }

std::filesystem::path LaunchAgents::agentFile(const std::string& fileName) const {
    return setup_.homeFolder() / "Library" / "LaunchAgents" / fileName;
}

bool LaunchAgents::homeIsOnExternalVolume() const {
    // A plain comparison of the path's text; symbolic links are not resolved.
    return setup_.homeFolder().string().starts_with(setup_.externalVolumesPrefix);
}

// ---- install

bool LaunchAgents::install(bool onDemand) {
    std::lock_guard lock(changeMutex_);
    // Both results are taken before they are combined, so a failure with the service does not keep
    // the application's agent from being installed.
    const bool serviceWritten = installAgent(kService, serviceAgentBody(setup_.programs, onDemand));
    const bool appWritten = installAgent(kApp, appAgentBody(setup_.programs, onDemand));
    return serviceWritten && appWritten;
}

bool LaunchAgents::installAgent(const Agent& agent, const std::string& body) {
    const std::filesystem::path path = agentFile(agent.fileName);
    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        QM_LOG_ERROR("LaunchAgent install ({}): couldn't create {} — {}", agent.label, folder.string(),
                     error.message());
        return false;
    }
    // Must be read before the write below, which would make the two equal. The file is written
    // even when nothing changed, which also restores its mode.
    const bool changed = wholeFile(path) != body;
    if (!writeAgentFile(path, body)) {
        QM_LOG_ERROR("LaunchAgent install ({}): failed to write body to {}", agent.label, path.string());
        return false;
    }

    // A loaded agent goes three ways: an unchanged one is left running, the application's waits
    // for the next login because a reload would end it, and a changed service is unloaded here and
    // bootstrapped again below.
    if (isLoaded(agent.label)) {
        if (!changed) {
            QM_LOG_INFO("LaunchAgent install ({}): already loaded and unchanged, leaving as-is", agent.label);
            return true;
        }
        if (agent.label == kAppLabel) {
            QM_LOG_INFO("LaunchAgent install ({}): own agent is live — updated plist applies next login; not "
                        "re-bootstrapping (would kill the app)",
                        agent.label);
            return true;
        }
        replaceLoadedService(agent);
    }

    std::filesystem::path loadedPath = path;
    int exitCode = bootstrapWithRetries(path);
    // The fallback is tried only after the normal path has failed, and its exit code then replaces
    // the first one.
    if (exitCode != 0 && homeIsOnExternalVolume()) {
        exitCode = bootstrapFromFallback(agent, body, exitCode, loadedPath);
    }
    // One value serves both agents: the later bootstrap overwrites the earlier, and an agent left
    // as it was does not touch it.
    lastBootstrapExit_.exchange(exitCode);
    if (exitCode != 0) {
        QM_LOG_WARN("LaunchAgent install ({}): plist written but bootstrap failed (exit {}). Will load on next login.",
                    agent.label, exitCode);
    } else {
        QM_LOG_INFO("LaunchAgent install ({}): bootstrapped at {}", agent.label, loadedPath.string());
    }
    // Success here means that the file is in place. A failed bootstrap is reported through the log
    // and the stored exit code.
    return true;
}

void LaunchAgents::replaceLoadedService(const Agent& agent) {
    QM_LOG_INFO("LaunchAgent install ({}): body changed, bootout+rebootstrap", agent.label);
    runLaunchctl({"bootout", agentTarget(agent.label)});
    // A bootout can return before the agent is gone, and a bootstrap of a label that is still
    // loaded fails. The loop ends as soon as the label is no longer found; after the last check
    // the install goes on anyway and leaves the rest to the bootstrap's retries.
    for (int check = 0; check < kBootoutChecks && isLoaded(agent.label); ++check) {
        setup_.sleep(kBootoutCheckPause);
    }
}

int LaunchAgents::bootstrapWithRetries(const std::filesystem::path& plist) {
    int exitCode = -1;
    // Stops at the first success and otherwise returns the last attempt's code. Three failures add
    // 600 ms of pauses to the time of the calls.
    for (int attempt = 0; attempt < kBootstrapAttempts; ++attempt) {
        exitCode = runLaunchctl({"bootstrap", domainTarget(), plist.string()});
        if (exitCode == 0) {
            break;
        }
        setup_.sleep(kBootstrapRetryPause);
    }
    return exitCode;
}

int LaunchAgents::bootstrapFromFallback(const Agent& agent, const std::string& body, int failedExit,
                                        std::filesystem::path& loadedPath) {
    const std::filesystem::path fallback = setup_.fallbackFolder / agent.fileName;
    QM_LOG_WARN("LaunchAgent install ({}): home is on an external volume and bootstrap failed (exit {}) — retrying "
                "from {}",
                agent.label, failedExit, fallback.string());
    if (os::preparePrivateFolder(setup_.fallbackFolder) != 0 || !writeAgentFile(fallback, withCrLf(body))) {
        QM_LOG_ERROR("LaunchAgent install ({}): could not write {}", agent.label, fallback.string());
        // Without a fallback file nothing new was tried, so the caller gets the original failure
        // back.
        return failedExit;
    }
    const int exitCode = bootstrapWithRetries(fallback);
    if (exitCode == 0) {
        // Changed only on success, so that the caller's log names the file that was really loaded.
        loadedPath = fallback;
    }
    QM_LOG_INFO("LaunchAgent install ({}): boot-volume fallback {} (exit {})", agent.label,
                exitCode == 0 ? "SUCCEEDED" : "failed", exitCode);
    // The event callback is optional; an empty one skips the report.
    if (setup_.funnelEvent) {
        setup_.funnelEvent(exitCode == 0 ? "funnel.daemon.external_home_fallback_ok"
                                         : "funnel.daemon.external_home_fallback_failed",
                           {{"label", agent.label}});
    }
    return exitCode;
}

// ---- the service's state

int LaunchAgents::kickstartDaemon() {
    // Runs without changeMutex_, so it does not wait for an install in progress. The code is
    // stored before it is returned, and lastKickstartExit gives it again later.
    const int exitCode = runLaunchctl({"kickstart", "-k", agentTarget(kServiceLabel)});
    lastKickstartExit_.exchange(exitCode);
    return exitCode;
}

Status LaunchAgents::getStatus() {
    // All four are asked, whatever the earlier answers were.
    const bool serviceFile = std::filesystem::exists(agentFile(kServiceFileName));
    const bool serviceLoaded = isLoaded(kServiceLabel);
    const bool appFile = std::filesystem::exists(agentFile(kAppFileName));
    const bool appLoaded = isLoaded(kAppLabel);
    // Files decide between the two lesser answers: both files with only the service loaded give
    // plistOnly, while a loaded agent without any file gives notInstalled.
    if (serviceFile && serviceLoaded && appFile && appLoaded) {
        return Status::installed;
    }
    return serviceFile || appFile ? Status::plistOnly : Status::notInstalled;
}

bool LaunchAgents::isDaemonDisabled() {
    const os::ProgramRun run = runLaunchctlCapturing({"print-disabled", domainTarget()});
    // A query that fails, or a list without the label, reads as not disabled.
    if (!run.exitedWith(0)) {
        return false;
    }
    const std::size_t at = run.output.find(kServiceLabel);
    if (at == std::string::npos) {
        return false;
    }
    // The search is confined to the rest of the label's own line, because the entries of other
    // services follow and may be disabled themselves. Without a final newline the rest runs to the
    // end of the output.
    const std::size_t lineEnd = run.output.find('\n', at);
    const std::string rest = run.output.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
    return rest.find("disabled") != std::string::npos;
}

bool LaunchAgents::enableDaemonService() {
    std::lock_guard lock(changeMutex_);
    QM_LOG_INFO("LaunchAgent: daemon service is disabled — attempting launchctl enable");
    const int exitCode = runLaunchctl({"enable", agentTarget(kServiceLabel)});
    if (exitCode != 0) {
        QM_LOG_WARN("LaunchAgent: launchctl enable exited {}", exitCode);
    }
    // launchctl's exit code is only logged; the result comes from asking for the state again.
    const bool disabled = isDaemonDisabled();
    QM_LOG_INFO("LaunchAgent: after enable, disabled={}", disabled);
    return !disabled;
}

// ---- uninstall

bool LaunchAgents::uninstall() {
    std::lock_guard lock(changeMutex_);
    // The application's agent is removed even when the service's file could not be deleted, and
    // either failure makes the result false.
    const bool serviceRemoved = uninstallAgent(kService);
    if (!uninstallAgent(kApp)) {
        return false;
    }
    return serviceRemoved;
}

bool LaunchAgents::uninstallAgent(const Agent& agent) {
    if (isLoaded(agent.label)) {
        const int exitCode = runLaunchctl({"bootout", agentTarget(agent.label)});
        if (exitCode != 0) {
            // A failed bootout does not stop the removal: the file is still deleted, so that the
            // agent is not loaded from it at the next login.
            QM_LOG_WARN("LaunchAgent uninstall ({}): bootout exit {}", agent.label, exitCode);
        } else {
            QM_LOG_INFO("LaunchAgent uninstall ({}): booted out", agent.label);
        }
    }
    const std::filesystem::path path = agentFile(agent.fileName);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        // A file that is already gone counts as removed, so uninstalling twice succeeds.
        return true;
    }
    if (!std::filesystem::remove(path, error)) {
        QM_LOG_ERROR("LaunchAgent uninstall ({}): couldn't delete {}", agent.label, path.string());
        return false;
    }
    QM_LOG_INFO("LaunchAgent uninstall ({}): removed {}", agent.label, path.string());
    return true;
}

// ---- launchctl

bool LaunchAgents::isLoaded(const std::string& label) { return runLaunchctl({"print", agentTarget(label)}) == 0; }

int LaunchAgents::runLaunchctl(const std::vector<std::string>& args) {
    const os::ProgramRun run = runLaunchctlCapturing(args);
    // exitCode is used only after a proper exit; a timeout, a signal or a failed start becomes -1.
    return run.end == os::ProgramRun::End::exited ? run.exitCode : -1;
}

os::ProgramRun LaunchAgents::runLaunchctlCapturing(const std::vector<std::string>& args) {
    os::ProgramRun run = setup_.launchctl->run(args, kLaunchctlDeadline);
    switch (run.end) {
    case os::ProgramRun::End::failedToStart:
        QM_LOG_ERROR("LaunchAgent: failed to start launchctl with args [{}]", joined(args));
        // Returns at once because there is no output or exit code to report. The timed-out and
        // signalled cases go on to the general warning below, which adds -1 and whatever was
        // printed.
        return run;
    case os::ProgramRun::End::timedOut:
        // A launchctl that hangs has not done what was asked: a failure, never a success.
        QM_LOG_WARN("LaunchAgent: launchctl {} did not end within {} ms", joined(args), kLaunchctlDeadline.count());
        break;
    case os::ProgramRun::End::signalled:
        QM_LOG_WARN("LaunchAgent: launchctl {} ended by signal {}", joined(args), run.signal);
        break;
    case os::ProgramRun::End::exited:
        break;
    }
    const int exitCode = run.end == os::ProgramRun::End::exited ? run.exitCode : -1;
    if (exitCode != 0) {
        QM_LOG_WARN("LaunchAgent: launchctl {} exited {} (output: {})", joined(args), exitCode,
                    withoutTrailingSpace(run.output));
    }
    return run;
}

} // namespace quavermint::launch_agent
