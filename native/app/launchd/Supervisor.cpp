/*
 * Turns launchctl command lines into changes to a map of jobs keyed by label, and launches,
 * restarts or stops the process behind each job. A request enters through handle, which checks the
 * target and passes the label on to the verb's handler. Stopping is spread over several calls:
 * stop sends SIGTERM and sets killAt, runDue sends SIGKILL once that time passes, and childExited
 * completes the boot-out or restart and answers the waiting repliers. Nothing here waits for a
 * process or sets a timer, so the caller must report ended children and call runDue when
 * nextDeadline falls due.
 */
#include "app/launchd/Supervisor.h"

#include "app/launchd/LaunchctlExit.h"
#include "core/log/Log.h"
#include "platform/os/TextFile.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>

namespace quavermint::launchd {
namespace {

// This is 1,048,576 bytes. The size test in bootstrap lets a text of exactly this length through
// and refuses one byte more.
constexpr std::size_t kMaxPlistBytes = 1 << 20;

Supervisor::Reply failure(int code, const std::string& text) { return {code, text + "\n"}; }

// Takes the raw status from waitpid, not an exit code: on Linux 256 reads as "exited 1" and 15 as
// "ended by signal 15". A status that is neither an exit nor a signal death prints signal 0.
std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exited " + std::to_string(WEXITSTATUS(status));
    }
    return "ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

const char* usageText() {
    return "Usage: launchctl <verb> ...\n"
           "\tbootstrap gui/<uid> <plist>\n"
           "\tbootout gui/<uid>/<label>\n"
           "\tprint gui/<uid>[/<label>]\n"
           "\tkickstart [-k] gui/<uid>/<label>\n"
           "\tprint-disabled gui/<uid>\n"
           "\tenable gui/<uid>/<label>\n"
           "\tdisable gui/<uid>/<label>\n";
}

} // namespace

// The list's path is read from setup_, because the parameter has already been moved from. That
// relies on setup_ being declared before disabled_ in the class, since members are initialised in
// declaration order.
Supervisor::Supervisor(SupervisorSetup setup) : setup_(std::move(setup)), disabled_(setup_.disabledListFile) {}

std::string Supervisor::domain() const { return "gui/" + std::to_string(setup_.uid); }

// Writes `error` only when it returns false, so a reply the caller has preset survives a match.
// With uid 501, "gui/502" gives notPermitted, while "system" gives a usage error.
bool Supervisor::isOurDomain(const std::string& target, Reply& error) const {
    if (target == domain()) {
        return true;
    }
    error = target.starts_with("gui/") ? failure(exit_code::notPermitted, "Operation not permitted: " + target +
                                                                               " is not this user's domain")
                                       : failure(exit_code::usage, "Unrecognized target specifier: " + target);
    return false;
}

// Splits at the last slash, so "gui/501/com.example.agent" becomes the domain "gui/501" and the
// label "com.example.agent". A bare "gui/501" splits into "gui" and "501" and fails the domain
// check. Whenever the result is empty, `error` holds the reply to send.
std::optional<std::string> Supervisor::serviceLabel(const std::string& target, Reply& error) const {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos || !isOurDomain(target.substr(0, slash), error)) {
        if (slash == std::string::npos) {
            error = failure(exit_code::usage, "Unrecognized target specifier: " + target);
        }
        return std::nullopt;
    }
    std::string label = target.substr(slash + 1);
    if (!isValidLabel(label)) {
        error = failure(exit_code::usage, "Invalid service label: " + label);
        return std::nullopt;
    }
    return label;
}

// ---- requests

void Supervisor::handle(const std::vector<std::string>& request, Replier reply) {
    const std::string verb = request.empty() ? std::string() : request[0];
    // Preset to the usage text, so an unknown verb or a wrong number of arguments needs no branch
    // of its own. The target checks overwrite it with something more exact when they fail.
    Reply error{exit_code::usage, usageText()};
    if (verb == "bootstrap" && request.size() == 3) {
        if (isOurDomain(request[1], error)) {
            reply(bootstrap(request[2]));
            return;
        }
    } else if (verb == "bootout" && request.size() == 2) {
        if (const auto label = serviceLabel(request[1], error)) {
            // Moving the replier away is allowed because this branch returns at once; the
            // reply(error) at the end is reached only while `reply` still holds its function.
            bootout(*label, std::move(reply));
            return;
        }
    } else if (verb == "kickstart" && (request.size() == 2 || (request.size() == 3 && request[1] == "-k"))) {
        // The target is the last argument both with and without -k, and the size alone tells
        // kickstart whether to kill first.
        if (const auto label = serviceLabel(request.back(), error)) {
            kickstart(*label, request.size() == 3, std::move(reply));
            return;
        }
    } else if (verb == "print" && request.size() == 2) {
        reply(print(request));
        return;
    } else if (verb == "print-disabled" && request.size() == 2) {
        if (isOurDomain(request[1], error)) {
            reply({exit_code::ok, disabled_.printText()});
            return;
        }
    } else if ((verb == "enable" || verb == "disable") && request.size() == 2) {
        if (const auto label = serviceLabel(request[1], error)) {
            reply(setDisabled(*label, verb == "disable"));
            return;
        }
    }
    reply(error);
}

