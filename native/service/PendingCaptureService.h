#pragma once

#include "service/ICaptureService.h"
#include "service/IServiceContext.h"

namespace quavermint {

// The capture side of a service that has no capture engine built in: it answers every message it
// can answer without one, and refuses every StartCapture with internal_error (never "ok", so no
// client maps a ring nobody writes). Replaced by the engine's handlers when they are built in.
class PendingCaptureService final : public ICaptureService {
public:
    static constexpr const char* kRefusal =
        "Capture is not available: this service was built without its capture engine.";

    explicit PendingCaptureService(IServiceContext& context) : context(context) {}

    void registerHandlers(HandlerTable& table) override;
    void handleClientDisconnect(int) override {}
    bool isCapturing() const override { return false; }
    StopNotice tick() override { return {}; }
    void setEchoCancellationEnabled(bool) override {}
    void setInputGain(float) override {}
    void shutdown() override;

private:
    IServiceContext& context;
};

} // namespace quavermint
