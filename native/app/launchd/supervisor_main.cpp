// quavermint-launchd: the per-user agent supervisor. Started by launchctl on first use, or at login
// with "--login" by its desktop autostart entry, when it also loads the agents folder.
#include "app/launchd/AgentProcessLauncher.h"
#include "app/launchd/SupervisorServer.h"
#include "platform/os/FileLimit.h"

#include <spdlog/spdlog.h>

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    // Descriptors the starting process leaked must not reach the agents.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    spdlog::set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
    // Agents start with the limit we were given, as programs expect; they raise it themselves.
    const quavermint::os::RaisedFileLimit fileLimit = quavermint::os::raiseOpenFileLimit();
    const bool atLogin = argc > 1 && std::strcmp(argv[1], "--login") == 0;
    quavermint::launchd::SupervisorServer server(quavermint::launchd::LaunchdPaths::forCurrentUser(),
                                                 std::make_shared<quavermint::launchd::AgentProcessLauncher>(fileLimit.previous));
    return server.run(atLogin);
}
