#pragma once

// Header-only (see SimWorldBuilder.h): tests that include it link quavermint_hal_sim.
#include "platform/hal/ISoundServer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavermint::test {

// Records what one tap delivers: makes the tap, a private aggregate device over it and an IO proc
// that appends every cycle's first buffer (interleaved) to `samples`. Everything is destroyed in
// the platform's order (stop, IO proc, aggregate, tap) when the object goes. Throws
// std::runtime_error when a step fails, naming it and the status.
class SimTapRecording final {
public:
    SimTapRecording(hal::ISoundServer& server, hal::TapDescription description) : server_(server)
    {
        description.name = "test tap";
        description.isPrivate = true;
        check(server_.createProcessTap(description, tap_), "createProcessTap");
        check(server_.getStreamFormat(tap_, hal::globalAddress(hal::Selector::tapFormat), format_), "tapFormat");
        hal::AggregateDeviceDescription aggregate;
        aggregate.name = "test aggregate";
        aggregate.uid = "com.quavermint.test." + description.uuid;
        aggregate.taps = {{description.uuid, true}};
        check(server_.createAggregateDevice(aggregate, device_), "createAggregateDevice");
        check(server_.createIoProc(
                  device_,
                  [this](hal::ObjectId, const hal::IoTimes& times, const hal::BufferList* input) {
                      std::lock_guard lock(mutex_);
                      ++cycles_;
                      lastInputTime_ = times.inputTime;
                      if (input == nullptr || input->buffers.empty() || input->buffers[0].data == nullptr) {
                          return;
                      }
                      const hal::AudioBuffer& buffer = input->buffers[0];
                      samples_.insert(samples_.end(), buffer.data, buffer.data + buffer.byteSize / sizeof(float));
                  },
                  ioProc_),
              "createIoProc");
        check(server_.startDevice(device_, ioProc_), "startDevice");
    }

    ~SimTapRecording()
    {
        server_.stopDevice(device_, ioProc_);
        server_.destroyIoProc(device_, ioProc_);
        server_.destroyAggregateDevice(device_);
        server_.destroyProcessTap(tap_);
    }
    SimTapRecording(const SimTapRecording&) = delete;
    SimTapRecording& operator=(const SimTapRecording&) = delete;

    hal::ObjectId tap() const { return tap_; }
    hal::ObjectId device() const { return device_; }
    hal::IoProcId ioProc() const { return ioProc_; }
    const hal::StreamFormat& format() const { return format_; }

    std::vector<float> samples() const
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::uint64_t cycles() const
    {
        std::lock_guard lock(mutex_);
        return cycles_;
    }

    // Largest magnitude of one channel (all channels when `channel` < 0).
    float peak(int channel = -1) const
    {
        const std::vector<float> all = samples();
        const std::uint32_t channels = std::max<std::uint32_t>(format_.channels, 1);
        float peak = 0.0f;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (channel < 0 || static_cast<int>(i % channels) == channel) {
                peak = std::max(peak, std::fabs(all[i]));
            }
        }
        return peak;
    }

private:
    static void check(hal::Status status, const char* step)
    {
        if (status != hal::Status::ok) {
            throw std::runtime_error(std::string("SimTapRecording: ") + step + " failed: " + hal::statusName(status));
        }
    }

    hal::ISoundServer& server_;
    hal::ObjectId tap_ = hal::kNoObject;
    hal::ObjectId device_ = hal::kNoObject;
    hal::IoProcId ioProc_ = hal::kNoIoProc;
    hal::StreamFormat format_;
    mutable std::mutex mutex_; // guards the three below (IO thread writes, test reads)
    std::vector<float> samples_;
    std::uint64_t cycles_ = 0;
    hal::HostTime lastInputTime_ = 0;
};

} // namespace quavermint::test
