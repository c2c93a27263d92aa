#pragma once

// Header-only (see SimWorldBuilder.h): the shared test-support library links no sound-server
// library; tests that include this link a backend.
#include "platform/hal/ISoundServer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quavermint::test {

// Records what taps deliver, on any backend: makes the taps, one private aggregate device over
// them (in order) and an IO proc that appends each cycle's buffers, one recording per tap; then
// starts it. Everything is destroyed in the platform's order (stop, IO proc, aggregate, taps)
// when the object goes. Throws std::runtime_error naming the failed step and its status.
class TapRecorder final {
public:
    TapRecorder(hal::ISoundServer& server, std::vector<hal::TapDescription> taps) : server_(server)
    {
        try {
            build(std::move(taps));
        } catch (...) {
            release();
            throw;
        }
    }

    ~TapRecorder() { release(); }
    TapRecorder(const TapRecorder&) = delete;
    TapRecorder& operator=(const TapRecorder&) = delete;

    hal::ObjectId tap(std::size_t index = 0) const { return taps_.at(index); }
    hal::ObjectId device() const { return device_; }
    hal::IoProcId ioProc() const { return ioProc_; }
    double rate() const { return rate_; }
    std::uint32_t channels(std::size_t index = 0) const { return channels_.at(index); }

    std::vector<float> samples(std::size_t index = 0) const
    {
        std::lock_guard lock(mutex_);
        return samples_.at(index);
    }
    // The last `frames` frames of one buffer (fewer when less was recorded). Cheap enough to ask
    // often while the IO proc records: it copies only what it answers.
    std::vector<float> lastSamples(std::size_t index, std::size_t frames) const
    {
        std::lock_guard lock(mutex_);
        const std::vector<float>& all = samples_.at(index);
        const std::size_t count = std::min(all.size(), frames * std::max<std::uint32_t>(channels_.at(index), 1));
        return {all.end() - static_cast<std::ptrdiff_t>(count), all.end()};
    }
    std::size_t frames(std::size_t index = 0) const
    {
        std::lock_guard lock(mutex_);
        return samples_.at(index).size() / std::max<std::uint32_t>(channels_.at(index), 1);
    }
    std::uint64_t cycles() const
    {
        std::lock_guard lock(mutex_);
        return cycles_;
    }
    std::vector<hal::IoTimes> times() const
    {
        std::lock_guard lock(mutex_);
        return times_;
    }
    // Forgets what was recorded so far (e.g. the silence before a player was heard).
    void clear()
    {
        std::lock_guard lock(mutex_);
        for (auto& samples : samples_) {
            samples.clear();
        }
        times_.clear();
    }

private:
    void build(std::vector<hal::TapDescription> taps)
    {
        hal::AggregateDeviceDescription aggregate;
        aggregate.name = "test recorder";
        aggregate.uid = "com.quavermint.test.recorder." + (taps.empty() ? std::string() : taps.front().uuid);
        for (hal::TapDescription& description : taps) {
            description.name = "test tap";
            description.isPrivate = true;
            hal::ObjectId tap = hal::kNoObject;
            check(server_.createProcessTap(description, tap), "createProcessTap");
            taps_.push_back(tap);
            aggregate.taps.push_back({description.uuid, true});
        }
        check(server_.createAggregateDevice(aggregate, device_), "createAggregateDevice");
        check(server_.getFloat64(device_, hal::globalAddress(hal::Selector::nominalSampleRate), rate_),
              "nominalSampleRate");
        hal::BufferLayout layout;
        check(server_.getBufferLayout(device_, hal::inputAddress(hal::Selector::streamConfiguration), layout),
              "streamConfiguration");
        channels_ = layout.channelsPerBuffer;
        samples_.resize(taps_.size());
        check(server_.createIoProc(
                  device_,
                  [this](hal::ObjectId, const hal::IoTimes& times, const hal::BufferList* input) { record(times, input); },
                  ioProc_),
              "createIoProc");
        check(server_.startDevice(device_, ioProc_), "startDevice");
    }

    void record(const hal::IoTimes& times, const hal::BufferList* input)
    {
        std::lock_guard lock(mutex_);
        ++cycles_;
        times_.push_back(times);
        if (input == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < input->buffers.size() && i < samples_.size(); ++i) {
            const hal::AudioBuffer& buffer = input->buffers[i];
            if (buffer.data != nullptr) {
                samples_[i].insert(samples_[i].end(), buffer.data, buffer.data + buffer.byteSize / sizeof(float));
            }
        }
    }

    void release()
    {
        if (ioProc_ != hal::kNoIoProc) {
            server_.stopDevice(device_, ioProc_);
            server_.destroyIoProc(device_, ioProc_);
            ioProc_ = hal::kNoIoProc;
        }
        if (device_ != hal::kNoObject) {
            server_.destroyAggregateDevice(device_);
            device_ = hal::kNoObject;
        }
        for (hal::ObjectId tap : taps_) {
            server_.destroyProcessTap(tap);
        }
        taps_.clear();
    }

    static void check(hal::Status status, const char* step)
    {
        if (status != hal::Status::ok) {
            throw std::runtime_error(std::string("TapRecorder: ") + step + " failed: " + hal::statusName(status));
        }
    }

    hal::ISoundServer& server_;
    std::vector<hal::ObjectId> taps_;
    hal::ObjectId device_ = hal::kNoObject;
    hal::IoProcId ioProc_ = hal::kNoIoProc;
    double rate_ = 0;
    std::vector<std::uint32_t> channels_;

    mutable std::mutex mutex_; // guards what the IO proc records
    std::vector<std::vector<float>> samples_;
    std::vector<hal::IoTimes> times_;
    std::uint64_t cycles_ = 0;
};

} // namespace quavermint::test
