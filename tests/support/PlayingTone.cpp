/*
 * Plays a sine and records the default sink's monitor into a file beside it, holding the
 * constructor until that file shows the recorder is running.
 */
#include "support/PlayingTone.h"

#include "support/Eventually.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRecorderRate = 8000; // mono 16-bit: small, it only has to run
// 8000 samples of 2 bytes make 16000 bytes a second, so half a second is 8000 bytes.
constexpr std::uintmax_t kHalfSecondBytes = kRecorderRate * 2 / 2;

// Raw output has no header, so the file's size measures the audio directly.
ChildProcess::Options monitorRecorder(const PrivateSoundServer& pulse, const std::filesystem::path& file)
{
    ChildProcess::Options options;
    options.env = pulse.clientEnvironment();
    options.args = {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--", "/usr/bin/parec",
                    "--device=@DEFAULT_MONITOR@", "--latency-msec=20", "--raw", "--format=s16le",
                    "--rate=" + std::to_string(kRecorderRate), "--channels=1", file.string()};
    return options;
}

} // namespace

PlayingTone::PlayingTone(const PrivateSoundServer& pulse, double hz, double level)
    : player_(pulse, TonePlayer::Options::sine(hz, level)), recorded_(pulse.folder() / "default-monitor.raw"),
      recorder_(monitorRecorder(pulse, recorded_))
{
    EXPECT_TRUE(eventually([&] {
        // On an error file_size() returns the largest value, which would pass the comparison;
        // `!error` rejects a file that does not exist yet.
        std::error_code error;
        return std::filesystem::file_size(recorded_, error) >= kHalfSecondBytes && !error;
    }, 30s)) << "the monitor recorder runs";
}

} // namespace quavermint::test
