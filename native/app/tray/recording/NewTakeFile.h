#pragma once

// Creates the file of a new take, ours alone: created afresh (O_CREAT|O_EXCL, so never an existing
// file and never through a link), readable by us only (0600). A take folder may be shared with
// other users (a 1777 folder) and take names are predictable to the second, so a name that is
// taken, by an earlier take of the same second or by a file or link someone planted, is never
// opened: the take gets the next free name with a counter ("recording_….wav" becomes
// "recording_…-2.wav", "-3", …) and, when those are taken too, a random suffix nobody can foresee.
//
// Any thread; blocks on the file system.

#include "core/ipc/UniqueFd.h"

#include <juce_core/juce_core.h>

namespace quavermint {

struct NewTakeFile {
    ipc::UniqueFd fd; // open for writing; invalid when no file could be created
    juce::File file;  // the file created (its name may differ from the one asked for)
    int error = 0;    // errno of the failure when `fd` is invalid
};

// Names tried with a counter before the random suffix.
inline constexpr int kTakeNameCounterTries = 9;

NewTakeFile createNewTakeFile(const juce::File& wanted);

} // namespace quavermint
