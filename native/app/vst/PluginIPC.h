#pragma once

// The plug-in instance's link to the background capture service: a thread named "Plugin IPC" that
// the processor creates in prepareToPlay (or the editor earlier) and stops in releaseResources. It
// runs one PluginLink pass a second, and at once when a request is posted; only the latest request
// posted before a pass is carried out.
#include "app/vst/IServiceLink.h"
#include "app/vst/PluginLink.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class PluginIPC final : public IServiceLink, private juce::Thread {
public:
    static constexpr int kPassIntervalMs = 1000;
    static constexpr int kStopTimeoutMs = 2000;

    explicit PluginIPC(PluginCaptureState& state, PluginLink::Services services = PluginLink::Services::standard());
    // Stops the thread (allowing 2000 ms) if it still runs.
    ~PluginIPC() override;
    PluginIPC(const PluginIPC&) = delete;
    PluginIPC& operator=(const PluginIPC&) = delete;

    void start() override;
    void requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) override;
    void requestStopCapture() override;
    void requestStartDaemon() override;
    void requestChainRefresh() override;
    void stop(int timeoutMs) override;

private:
    void run() override;
    void post(PluginLink::Request request);
    PluginLink::Request take();
    static PluginLink::Services withThreadPause(PluginLink::Services services, PluginIPC& owner);

    // Written by any thread (the request setters), taken by the link thread.
    std::atomic<std::uint32_t> request{PluginLink::none};
    std::atomic<std::uint32_t> requestedRate{48000};
    std::atomic<std::uint32_t> requestedChannels{2};
    std::atomic<std::uint32_t> requestedBlockSize{512};

    PluginLink link; // the link thread's
};
