/*
 * Carries an uninstall from the script check through pkexec to a verdict. `runUninstall` stops
 * before starting anything if the check fails, then sorts the program's end in a fixed order: no
 * way to ask for the password, prompt dismissed, other failure, success. A success is believed
 * only after `verifyRemoval` has looked for the installed files itself. The runner is passed in,
 * so the same sorting works on staged results.
 */
#include "app/tray/uninstall/UninstallRun.h"

#include "app/tray/uninstall/UninstallScriptCheck.h"
#include "core/log/Log.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#ifndef QUAVERMINT_INSTALL_PREFIX
#define QUAVERMINT_INSTALL_PREFIX "/usr/local"
#endif
#ifndef QUAVERMINT_UNINSTALL_SCRIPT
// Set apart from the install prefix: changing the prefix alone moves the verified files but not
// the script.
#define QUAVERMINT_UNINSTALL_SCRIPT "/usr/local/libexec/quavermint/uninstall"
#endif

namespace quavermint::uninstall {
namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;
// Covers the whole pkexec run, so the wait for the password and the script's own work share these
// 30 minutes.
constexpr auto kPromptDeadline = std::chrono::minutes(30);
constexpr const char* kNoAgent = "No authentication agent found"; // pkexec's words

// Strips blanks and line ends at both ends: " a b\r\n" has its first kept character at 1 and its
// last at 3, which gives the 3 characters "a b". Text of blanks alone must return early, since
// `substr` throws when it starts at npos.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Why pkexec could not ask for the password at all, or none when it could.
std::optional<std::string> helperUnavailableReason(const os::ProgramRun& run) {
    if (run.end == os::ProgramRun::End::failedToStart) {
        return "pkexec could not be started";
    }
    // Status 127 alone is ambiguous, so the message text decides. Without that text the run falls
    // through to `failureReason`, which reports a failed authorisation.
    if (run.exitedWith(kPkexecNotAuthorised) && run.output.find(kNoAgent) != std::string::npos) {
        return "no authentication agent runs on this desktop";
    }
    return std::nullopt;
}

std::string failureReason(const os::ProgramRun& run) {
    switch (run.end) {
    case os::ProgramRun::End::failedToStart:
        return "pkexec could not be started";
    case os::ProgramRun::End::timedOut:
        return "the uninstaller did not finish in time";
    case os::ProgramRun::End::signalled:
        return fmt::format("the uninstaller was ended by signal {}", run.signal);
    case os::ProgramRun::End::exited:
        break;
    }
    if (run.exitCode == kPkexecNotAuthorised) {
        return "the administrator authorisation failed";
    }
    // The reason keeps the status in front of the script's words: status 3 with output "disk
    // busy\n" gives "3:disk busy".
    const std::string output = trimmed(run.output);
    return output.empty() ? fmt::format("{}:the uninstaller did not report a result", run.exitCode)
                          : fmt::format("{}:{}", run.exitCode, output);
}

UninstallOutcome verifyRemoval(const UninstallPaths& paths) {
    std::vector<std::string> remaining;
    for (const auto& item : paths.verified) {
        // `symlink_status` looks at the link itself, so a link left behind with its target gone
        // still counts as remaining. The error argument keeps a failed lookup from throwing.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(item, error))) {
            remaining.push_back(item.string());
        }
    }
    if (remaining.empty()) {
        QM_LOG_INFO("Uninstall: verified — app, daemon and driver are all gone");
        return {UninstallOutcome::Kind::done, {}};
    }
    QM_LOG_ERROR("Uninstall: script reported success but {} item(s) remain: {}", remaining.size(),
                 fmt::join(remaining, ", "));
    return {UninstallOutcome::Kind::itemsRemain, fmt::format("{}", fmt::join(remaining, "\n"))};
}

} // namespace

UninstallPaths installedUninstallPaths() {
    const std::filesystem::path prefix = QUAVERMINT_INSTALL_PREFIX;
    UninstallPaths paths;
    paths.pkexec = "/usr/bin/pkexec";
    paths.env = "/usr/bin/env";
    paths.script = QUAVERMINT_UNINSTALL_SCRIPT;
    paths.verified = {prefix / "bin" / "Quavermint", prefix / "bin" / "QuavermintDaemon",
                      prefix / "lib" / "quavermint" / "QuavermintDriver.so"};
    paths.trustedOwner = 0;
    return paths;
}

std::vector<std::string> uninstallCommand(const UninstallPaths& paths, const std::filesystem::path& script) {
    // The variable is set through env, after pkexec, because pkexec starts its program with a
    // reduced environment and would not pass on one set here.
    return {paths.pkexec.string(), paths.env.string(), "QUAVERMINT_UNINSTALL_FROM_APP=1", script.string()};
}

UninstallOutcome runUninstall(const UninstallPaths& paths, const ProgramRunner& runner) {
    const ScriptCheck check = checkUninstallScript(paths.script, paths.trustedOwner);
    if (!check.exists) {
        QM_LOG_ERROR("Uninstall: {} is missing", paths.script.string());
        return {UninstallOutcome::Kind::scriptMissing, {}};
    }
    // Shares its outcome with a missing script; only the log tells the two apart.
    if (!check.trusted) {
        QM_LOG_ERROR("Uninstall: refusing to run {}: {}", check.resolved.string(), check.reason);
        return {UninstallOutcome::Kind::scriptMissing, {}};
    }

    // Runs the resolved path that was checked, not `paths.script`, whose folders may be links that
    // lead elsewhere later.
    const os::ProgramRun run = runner(uninstallCommand(paths, check.resolved));
    QM_LOG_INFO("Uninstall: pkexec ended with status {} and output '{}'", run.exitCode, trimmed(run.output));
    // Must come before the general failure below, which would take a missing agent for a refused
    // authorisation.
    if (const auto helperFault = helperUnavailableReason(run)) {
        QM_LOG_ERROR("Uninstall: could not ask for the administrator password: {}", *helperFault);
        return {UninstallOutcome::Kind::helperUnavailable, *helperFault};
    }
    if (run.exitedWith(kPkexecDismissed)) {
        QM_LOG_INFO("Uninstall: cancelled by the user");
        return {UninstallOutcome::Kind::cancelled, {}};
    }
    // Also catches runs that timed out or were ended by a signal, which have no exit status of
    // their own.
    if (!run.exitedWith(0)) {
        const std::string reason = failureReason(run);
        QM_LOG_ERROR("Uninstall failed: {}", reason);
        return {UninstallOutcome::Kind::failed, reason};
    }
    return verifyRemoval(paths);
}

ProgramRunner pkexecRunner() {
    return [](const std::vector<std::string>& args) { return os::runProgram(args, kPromptDeadline); };
}

} // namespace quavermint::uninstall
