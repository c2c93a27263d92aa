#pragma once

// The worlds the sound-server contract runs in: a stage per backend that sets up the same devices
// and players, so that one test body holds the sim and the pulse backend to one contract.
#include "platform/hal/ISoundServer.h"
#include "platform/hal/pulse/PulseSoundServer.h"
#include "platform/hal/sim/SimWorld.h"
#include "support/PrivatePulseServer.h"
#include "support/TonePlayer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace quavermint::hal::contract {

// The devices every stage has (names as the private PulseAudio server of the tests has them):
//   kStereoOutput  "qm_null", 2 ch 48 kHz, the default output
//   kEightChannel  "qm_8ch", 8 ch 48 kHz, FL FR RL RR FC LFE SL SR
//   kOtherOutput   "qm_feed", 2 ch 48 kHz; what plays there is heard on kLoopInput
//   kSilentInput   "qm_mic", 1 ch 48 kHz, silent, the default input
//   kLoopInput     "qm_loop", 2 ch 48 kHz
inline const std::string kStereoOutput = test::PrivatePulseServer::kDefaultSink;
inline const std::string kEightChannel = test::PrivatePulseServer::kEightChannelSink;
inline const std::string kOtherOutput = test::PrivatePulseServer::kFeedSink;
inline const std::string kSilentInput = test::PrivatePulseServer::kNullSource;
inline const std::string kLoopInput = test::PrivatePulseServer::kLoopSource;
inline constexpr double kRate = 48000.0;

class Stage {
public:
    virtual ~Stage() = default;
    virtual ISoundServer& server() = 0;
    // Starts a player; returns its pid once its process object exists.
    virtual std::int32_t play(const test::TonePlayer::Options& options) = 0;
    virtual void setCorked(std::int32_t pid, bool corked) = 0;
    virtual void quit(std::int32_t pid) = 0;
    virtual void setDefaultOutput(const std::string& uid) = 0;
    // kLoopInput hears a sine of `hz` from now on.
    virtual void feedLoopInput(double hz) = 0;
    // Lets the world go on (sim: its clock; pulse: real time) until `done` holds; false when it
    // did not within the deadline (10 s of simulated time; 20 s of real time, for a loaded machine).
    virtual bool waitUntil(const std::function<bool()>& done) = 0;
};

// --- sim ----------------------------------------------------------------------------------------------

class SimStage final : public Stage {
public:
    SimStage()
    {
        using sim::DeviceSpec;
        stereo_ = world_.addDevice(DeviceSpec::output("Quavermint Test Output", kStereoOutput, 2));
        world_.addDevice(DeviceSpec::output("Quavermint Test 7.1", kEightChannel, 8));
        other_ = world_.addDevice(DeviceSpec::output("Quavermint Test Feed", kOtherOutput, 2));
        const ObjectId mic = world_.addDevice(DeviceSpec::input("Quavermint Test Microphone", kSilentInput, 1));
        loop_ = world_.addDevice(DeviceSpec::input("Quavermint Test Loop", kLoopInput, 2));
        world_.setDefaultOutput(stereo_);
        world_.setDefaultInput(mic);
    }

    ISoundServer& server() override { return world_; }

    std::int32_t play(const test::TonePlayer::Options& options) override
    {
        sim::ProcessSpec spec;
        spec.pid = nextPid_++;
        spec.bundleId = options.applicationId.empty() ? "pacat" : options.applicationId;
        spec.name = "pacat";
        spec.playing = true;
        spec.signal = sim::Signal::sine(options.frequency, static_cast<float>(options.amplitude));
        if (!options.device.empty()) {
            ObjectId device = kNoObject;
            world_.translateUidToDevice(options.device, device);
            spec.outputDevices = {device};
            if (device == other_) {
                world_.setDeviceInputSignal(loop_, spec.signal);
            }
        }
        if (!options.channelMap.empty()) {
            spec.channels = positionsOnEightChannels(options.channelMap);
        }
        world_.addProcess(spec);
        return spec.pid;
    }

