// The shared ring's header as another process may have left it: every reader duty (slot claim,
// format, the read routine with and without a drain limit, stamp and release) on a header filled
// from the input. Copies must stay inside the data area and within the destination.
#include "core/ring/RingReader.h"
#include "core/ring/RingReaderSlot.h"
#include "core/ring/SharedAudioBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace quavermint;

// Reads a value from the front of the input, or zero when it has run out.
template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

SharedAudioBuffer& ringFor(const std::uint8_t* header, std::size_t length) {
    static const auto ring = std::make_unique<SharedAudioBuffer>();
    std::memset(ring.get(), 0, kRingHeaderBytes);
    std::memcpy(ring.get(), header, length < kRingHeaderBytes ? length : kRingHeaderBytes);
    return *ring;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto claimAt = take<std::uint16_t>(data, size);
    const auto destinationBytes = take<std::uint16_t>(data, size) % 8192;
    const auto limit = take<std::uint64_t>(data, size);
    const auto useDeviceSlot = take<std::uint8_t>(data, size) & 1;
    SharedAudioBuffer& ring = ringFor(data, size);

    const RingFormat format = ringFormat(ring);
    // Rate 0 means "no capture yet".
    if (format.channels < 1 || format.channels > 16 || (format.sampleRate != 0 && (format.sampleRate < 8000 || format.sampleRate > 384000))) {
        __builtin_trap(); // a reader must never see a header's format unclamped
    }
    RingReader reader = useDeviceSlot ? deviceSlotReader(ring) : claimReaderSlot(ring, claimAt);
    std::vector<std::byte> destination(destinationBytes);
    const std::size_t frameBytes = format.frameBytes();
    for (int round = 0; round < 3; ++round) {
        const RingRead read = readSharedAudioBuffer(ring, reader, destination, frameBytes, round == 1 ? limit : kNoReadLimit);
        if (read.bytes > destination.size() || (frameBytes != 0 && read.bytes % frameBytes != 0)) {
            __builtin_trap();
        }
    }
    if (!useDeviceSlot) {
        stampReaderSlot(ring, reader, static_cast<std::uint16_t>(claimAt + 1));
        releaseReaderSlot(ring, reader);
    }
    return 0;
}
