#pragma once

#include "support/ChildProcess.h"
#include "support/TonePlayer.h"

#include <filesystem>

namespace quavermint::test {

class PrivateSoundServer;

// A sine as it plays on a desktop: paplay, and beside it a recorder that keeps the default sink's
// monitor at a short latency, as a real sink plays in real time. Left to paplay's two-second
// buffer, the null sink of the test server renders seconds ahead, and a new monitor stream (the
// service's, after every start of a capture) then waits that long for its first audio. The
// constructor returns once the recorder has run for half a second.
class PlayingTone final {
public:
    PlayingTone(const PrivateSoundServer& pulse, double hz, double level = 0.5);

private:
    TonePlayer player_;
    std::filesystem::path recorded_;
    ChildProcess recorder_;
};

} // namespace quavermint::test
