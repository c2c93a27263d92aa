/*
 * Reads the default output's nominal rate, turning any std::exception from the queries into 0.
 */
#include "service/engine/DefaultOutputSampleRate.h"

#include "platform/capture/OutputDeviceQueries.h"

#include <exception>

namespace quavermint {

std::uint32_t defaultOutputSampleRate(const hal::ISoundServer& server)
{
    try {
        const double rate = nominalSampleRate(server, getDefaultOutputDevice(server));
        // Casting an out-of-range double is undefined, so the bounds come first; NaN fails them
        // and gives 0.
        return rate > 0.0 && rate < 4.0e9 ? static_cast<std::uint32_t>(rate) : 0;
    } catch (const std::exception&) {
        return 0; // no readable default output
    }
}

} // namespace quavermint
