#pragma once

#include <string>

namespace quavermint::picker {

// How every level fader of the picker maps its position to a gain: continuous from -60 dB at
// position 0+ to 0 dB (unity) at position 1; position 0 is silence.

// Linear gain of a fader position (clamped to 0..1).
float posToGain(float pos);
// Fader position of a linear gain, 0..1.
float gainToPos(float gain);
// The attenuation shown beside a fader, UTF-8: empty at unity (from 0.9995), "−∞" for silence,
// else U+2212 and the decibels with one decimal, no unit ("−6.0" for 0.5).
std::string gainLabel(float gain);

} // namespace quavermint::picker
