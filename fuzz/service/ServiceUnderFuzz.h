#pragma once

// The capture service's handlers as the fuzz targets drive them: the real engine and handlers on
// the simulated sound server (a speaker, a microphone, two playing programs), in this process.
// The capture's set-up retries pause on a clock whose sleeps return at once: a request naming
// programs that cannot be tapped would otherwise hold a run for two seconds.
#include "service/engine/EngineRig.h"
#include "support/InstantCaptureClock.h"

#include <spdlog/spdlog.h>

#include <cstdint>

namespace quavermint::fuzz {

class ServiceUnderFuzz final {
public:
    // One per process, as in the service, and never destroyed: a capture still running at exit
    // would otherwise stop after the logger is gone.
    static ServiceUnderFuzz& instance() {
        static ServiceUnderFuzz* const service = new ServiceUnderFuzz;
        return *service;
    }

    std::uint32_t dispatch(int clientId, std::uint32_t type, const std::uint8_t* payload, std::uint32_t length,
                           std::uint8_t* reply) {
        return rig.handlers().dispatchMessage(clientId, type, payload, length, reply);
    }
    void clientGone(int clientId) { rig.handlers().handleClientDisconnect(clientId); }

private:
    ServiceUnderFuzz() {
        spdlog::set_level(spdlog::level::err); // the handlers log every request: keep the runs fast
        rig.captureClock = &clock;
    }
    test::InstantCaptureClock clock;
    test::EngineRig rig;
};

} // namespace quavermint::fuzz