Supervisor::Reply Supervisor::bootstrap(const std::string& plistPath) {
    const std::filesystem::path path(plistPath);
    if (!path.is_absolute()) {
        return failure(exit_code::usage, "Bootstrap failed: the property list's path must be absolute");
    }
    // Asks for one byte more than the cap, so that a text of 1,048,577 bytes is caught by the size
    // test instead of being taken for a whole file that just fits.
    const std::optional<std::string> text = os::readSmallRegularFile(path, kMaxPlistBytes + 1);
    if (!text || text->size() > kMaxPlistBytes) {
        QM_LOG_WARN("bootstrap: cannot read {}", plistPath);
        return failure(exit_code::ioError, "Bootstrap failed: 5: cannot read " + plistPath);
    }
    AgentDefinition agent;
    try {
        agent = agentFromPlist(parsePlist(*text));
    } catch (const std::exception& error) {
        QM_LOG_WARN("bootstrap: {} is not a usable agent: {}", plistPath, error.what());
        return failure(exit_code::ioError, "Bootstrap failed: 5: " + plistPath + ": " + error.what());
    }
    // Runs as soon as the definition has parsed, ahead of the checks below. A file whose agent is
    // already loaded, disabled or limited to another session therefore reaches the callback too.
    if (setup_.onAgentAccepted) {
        setup_.onAgentAccepted(path);
    }
    if (jobs_.contains(agent.label)) {
        return failure(exit_code::alreadyLoaded, "Bootstrap failed: 37: Service is already loaded: " + agent.label);
    }
    if (disabled_.isDisabled(agent.label)) {
        QM_LOG_INFO("bootstrap: {} is disabled, not loading", agent.label);
        return failure(exit_code::disabled, "Bootstrap failed: 119: Service is disabled: " + agent.label);
    }
    if (!agent.loadsInSession(setup_.graphicalSession)) {
        QM_LOG_INFO("bootstrap: {} loads only in a graphical session", agent.label);
        return failure(exit_code::ioError, "Bootstrap failed: 5: " + agent.label + " does not load in this session");
    }
    // Without this floor, a keepAlive agent with an interval of 0 that cannot start would be due
    // again at the moment of its failed launch, and every runDue would retry it.
    if (agent.throttle < AgentDefinition::kMinimumThrottle) {
        QM_LOG_WARN("bootstrap: {} asks for ThrottleInterval {} s; respawns keep at least {} s apart", agent.label,
                    agent.throttle.count(), AgentDefinition::kMinimumThrottle.count());
        agent.throttle = AgentDefinition::kMinimumThrottle;
    }
    // Copied before the agent is moved into the job, because the map key and the log line still
    // need it afterwards.
    const std::string label = agent.label;
    Job& job = jobs_[label];
    job.agent = std::move(agent);
    QM_LOG_INFO("bootstrap: loaded {} from {}", label, plistPath);
    if (job.agent.runAtLoad || job.agent.keepAlive) {
        start(job);
    }
    // The agent counts as loaded even if its launch failed. In that case start has logged the
    // reason and, for a keepAlive agent, scheduled another try.
    return {};
}

void Supervisor::bootout(const std::string& label, Replier reply) {
    const auto found = jobs_.find(label);
    if (found == jobs_.end()) {
        reply(failure(exit_code::notFound, "Boot-out failed: 113: Could not find service \"" + label + "\""));
        return;
    }
    Job& job = found->second;
    // The waiter must be queued before finishStopping runs, since that is what answers it. Several
    // boot-outs of one label can queue here and are all answered when the process ends.
    job.bootoutWaiters.push_back(std::move(reply));
    if (job.pid == 0) {
        finishStopping(label);
        return;
    }
    stop(job, Phase::stopping);
}

void Supervisor::kickstart(const std::string& label, bool killFirst, Replier reply) {
    const auto found = jobs_.find(label);
    // A job being booted out is treated as already gone, so no new kickstart can join it and be
    // left waiting for a restart that will not come.
    if (found == jobs_.end() || found->second.phase == Phase::stopping) {
        reply(failure(exit_code::notFound, "Could not find service \"" + label + "\" in domain " + domain()));
        return;
    }
    Job& job = found->second;
    if (job.pid != 0 && !killFirst && job.phase == Phase::loaded) {
        reply({});
        return;
    }
    // Reached with -k, or without it while a restart is already under way. In the second case the
    // caller simply joins the waiters, because stop sends no further SIGTERM while killAt is set.
    if (job.pid != 0) {
        job.kickstartWaiters.push_back(std::move(reply));
        stop(job, Phase::restarting);
        return;
    }
    // A manual start ignores the throttle. It also cancels a pending respawn, because start clears
    // respawnAt first.
    start(job);
    reply(job.pid != 0 ? Reply{} : failure(exit_code::ioError, "Kickstart failed: 5: " + label + " did not start"));
}

