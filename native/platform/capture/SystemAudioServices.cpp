/*
 * Puts together the service's real set of capture dependencies. The process table and the process
 * state are created once and shared by every call, while the struct around them is new each time.
 */
#include "platform/capture/SystemAudioServices.h"

#include "platform/hal/backends/SoundServerFactory.h"
#include "platform/os/DispatchQueue.h"
#include "platform/os/ProcProcessTable.h"

#include <unistd.h>

namespace quavermint {

SystemAudioServices SystemAudioServices::processDefaults()
{
    // Function-local statics are initialised once even when threads race here. Sharing the state
    // is what keeps the name counters from repeating between sources of one process.
    static const auto state = std::make_shared<CaptureProcessState>();
    static const auto table = std::make_shared<os::ProcProcessTable>();
    SystemAudioServices services;
    services.server = hal::processSoundServer();
    services.processes = table;
    services.clock = &steadyCaptureClock();
    services.makeQueue = [](const std::string& label, os::QualityOfService qos) -> std::shared_ptr<os::IDispatchQueue> {
        return std::make_shared<os::DispatchQueue>(label, qos);
    };
    services.processState = state;
    services.selfPid = static_cast<std::int32_t>(::getpid());
    return services;
}

} // namespace quavermint
