#pragma once

// What the service's process (start-up, transports, main loop) needs of the capture side: the
// message handlers and the capture engine behind them. The engine's handlers implement it
// (MessageHandlers); PendingCaptureService answers what it can without an engine.
//
// Everything is called on the service's main thread, one call at a time.
#include "service/HandlerTable.h"

#include <cstdint>
#include <string>

namespace quavermint {

// A capture that ended by itself, as the main loop tells the clients (notification 0x201) and,
// with no socket client connected, the user.
struct StopNotice {
    std::uint32_t code = 0;
    std::string text; // at most 191 bytes go on the wire
    bool notify = false;
};

class ICaptureService {
public:
    virtual ~ICaptureService() = default;

    // Start-up: fills the table for the types SetCaptureSource (11), StartCapture (1),
    // StopCapture (2), QueryStatus (3), Heartbeat (4), ClientHello (6), SetFeedbackProtection (5)
    // and SetLevelCompensation (8). A StartCapture reply may carry status 0 only when the ring holds
    // (or is about to hold) the capture: the sandbox transport hands the ring over on exactly that.
    virtual void registerHandlers(HandlerTable& table) = 0;

    // A socket client (its descriptor) or a sandboxed peer (its negative id) went away. Ids that
    // hold nothing are ignored. Called while a dropped socket client is still counted.
    virtual void handleClientDisconnect(int clientId) = 0;

    // Main loop, every pass.
    virtual bool isCapturing() const = 0;
    virtual StopNotice tick() = 0;
    // Readable when tick() may have news (a capture ended by itself), so the loop need not wake on
    // a timer for it; -1 when the capture side has none. takeWakeEvents() empties it.
    virtual int wakeDescriptor() const { return -1; }
    virtual void takeWakeEvents() {}

    // Main loop, while capturing: the saved source selection changed.
    virtual void setEchoCancellationEnabled(bool enabled) = 0;
    virtual void setInputGain(float gain) = 0;

    // Shutdown, first: stops any capture and stores the final write position.
    virtual void shutdown() = 0;
};

} // namespace quavermint
