#pragma once

// Which applications could the user capture right now, and which of them are playing. Two
// sources are merged: the running applications, playing or not, and the sound server's process
// objects that produce output, each credited to the listed application above it in its parent
// chain (an application's helper processes count for the application). The menu-bar
// application turns chosen applications into process ids with it; the source picker shows it
// through AudioAppListScanner.

#include "platform/apps/AudioApp.h"

#include <vector>

namespace quavermint {

namespace hal {
class ISoundServer;
}
namespace os {
class IProcessTable;
class IRunningApplications;
} // namespace os

// What the list is made from. All must outlive the call.
struct AudioAppSources {
    const hal::ISoundServer* soundServer;       // null: no audio process objects (server unreachable)
    const os::IProcessTable& processes;         // process names and parent chains
    const os::IRunningApplications& applications;
};

// Builds the list afresh (no state is kept between calls): playing entries first, each group by
// name in byte order. Never lists this product's own processes ("com.quavermint..."), the routing
// tools' companion process ("com.rogueamoeba.arkaudiod", any letter case) or a process without a
// key. Icons only when `withIcons` (pass false when they are not shown: it saves the work).
// Any thread (concurrent calls are independent); blocks on the sound server and /proc. Never
// throws for failed queries: it returns what it gathered.
std::vector<AudioApp> listAudioApps(bool withIcons, const AudioAppSources& sources);

// The same on this machine: the process's sound server (none when it cannot be reached), /proc
// and the applications of the user's desktop entries.
std::vector<AudioApp> listAudioApps(bool withIcons);

} // namespace quavermint
