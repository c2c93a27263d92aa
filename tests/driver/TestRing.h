#pragma once

// A shared audio ring under a test's own name, written the way the service writes it: format words,
// heartbeat and audio through the ring's library. Unlinked when the object goes.
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::test {

class TestRing final {
public:
    explicit TestRing(std::string name);
    ~TestRing();
    TestRing(const TestRing&) = delete;
    TestRing& operator=(const TestRing&) = delete;

    SharedAudioBuffer& ring() { return *mapping; }

    // A capture started: positions reset, then the output format published.
    void startCapture(std::uint32_t rate, std::uint32_t channels);
    // Writes interleaved samples as the service's sink does.
    void write(const std::vector<float>& samples);
    void beat();
    // Sets the rate word as it is (no clamping), for rates the device cannot play.
    void setRateWord(std::uint32_t rate);

    std::uint64_t writePos() const;
    std::uint64_t devicePos() const;
    void setDevicePos(std::uint64_t position);

private:
    std::string name;
    SharedRingMapping mapping;
};

} // namespace quavermint::test
