#pragma once

#include "core/util/SourceSelection.h"

#include <string>
#include <vector>

namespace quavermint::picker {

// One run of the picker's summary sentence; names are bold.
struct SentencePart {
    std::string text;
    bool bold = false;

    friend bool operator==(const SentencePart&, const SentencePart&) = default;
};

struct SentenceInput {
    bool systemOn = true;
    bool chooseMode = false;
    std::vector<ChosenApp> chosenApps;
    bool inputOn = false;
    std::string inputName; // the input's display name
};

// "Recording all apps", "Recording Music, Safari and 2 more and USB Mic, mixed into one track", ...
std::vector<SentencePart> summarySentence(const SentenceInput& input);

// The footnote under the list, after its info mark: "Shared with " + sharedWith, and the note on
// levels while the chosen applications' faders show.
std::string footnoteText(const std::string& sharedWith, bool chooseTab, bool systemOn);

} // namespace quavermint::picker
