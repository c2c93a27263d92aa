/*
 * Finds the record-test option among the arguments and fills in its duration and file. The first
 * matching argument decides and later ones are not looked at.
 */
#include "app/tray/shell/RecordTestOption.h"

namespace quavermint {
namespace {

constexpr const char* kOption = "--record-test";

juce::String withoutQuotes(juce::String text)
{
    text = text.trim();
    if (text.length() >= 2 && text.startsWithChar('"') && text.endsWithChar('"')) {
        return text.substring(1, text.length() - 1);
    }
    return text;
}

// Text that is not a number reads as 0, so it becomes 1 second, as do "0" and "-5".
int secondsFrom(const juce::String& text)
{
    return juce::jmax(1, withoutQuotes(text).getIntValue());
}

} // namespace

std::optional<RecordTestOption> parseRecordTestOption(const juce::StringArray& arguments,
                                                      const juce::File& documentsFolder,
                                                      const juce::File& workingFolder)
{
    for (const auto& argument : arguments) {
        if (!argument.startsWithIgnoreCase(kOption)) {
            continue;
        }
        RecordTestOption option;
        option.file = documentsFolder.getChildFile(RecordTestOption::kDefaultFileName);
        const auto rest = argument.substring(juce::String(kOption).length());
        if (!rest.startsWithChar('=')) {
            return option;
        }
        // Quotes around the whole value go first, then those around each part. For ="5,my
        // take.wav" the value is 5,my take.wav with the comma at index 1, giving 5 seconds and a
        // path with its blank kept.
        const auto value = withoutQuotes(rest.substring(1));
        const int comma = value.indexOfChar(',');
        option.seconds = secondsFrom(comma < 0 ? value : value.substring(0, comma));
        if (comma >= 0) {
            const auto path = withoutQuotes(value.substring(comma + 1));
            // An empty path, as in "=5,", keeps the default file set above.
            if (path.isNotEmpty()) {
                option.file = juce::File::isAbsolutePath(path) ? juce::File(path) : workingFolder.getChildFile(path);
            }
        }
        return option;
    }
    return std::nullopt;
}

} // namespace quavermint
