/*
 * Turns the picker's state into words: the summary as a run of bold and plain pieces, and the
 * footnote as one string. Nothing is stored between calls, so equal input gives equal text.
 */
#include "app/picker/PickerSentence.h"

#include "app/picker/ChosenAppName.h"

namespace quavermint::picker {
namespace {

void appendApps(std::vector<SentencePart>& parts, const SentenceInput& input) {
    const auto& apps = input.chosenApps;
    // Choose mode with nothing chosen yet reads as all apps, which also keeps apps[0] below in
    // range.
    if (!input.chooseMode || apps.empty()) {
        parts.push_back({"all apps", true});
        return;
    }
    parts.push_back({chosenAppName(apps[0]), true});
    if (apps.size() == 2) {
        parts.push_back({" and ", false});
        parts.push_back({chosenAppName(apps[1]), true});
    } else if (apps.size() > 2) {
        parts.push_back({", ", false});
        parts.push_back({chosenAppName(apps[1]), true});
        // Two names are spelled out, so five chosen apps end in 5 - 2 = 3 more.
        parts.push_back({" and " + std::to_string(apps.size() - 2) + " more", false});
    }
}

} // namespace

std::vector<SentencePart> summarySentence(const SentenceInput& input) {
    std::vector<SentencePart> parts{{"Recording ", false}};
    if (input.systemOn && input.inputOn) {
        appendApps(parts, input);
        parts.push_back({" and ", false});
        parts.push_back({input.inputName, true});
        parts.push_back({", mixed into one track", false});
    } else if (input.inputOn) {
        parts.push_back({input.inputName, true});
        parts.push_back({" on its own", false});
    } else {
        // Neither side being on would land here too; PickerState's invariant rules that out.
        appendApps(parts, input);
    }
    return parts;
}

std::string footnoteText(const std::string& sharedWith, bool chooseTab, bool systemOn) {
    std::string text = "Shared with " + sharedWith;
    if (chooseTab && systemOn) {
        text += "  \u00b7  Levels change the recording, not what you hear";
    }
    return text;
}

} // namespace quavermint::picker
