#pragma once

// The service's process as its capture side sees it: the ring, the socket clients and the user.
// Handed to the ICaptureService factory at start-up; lives as long as the service runs. Main
// thread only.
#include "core/ring/SharedAudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quavermint {

class IServiceContext {
public:
    virtual ~IServiceContext() = default;

    // The ring the capture writes, and the name readers map it by (for the StartCapture reply).
    virtual SharedAudioBuffer& ring() = 0;
    virtual const std::string& ringName() const = 0;

    // Queues a whole message for every socket client except `exceptClient` (-1: all). Sandboxed
    // peers never receive notifications. Clients that fail are dropped (and reported gone).
    virtual void broadcast(const std::uint8_t* message, std::size_t length, int exceptClient = -1) = 0;

    // Connected socket clients right now.
    virtual std::size_t socketClientCount() const = 0;

    // A desktop notification; returns at once.
    virtual void notifyUser(const std::string& title, const std::string& text) = 0;
};

} // namespace quavermint
