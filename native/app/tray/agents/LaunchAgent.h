#pragma once

// The capture service and the menu-bar application as per-user launch agents: their property lists
// in "~/Library/LaunchAgents", loaded into the user's GUI domain through launchctl (namespace
// quavermint::launch_agent). Works only through files and launchctl and keeps no state but the
// exit codes of the last kickstart and the last bootstrap.
//
// All functions block while launchctl runs (up to 5000 ms per call) and may be called from any
// thread; install, uninstall and enableDaemonService never overlap each other. Failures are logged
// and returned as codes, never thrown.
namespace quavermint::launch_agent {

// Absolute paths that replace the installed launchctl stand-in and capture service (for tests).
inline constexpr const char* kLaunchctlProgramEnv = "QUAVERMINT_LAUNCHCTL";
inline constexpr const char* kServiceProgramEnv = "QUAVERMINT_DAEMON_PROGRAM";

enum class Status : int {
    installed = 0,    // both files present and both agents loaded
    plistOnly = 1,    // at least one file present, but not everything loaded
    notInstalled = 2, // neither file present
};

// Writes both agents for the daemon mode and loads them. False when an agent's file was not
// written; true otherwise, also when loading failed (the agents then load at the next login).
bool install(bool onDemand);

// "kickstart -k" of the service (a running instance is ended first). The exit code, -1 when
// launchctl did not run or did not end properly.
int kickstartDaemon();

Status getStatus();

int lastKickstartExit();
int lastBootstrapExit();

// True when the home folder's path begins with "/Volumes/".
bool homeIsOnExternalVolume();

// Whether launchctl's print-disabled lists the service as disabled.
bool isDaemonDisabled();

// Enables the service's label; true when it is no longer disabled afterwards.
bool enableDaemonService();

// Unloads both agents and deletes their files. False when a file could not be deleted.
bool uninstall();

} // namespace quavermint::launch_agent
