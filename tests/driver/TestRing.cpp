/*
 * Plays the producer's side of a shared audio ring by forwarding to the ring library, and lets a
 * test read or overwrite the device's read position.
 */
#include "driver/TestRing.h"

#include "core/ring/RingWriteSignal.h"

#include <atomic>
#include <stdexcept>

namespace quavermint::test {

// The name member is declared before mapping, so create reads the filled member, not the
// moved-from parameter.
TestRing::TestRing(std::string name_) : name(std::move(name_)), mapping(SharedRingMapping::create(name)) {
    if (!mapping) {
        throw std::runtime_error("TestRing: cannot create " + name);
    }
}

TestRing::~TestRing() {
    mapping.reset();
    SharedRingMapping::unlink(name);
}

void TestRing::startCapture(std::uint32_t rate, std::uint32_t channels) {
    resetSharedAudioBufferForCapture(*mapping);
    publishSharedAudioFormat(*mapping, rate, channels);
}

void TestRing::write(const std::vector<float>& samples) {
    // The library takes bytes: 4 samples become 16 with a four-byte float.
    writeSharedAudioBuffer(*mapping, samples.data(), samples.size() * sizeof(float));
    signalSharedAudioWrite(*mapping);
}

void TestRing::beat() { beatSharedAudioBuffer(*mapping); }

void TestRing::setRateWord(std::uint32_t rate) {
    std::atomic_ref<std::uint32_t>(mapping->sampleRate).store(rate);
}

std::uint64_t TestRing::writePos() const { return loadWritePos(*mapping); }

std::uint64_t TestRing::devicePos() const { return loadReadPos(*mapping, kDeviceSlot); }

void TestRing::setDevicePos(std::uint64_t position) {
    // This bypasses the ring library, so the position is stored exactly as given.
    std::atomic_ref<std::uint64_t>(mapping->readPos[kDeviceSlot]).store(position);
}

} // namespace quavermint::test
