#include "AllocationCounter.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vsthost {
namespace {
// The executable's own thread-local storage is static: touching it never allocates.
thread_local bool countingHere = false;
thread_local bool countingEverything = false;
std::atomic<std::uint64_t> counted{0};

constexpr int kFramesLooked = 64;

// Whether code of a VST3 module is on the calling stack. The host's own side of the callback
// (JUCE's buffer mapping) may grow its vectors on a first block; only the plug-in is judged.
bool pluginOnTheStack() {
    void* frames[kFramesLooked];
    const int count = backtrace(frames, kFramesLooked);
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, ".vst3/") != nullptr) {
            return true;
        }
    }
    return false;
}
} // namespace

void noteAllocation() noexcept {
    if (!countingHere) {
        return;
    }
    countingHere = false; // the look at the stack must not count itself
    if (countingEverything || pluginOnTheStack()) {
        counted.fetch_add(1, std::memory_order_relaxed);
    }
    countingHere = true;
}

CountAllocationsHere::CountAllocationsHere(bool everything) {
    // The first backtrace loads the unwinder, which allocates: do it before counting starts.
    static const bool unwinderLoaded = [] {
        void* frame[1];
        return backtrace(frame, 1) >= 0;
    }();
    (void)unwinderLoaded;
    countingEverything = everything;
    countingHere = true;
}

CountAllocationsHere::~CountAllocationsHere() {
    countingHere = false;
    countingEverything = false;
}

std::uint64_t countedAllocations() {
    return counted.load(std::memory_order_relaxed);
}

#if QM_COUNT_ALLOCATIONS
bool allocationCountingAvailable() {
    return true;
}
#else
bool allocationCountingAvailable() {
    return false;
}
#endif

} // namespace vsthost

#if QM_COUNT_ALLOCATIONS
// glibc's allocator under its own names; the definitions below replace malloc and its relatives
// for the whole process, plug-in modules included (they bind to the executable's symbols first).
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) {
    vsthost::noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    vsthost::noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    vsthost::noteAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    vsthost::noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    vsthost::noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    vsthost::noteAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return 12; // ENOMEM
    }
    *result = pointer;
    return 0;
}

void free(void* pointer) {
    if (pointer != nullptr) {
        vsthost::noteAllocation();
    }
    __libc_free(pointer);
}
}
#endif