    void setCorked(std::int32_t pid, bool corked) override { world_.setPlaying(world_.processObjectOf(pid), !corked); }
    void quit(std::int32_t pid) override { world_.removeProcess(world_.processObjectOf(pid)); }

    void setDefaultOutput(const std::string& uid) override
    {
        ObjectId device = kNoObject;
        world_.translateUidToDevice(uid, device);
        world_.setDefaultOutput(device);
    }

    void feedLoopInput(double hz) override { world_.setDeviceInputSignal(loop_, sim::Signal::sine(hz, 0.5f)); }

    bool waitUntil(const std::function<bool()>& done) override
    {
        for (int step = 0; step < 1000; ++step) {
            world_.drainNotifications();
            if (done()) {
                return true;
            }
            world_.advance(std::chrono::milliseconds(10));
        }
        world_.drainNotifications();
        return done();
    }

private:
    // The channels of the staged 8-channel map that named positions land on.
    static std::vector<std::uint32_t> positionsOnEightChannels(const std::string& positions)
    {
        static const std::map<std::string, std::uint32_t> order{
            {"front-left", 0}, {"front-right", 1}, {"rear-left", 2}, {"rear-right", 3},
            {"front-center", 4}, {"lfe", 5}, {"side-left", 6}, {"side-right", 7}};
        std::vector<std::uint32_t> channels;
        std::stringstream list(positions);
        std::string name;
        while (std::getline(list, name, ',')) {
            channels.push_back(order.at(name));
        }
        return channels;
    }

    sim::SimWorld world_;
    ObjectId stereo_ = kNoObject;
    ObjectId other_ = kNoObject;
    ObjectId loop_ = kNoObject;
    std::int32_t nextPid_ = 70001;
};

// --- pulse --------------------------------------------------------------------------------------------

class PulseStage final : public Stage {
public:
    PulseStage() : pulse_(test::PrivatePulseServer::shared())
    {
        pulse::PulseOptions options;
        options.server = pulse_.address();
        server_ = pulse::openPulseSoundServer(options);
        // A test before may have moved the default: every test starts from the standard one.
        pulse_.pactl({"set-default-sink", kStereoOutput});
        waitUntil([this] {
            ObjectId device = kNoObject;
            ObjectId expected = kNoObject;
            server_->getUInt32(kSystemObject, globalAddress(Selector::defaultOutputDevice), device);
            server_->translateUidToDevice(kStereoOutput, expected);
            return device != kNoObject && device == expected;
        });
    }

    ~PulseStage() override
    {
        players_.clear(); // before the server object, which outlives what it saw
    }

    ISoundServer& server() override { return *server_; }

    std::int32_t play(const test::TonePlayer::Options& options) override
    {
        auto player = std::make_unique<test::TonePlayer>(pulse_, options);
        const auto pid = static_cast<std::int32_t>(player->pid());
        players_[pid] = std::move(player);
        waitUntil([&] {
            ObjectId process = kNoObject;
            return server_->translatePidToProcessObject(pid, process) == Status::ok && process != kNoObject;
        });
        return pid;
    }

    void setCorked(std::int32_t pid, bool corked) override { players_.at(pid)->setCorked(corked); }

    void quit(std::int32_t pid) override { players_.at(pid)->quit(); }

    void setDefaultOutput(const std::string& uid) override { pulse_.pactl({"set-default-sink", uid}); }

    void feedLoopInput(double hz) override
    {
        test::TonePlayer::Options options = test::TonePlayer::Options::sine(hz);
        options.device = kOtherOutput;
        play(options);
    }

    bool waitUntil(const std::function<bool()>& done) override
    {
        // Real audio and real events: look again every few milliseconds until it holds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

private:
    test::PrivatePulseServer& pulse_;
    std::shared_ptr<ISoundServer> server_;
    std::map<std::int32_t, std::unique_ptr<test::TonePlayer>> players_;
};

} // namespace quavermint::hal::contract
