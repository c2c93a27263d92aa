// The sound-server contract (support/SoundServerContract.h) run against the sim.
#include "platform/hal/sim/SimWorld.h"
#include "support/SoundServerContract.h"
#include "support/SimWorldBuilder.h"

namespace quavermint::hal::sim {
namespace {

using test::SoundServerContract;

// Each stage owns one world that starts with a single output, and the overrides change that same
// world behind the reference server() hands out, so the reference is valid only while the stage
// lives.
class SimStage final : public test::ContractStage {
public:
    SimStage() : world_(test::SimWorldBuilder().output("Speakers", "sim.speakers").build())
    {
        // Set during construction, so the answer is in place before a test can reach the world
        // through server().
        world_->setMicrophoneRequestAnswer(true);
    }

    ISoundServer& server() override { return *world_; }

    std::int32_t startPlayer() override
    {
        ProcessSpec spec;
        // Pids count up from 40000, so a second player in the same stage gets 40001 and the two
        // stay distinct.
        spec.pid = nextPid_++;
        spec.bundleId = "org.example.player";
        spec.playing = true;
        spec.signal = Signal::sine(440.0, 0.25f);
        world_->addProcess(spec);
        return spec.pid;
    }

    void changeDeviceList(bool add) override
    {
        if (add) {
            extra_ = world_->addDevice(DeviceSpec::output("Headphones", "sim.headphones"));
        } else {
            // Removes the device from the latest add, the only id kept, so a removal has to follow
            // an add.
            world_->removeDevice(extra_);
        }
    }

    // A thousand cycles of simulated time at most; notifications are delivered between cycles.
    bool runUntil(const std::function<bool()>& done) override
    {
        for (int cycle = 0; cycle < 1000; ++cycle) {
            // Draining comes before the check so that done() sees what the previous cycle, or a
            // change made before the call, has queued. A condition already met returns true
            // without running a cycle.
            world_->drainNotifications();
            if (done()) {
                return true;
            }
            world_->runCycles(1);
        }
        return false;
    }

private:
    std::unique_ptr<SimWorld> world_;
    std::int32_t nextPid_ = 40000;
    ObjectId extra_ = kNoObject;
};

INSTANTIATE_TEST_SUITE_P(Sim, SoundServerContract,
                         testing::Values(test::ContractBackend{"sim", [] { return std::make_unique<SimStage>(); }}),
                         test::contractBackendName);

} // namespace
} // namespace quavermint::hal::sim
