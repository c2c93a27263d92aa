#pragma once

#include "core/util/SourceSelection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quavermint::picker {

// What the one-line source summary (SourceSection) shows for a choice.
struct SourceSummaryInput {
    bool chooseMode = false; // capture only the chosen applications
    bool locked = false;     // a recording runs: the source cannot change now
    std::vector<ChosenApp> apps;
    bool inputOn = false;    // an input device is part of the source
    bool inputMix = false;   // ... mixed with the applications or system audio
    std::string inputName;   // empty: the default input
    std::vector<std::string> missingApps; // chosen applications that are not running
};

struct SourceSummaryText {
    std::string text;
    std::uint32_t colour = 0; // ARGB
    std::string tooltip;
};

SourceSummaryText summariseSource(const SourceSummaryInput& input);

inline constexpr std::uint32_t kSummaryBright = 0xffe0e0e0;
inline constexpr std::uint32_t kSummaryDim = 0xff8e8e93;
inline constexpr std::uint32_t kSummaryWarning = 0xffd9a441;

} // namespace quavermint::picker
