#pragma once

// What the processor and the editor ask of an instance's link to the capture service. PluginIPC is
// the link of the plug-in; a test can count what was asked instead.
//
// Requests only store their values and wake the link; the link carries out the latest one on its
// own thread, so a request posted before an earlier one was taken replaces it. Any thread; never
// blocks, except `stop`.
#include <cstdint>

class IServiceLink {
public:
    virtual ~IServiceLink() = default;

    // Starts the link's thread (low priority). Called once, right after construction.
    virtual void start() = 0;

    // Start a capture at the host's format (prepareToPlay).
    virtual void requestStartCapture(std::uint32_t rate, std::uint32_t channels, std::uint32_t blockSize) = 0;
    // Stop the capture (the last prepared instance's release; the editor when the source changes).
    virtual void requestStopCapture() = 0;
    // Start the service through the menu-bar application (the editor's "Start Daemon").
    virtual void requestStartDaemon() = 0;
    // Look at the host's process chain again on the next pass (a prepared-again instance).
    virtual void requestChainRefresh() = 0;

    // Asks the thread to exit, wakes it and waits up to `timeoutMs` for it. Blocks. On its way out
    // the thread sends a pending StopCapture, gives up the capture lease and releases the ring.
    virtual void stop(int timeoutMs) = 0;
};
