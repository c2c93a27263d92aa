#pragma once

// How the shared ring's mapping passes between PluginIPC, which maps and unmaps it, and the
// instance's two readers, so that the mapping is never unmapped under a reader's pass:
//   - the audio thread try-locks ringMutex and loads `ring` under it, for its whole block;
//   - the capture record thread counts itself in `ringUsers` (ScopedRingUse) before it loads `ring`,
//     and in Record mode also locks ringMutex around its read of the live slot;
//   - PluginIPC withdraws the ring (withdrawRing): it publishes null first, then waits for the mutex
//     and for the counted users, and only then frees the slots and unmaps.
// The audio thread never waits: a block that finds the mutex busy plays nothing.
#include "app/vst/PluginCaptureState.h"

// The record thread's hold on the ring for one pass. Any thread but the audio thread (which uses
// ringMutex instead). Lock-free; the ring it saw stays mapped until the object goes.
class ScopedRingUse final {
public:
    explicit ScopedRingUse(PluginCaptureState& state) noexcept;
    ~ScopedRingUse();
    ScopedRingUse(const ScopedRingUse&) = delete;
    ScopedRingUse& operator=(const ScopedRingUse&) = delete;

    // The ring mapped when the pass began, or null.
    quavermint::SharedAudioBuffer* ring() const { return mapped; }

private:
    PluginCaptureState& state;
    quavermint::SharedAudioBuffer* mapped;
};

// PluginIPC's thread: publishes "no ring" and returns the ring that was mapped (null when none)
// once no reader can still be inside a pass over it. Blocks for at most one reader pass.
quavermint::SharedAudioBuffer* withdrawRing(PluginCaptureState& state);
