#include "app/vst/PluginIPC.h"

PluginIPC::PluginIPC(PluginCaptureState& sharedState) : juce::Thread("Plugin IPC"), state(sharedState) {}

PluginIPC::~PluginIPC() {
    stop(kStopTimeoutMs);
}

void PluginIPC::start() {
    startThread(juce::Thread::Priority::low);
}

void PluginIPC::requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) {
    requestedRate.store(rate, std::memory_order_relaxed);
    requestedChannels.store(channels, std::memory_order_relaxed);
    requestedBlockSize.store(blockSize, std::memory_order_relaxed);
    // Release: the thread that takes the request sees the three values stored above.
    post(startCapture);
}

void PluginIPC::requestStopCapture() {
    post(stopCapture);
}

void PluginIPC::requestStartDaemon() {
    post(startDaemon);
}

void PluginIPC::requestChainRefresh() {
    chainRefreshCounter.store(kChainRefreshNow, std::memory_order_relaxed);
}

void PluginIPC::stop(int timeoutMs) {
    signalThreadShouldExit();
    notify();
    stopThread(timeoutMs);
}

void PluginIPC::post(Request posted) {
    request.store(posted, std::memory_order_release);
    notify();
}

void PluginIPC::run() {
    while (!threadShouldExit()) {
        runPass();
        wait(kPassIntervalMs);
    }
    runExitPath();
}

void PluginIPC::runPass() {
    // The service connection, the lease and the capture requests are carried out here once the
    // link speaks the control protocol; until then a request is taken and dropped.
    request.exchange(none, std::memory_order_acquire);
    chainRefreshCounter.fetch_add(1, std::memory_order_relaxed);
}

void PluginIPC::runExitPath() {
    request.exchange(none, std::memory_order_acquire);
    state.capturing.store(false, std::memory_order_relaxed);
}
