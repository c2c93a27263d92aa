#pragma once

// How the recorder's last take ended: whether a file holds it whole, holds it cut short (the file
// could not take more), or no file was written at all, and why. The "--record-test" option judges
// its run by it.

#include <juce_core/juce_core.h>

#include <string>

namespace quavermint {

struct TakeResult {
    enum class Ending {
        none,       // no take has ended yet
        written,    // the file holds everything the take recorded
        cutShort,   // writing failed part-way: the file holds the take up to then
        notWritten, // no file: the take could not start recording
    };

    Ending ending = Ending::none;
    juce::File file; // the take's file when one was written
    std::string why; // what cut the take short or kept it from being written
};

} // namespace quavermint
