#pragma once

// The "--record-test[=seconds,path]" option of the menu-bar application: a timed take into the
// folder of `path`, after which the application quits. Read from the argument vector, one
// argument at a time, so that a path holding blanks stays whole.

#include <juce_core/juce_core.h>

#include <optional>

namespace quavermint {

struct RecordTestOption {
    static constexpr int kDefaultSeconds = 3;
    static constexpr const char* kDefaultFileName = "qm-record-test.wav";

    int seconds = kDefaultSeconds;
    juce::File file; // only its folder is used: the take keeps its standard name
};

// The option when one argument begins with "--record-test" (any case); nullopt otherwise.
// "--record-test" alone gives 3 s and `documentsFolder`/"qm-record-test.wav". "=N" sets the
// seconds (at least 1; N may stand in double quotes); "=N,PATH" also the file, taken as it stands
// after the first comma (commas and blanks included, surrounding double quotes removed); a
// relative PATH is taken from `workingFolder`.
std::optional<RecordTestOption> parseRecordTestOption(const juce::StringArray& arguments,
                                                      const juce::File& documentsFolder,
                                                      const juce::File& workingFolder);

} // namespace quavermint
