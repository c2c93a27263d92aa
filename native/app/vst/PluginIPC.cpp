/*
 * Drives the plug-in's service link from a thread of its own, so that the threads asking for
 * something never wait on the service. A request is one atomic word beside three format values: a
 * setter stores it and wakes the thread, and the loop exchanges it for none and hands it to a link
 * pass. When the loop ends, normally or by a C++ exception, the link's exit path gives up the
 * lease, the ring and the connection.
 */
#include "app/vst/PluginIPC.h"

#include "core/log/Log.h"
#include "core/telemetry/Sentry.h"

#include <cxxabi.h>

PluginIPC::PluginIPC(PluginCaptureState& state, PluginLink::Services services)
    : juce::Thread("Plugin IPC"), link(state, withThreadPause(std::move(services), *this)) {}

// The thread has to end before the members go, because its passes run on `link`.
PluginIPC::~PluginIPC() {
    stop(kStopTimeoutMs);
}

// The link's waits inside a pass end early when the thread is asked to exit.
PluginLink::Services PluginIPC::withThreadPause(PluginLink::Services services, PluginIPC& owner) {
    services.pause = [&owner](int ms) {
        // A posted request also ends this wait early, and the pause then still returns true.
        owner.wait(ms);
        return !owner.threadShouldExit();
    };
    return services;
}

void PluginIPC::start() {
    startThread(juce::Thread::Priority::low);
}

void PluginIPC::requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) {
    requestedRate.store(rate, std::memory_order_relaxed);
    requestedChannels.store(channels, std::memory_order_relaxed);
    requestedBlockSize.store(blockSize, std::memory_order_relaxed);
    post(PluginLink::startCapture); // release: the link thread sees the three values stored above
}

void PluginIPC::requestStopCapture() {
    post(PluginLink::stopCapture);
}

void PluginIPC::requestStartDaemon() {
    post(PluginLink::startDaemon);
}

void PluginIPC::requestChainRefresh() {
    link.requestChainRefresh();
}

void PluginIPC::stop(int timeoutMs) {
    signalThreadShouldExit();
    notify();
    stopThread(timeoutMs);
}

void PluginIPC::post(PluginLink::Request posted) {
    request.store(posted, std::memory_order_release);
    notify();
}

PluginLink::Request PluginIPC::take() {
    return static_cast<PluginLink::Request>(request.exchange(PluginLink::none, std::memory_order_acquire));
}

void PluginIPC::run() {
    try {
        while (!threadShouldExit()) {
            const PluginLink::Request taken = take();
            link.runPass(taken, {requestedRate.load(std::memory_order_relaxed),
                                 requestedChannels.load(std::memory_order_relaxed),
                                 requestedBlockSize.load(std::memory_order_relaxed)});
            // A notify that arrives during the pass stays latched, so this wait returns at once
            // and the new request is not left for a second.
            wait(kPassIntervalMs);
        }
        // A request posted just before the stop is still taken here; the exit path acts on a stop.
        link.runExitPath(take());
    } catch (const abi::__forced_unwind&) {
        throw; // a thread cancelled by a stop time-out unwinds through here
    } catch (const std::exception& e) {
        quavermint::sentry::captureException("PluginIPC::run", e.what());
        QM_LOG_ERROR("PluginIPC: thread exiting on exception: {}", e.what());
        link.runExitPath(PluginLink::none);
    } catch (...) {
        quavermint::sentry::captureException("PluginIPC::run", "non-std exception");
        QM_LOG_ERROR("PluginIPC: thread exiting on unknown exception");
        link.runExitPath(PluginLink::none);
    }
}
