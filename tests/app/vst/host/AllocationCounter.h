#pragma once

// Counts heap allocations and frees made by a plug-in module's code (a ".vst3/" module on the
// calling stack) on one thread while it is marked, so the host can check that a plug-in's audio
// callback allocates nothing. Only where the allocator can be replaced (not under a
// sanitizer, which brings its own): allocationCountingAvailable() says so.
#include <cstdint>

namespace vsthost {

bool allocationCountingAvailable();

// Marks the calling thread for the object's lifetime; allocations and frees made on it meanwhile
// are counted: those made by a plug-in module's code, or with `everything` all of them (a test
// that calls the processor in-process).
class CountAllocationsHere final {
public:
    explicit CountAllocationsHere(bool everything = false);
    ~CountAllocationsHere();
    CountAllocationsHere(const CountAllocationsHere&) = delete;
    CountAllocationsHere& operator=(const CountAllocationsHere&) = delete;
};

// Allocations and frees counted so far.
std::uint64_t countedAllocations();

// Called by the replaced allocator for every allocation and free.
void noteAllocation() noexcept;

} // namespace vsthost