Supervisor::Reply Supervisor::print(const std::vector<std::string>& request) const {
    const std::string& target = request[1];
    Reply error;
    if (target == domain()) {
        std::string text = domain() + " = {\n\tservices = {\n";
        // An idle job is listed with pid 0. The order is by label, as the map keeps it.
        for (const auto& [label, job] : jobs_) {
            text += "\t\t" + std::to_string(job.pid) + "\t" + label + "\n";
        }
        return {exit_code::ok, text + "\t}\n}\n"};
    }
    const auto label = serviceLabel(target, error);
    if (!label) {
        return error;
    }
    const auto found = jobs_.find(*label);
    if (found == jobs_.end()) {
        return failure(exit_code::notFound, "Could not find service \"" + *label + "\" in domain for user gui: " +
                                                std::to_string(setup_.uid));
    }
    const Job& job = found->second;
    std::string text = target + " = {\n";
    text += std::string("\tstate = ") + (job.pid != 0 ? "running" : "not running") + "\n";
    text += "\tprogram = " + job.agent.program + "\n";
    if (job.pid != 0) {
        text += "\tpid = " + std::to_string(job.pid) + "\n";
    }
    text += "\truns = " + std::to_string(job.runs) + "\n";
    if (job.lastExitStatus) {
        text += "\tlast exit = " + describeStatus(*job.lastExitStatus) + "\n";
    }
    return {exit_code::ok, text + "}\n"};
}

// Changes only the stored list, not jobs_: disabling a running agent leaves it running, and the
// setting counts when bootstrap next sees that label.
Supervisor::Reply Supervisor::setDisabled(const std::string& label, bool disabled) {
    if (!disabled_.set(label, disabled)) {
        QM_LOG_ERROR("{}: could not save the disabled list {}", label, setup_.disabledListFile.string());
        return failure(exit_code::ioError, "could not save the disabled list");
    }
    QM_LOG_INFO("{} is now {}", label, disabled ? "disabled" : "enabled");
    return {};
}

// ---- processes

void Supervisor::start(Job& job) {
    job.respawnAt.reset();
    // Recorded before the attempt, so failed launches are spaced by the throttle as well.
    // childExited reads it without a check, which holds because a job gets a pid only after this
    // line.
    job.lastLaunch = setup_.now();
    std::string error;
    const pid_t pid = setup_.launcher->start(job.agent, error);
    if (pid <= 0) {
        QM_LOG_ERROR("{}: could not start {}: {}", job.agent.label, job.agent.program, error);
        if (job.agent.keepAlive && !shuttingDown_) {
            job.respawnAt = *job.lastLaunch + job.agent.throttle;
        }
        return;
    }
    job.pid = pid;
    ++job.runs;
    QM_LOG_INFO("{}: started pid {}", job.agent.label, pid);
    // Starts the periodic output check only if none is pending. Otherwise each new launch would
    // push the check back by another interval.
    if (!nextOutputCheck_ && hasRunningOutput()) {
        nextOutputCheck_ = setup_.now() + kOutputCheckInterval;
    }
}

bool Supervisor::hasRunningOutput() const {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& entry) {
        const Job& job = entry.second;
        return job.pid != 0 && !(job.agent.standardOutPath.empty() && job.agent.standardErrorPath.empty());
    });
}

void Supervisor::stop(Job& job, Phase phase) {
    // Booting out wins over a restart under way; a restart never turns a boot-out back.
    if (job.phase != Phase::stopping) {
        job.phase = phase;
    }
    job.respawnAt.reset();
    // Only the first stop sends SIGTERM and fixes the limit. With an exit time-out of 20 s, a
    // restart at 100 s sets killAt to 120 s, and a boot-out arriving at 110 s changes the phase
    // but leaves 120 s in place.
    if (!job.killAt) {
        setup_.launcher->signal(job.pid, SIGTERM);
        job.killAt = setup_.now() + job.agent.exitTimeout;
    }
}

// The label is taken by value because callers pass job->agent.label, which is moved out with the
// job. The entry is erased before the waiters are called, so a waiter that calls back into the
// supervisor finds the label free.
void Supervisor::finishStopping(std::string label) {
    Job job = std::move(jobs_.at(label));
    jobs_.erase(label);
    QM_LOG_INFO("bootout: unloaded {}", label);
    for (const Replier& waiter : job.bootoutWaiters) {
        waiter({});
    }
    for (const Replier& waiter : job.kickstartWaiters) {
        waiter(failure(exit_code::notFound, "Kickstart failed: " + label + " was booted out"));
    }
}

