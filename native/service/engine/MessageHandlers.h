#pragma once

// The service's capture side: the handlers that turn control-protocol requests into actions of the
// capture engine and into replies and notifications. The same handlers serve socket clients
// (client id = descriptor) and sandboxed peers (negative ids); notifications go to socket clients
// only. Everything runs on the service's main thread, one call at a time.
#include "service/ICaptureService.h"
#include "service/IServiceContext.h"
#include "service/engine/AnnouncedMismatches.h"
#include "service/engine/CaptureEngine.h"
#include "service/engine/ConfiguredSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace quavermint {

class MessageHandlers final : public ICaptureService {
public:
    static constexpr std::uint32_t kCapabilities = 3;

    struct Environment {
        CaptureEngine::Environment engine;
        // The saved source selection, read at every StartCapture.
        std::filesystem::path selectionFile;
        // ipc::RoutingTool bits of the audio-routing tools running; by default the census of the
        // engine's sound server (0 while there is none).
        std::function<std::uint32_t()> routingTools;
    };

    // The engine is made on the context's ring; `context` outlives this object.
    MessageHandlers(IServiceContext& context, Environment environment);

    void registerHandlers(HandlerTable& table) override;
    // Looks the type up among the eight handlers: the reply's length, 0 (no reply) for an unknown type.
    std::uint32_t dispatchMessage(int clientId, std::uint32_t type, const std::uint8_t* payload, std::uint32_t length,
                                  std::uint8_t* reply);
    void handleClientDisconnect(int clientId) override;

    bool isCapturing() const override { return engine_->isCapturing(); }
    StopNotice tick() override { return engine_->tick(); }
    int wakeDescriptor() const override { return engine_->wakeDescriptor(); }
    void takeWakeEvents() override { engine_->takeWakeEvents(); }
    void setEchoCancellationEnabled(bool enabled) override { engine_->setEchoCancellationEnabled(enabled); }
    void setInputGain(float gain) override { engine_->setInputGain(gain); }
    void shutdown() override { engine_->shutdown(); }

    CaptureEngine& engine() { return *engine_; }
    ConfiguredSource configuredSource();

    // The handlers (payload may be null when length is 0; reply holds 256 zeroed bytes).
    std::uint32_t handleSetCaptureSource(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                         std::uint8_t* reply);
    std::uint32_t handleStartCapture(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                     std::uint8_t* reply);
    std::uint32_t handleStopCapture(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                    std::uint8_t* reply);
    std::uint32_t handleQueryStatus(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                    std::uint8_t* reply);
    std::uint32_t handleHeartbeat(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                  std::uint8_t* reply);
    std::uint32_t handleClientHello(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                    std::uint8_t* reply);
    std::uint32_t handleSetFeedbackProtection(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                              std::uint8_t* reply);
    std::uint32_t handleSetLevelCompensation(int clientId, const std::uint8_t* payload, std::uint32_t length,
                                             std::uint8_t* reply);

private:
    void broadcastCaptureState(bool capturing, std::uint32_t rate, std::uint32_t channels, int exceptClient);

    IServiceContext& context;
    Environment environment;
    std::unique_ptr<CaptureEngine> engine_;
    HandlerTable table;

    std::mutex configuredSourceMutex; // guards configured; never held while the engine runs
    ConfiguredSource configured;

    AnnouncedMismatches announcedMismatches;
};

} // namespace quavermint
