// The sound-server contract (support/SoundServerContract.h) run against the PulseAudio backend on
// a private server, with paplay as the player.
#include "platform/hal/pulse/PulseSoundServer.h"
#include "support/PrivatePulseServer.h"
#include "support/SoundServerContract.h"
#include "support/TonePlayer.h"

#include <chrono>
#include <map>
#include <thread>

namespace quavermint::hal::pulse {
namespace {

using test::SoundServerContract;

class PulseStage final : public test::ContractStage {
public:
    PulseStage() : pulse_(test::PrivatePulseServer::shared())
    {
        PulseOptions options;
        options.server = pulse_.address();
        server_ = openPulseSoundServer(options);
    }

    ~PulseStage() override
    {
        players_.clear();
        if (!module_.empty()) {
            pulse_.pactl({"unload-module", module_});
        }
    }

    ISoundServer& server() override { return *server_; }

    std::int32_t startPlayer() override
    {
        players_.push_back(std::make_unique<test::TonePlayer>(pulse_, test::TonePlayer::Options::sine(440, 0.25)));
        return static_cast<std::int32_t>(players_.back()->pid());
    }

    void changeDeviceList(bool add) override
    {
        if (add) {
            const std::string answer =
                pulse_.pactl({"load-module", "module-null-sink", "sink_name=qm_contract_extra"});
            module_ = answer.substr(0, answer.find('\n'));
        } else {
            pulse_.pactl({"unload-module", module_});
            module_.clear();
        }
    }

    // Real time: look again every few milliseconds, for up to eight seconds (a monitor may start
    // late by the sink's latency, and the machine may be busy).
    bool runUntil(const std::function<bool()>& done) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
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
    std::vector<std::unique_ptr<test::TonePlayer>> players_;
    std::string module_;
};

INSTANTIATE_TEST_SUITE_P(Pulse, SoundServerContract,
                         testing::Values(test::ContractBackend{"pulse", [] { return std::make_unique<PulseStage>(); }}),
                         test::contractBackendName);

} // namespace
} // namespace quavermint::hal::pulse