// `pid` must be positive: idle jobs hold 0, so a search for 0 would return the first of them.
Supervisor::Job* Supervisor::jobWithPid(pid_t pid) {
    for (auto& [label, job] : jobs_) {
        if (job.pid == pid) {
            return &job;
        }
    }
    return nullptr;
}

void Supervisor::childExited(pid_t pid, int status) {
    Job* job = jobWithPid(pid);
    // The server reaps every child of the process, so a pid that belongs to no job is possible and
    // is ignored.
    if (job == nullptr) {
        return;
    }
    QM_LOG_INFO("{}: pid {} {}", job->agent.label, pid, describeStatus(status));
    job->pid = 0;
    // Must be cleared with the pid. runDue acts on killAt only while there is a pid, so a leftover
    // time would stay in nextDeadline for good.
    job->killAt.reset();
    job->lastExitStatus = status;
    if (job->phase == Phase::stopping) {
        finishStopping(job->agent.label);
        return;
    }
    if (job->phase == Phase::restarting) {
        job->phase = Phase::loaded;
        start(*job);
        // The list is emptied before the calls, so each waiter is answered once and a later
        // kickstart starts with a fresh list.
        std::vector<Replier> waiters = std::move(job->kickstartWaiters);
        job->kickstartWaiters.clear();
        const Reply reply =
            job->pid != 0 ? Reply{} : failure(exit_code::ioError, "Kickstart failed: 5: " + job->agent.label + " did not start");
        for (const Replier& waiter : waiters) {
            waiter(reply);
        }
        return;
    }
    if (job->agent.keepAlive && !shuttingDown_) {
        // With a throttle of 10 s and a launch at 100 s, an exit at 103 s respawns at 110 s. An
        // exit at 150 s is due at once and starts in the next runDue.
        job->respawnAt = std::max(setup_.now(), *job->lastLaunch + job->agent.throttle);
    }
}

void Supervisor::runDue() {
    const Clock::time_point now = setup_.now();
    for (auto& [label, job] : jobs_) {
        if (job.killAt && now >= *job.killAt && job.pid != 0) {
            QM_LOG_WARN("{}: pid {} outlived its exit time-out, sending SIGKILL", label, job.pid);
            setup_.launcher->signal(job.pid, SIGKILL);
            // Cleared so that SIGKILL goes out once. The job stays in the map until childExited
            // reports the process gone.
            job.killAt.reset();
        }
        if (job.respawnAt && now >= *job.respawnAt && job.pid == 0) {
            start(job);
        }
    }
    if (nextOutputCheck_ && now >= *nextOutputCheck_) {
        for (const auto& [label, job] : jobs_) {
            if (job.pid != 0) {
                setup_.launcher->capOutput(job.agent);
            }
        }
        // Reset first and set again only while an agent with output files runs, so an idle
        // supervisor has no deadline that would wake it every second.
        nextOutputCheck_.reset();
        if (hasRunningOutput()) {
            nextOutputCheck_ = now + kOutputCheckInterval;
        }
    }
}

// The earliest of the output check and all kill and respawn times, or empty when nothing is
// pending. It may lie in the past, which means runDue is due now.
std::optional<Supervisor::Clock::time_point> Supervisor::nextDeadline() const {
    std::optional<Clock::time_point> next = nextOutputCheck_;
    for (const auto& [label, job] : jobs_) {
        for (const auto& when : {job.killAt, job.respawnAt}) {
            if (when && (!next || *when < *next)) {
                next = when;
            }
        }
    }
    return next;
}

void Supervisor::loadAgentsIn(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // If the folder cannot be opened, the error-code form gives an empty range, so nothing is
    // loaded and nothing is thrown.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".plist") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order; sorting makes it predictable which of two files
    // with the same label is loaded and which is refused.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const Reply reply = bootstrap(file.string());
        if (reply.exitCode != exit_code::ok) {
            QM_LOG_WARN("login: {} not loaded: {}", file.string(), reply.output);
        }
    }
}

void Supervisor::shutDown() {
    shuttingDown_ = true;
    std::vector<std::string> idle;
    for (auto& [label, job] : jobs_) {
        if (job.pid != 0) {
            stop(job, Phase::stopping);
        } else {
            // Idle jobs are only noted here, because finishStopping erases from jobs_ and would
            // invalidate the iterator of this loop.
            idle.push_back(label);
        }
    }
    for (const std::string& label : idle) {
        finishStopping(label);
    }
}

pid_t Supervisor::pidOf(const std::string& label) const {
    const auto found = jobs_.find(label);
    return found == jobs_.end() ? 0 : found->second.pid;
}

} // namespace quavermint::launchd
