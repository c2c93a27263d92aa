// Scenario files of the simulated sound server (QUAVERMINT_AUDIO_BACKEND=sim:<file>): a bad file is
// refused with a SimScenarioError naming what is wrong, never a crash or another exception.
#include "platform/hal/sim/SimScenario.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        quavermint::hal::sim::loadScenarioText(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const quavermint::hal::sim::SimScenarioError&) {
    }
    return 0;
}
