/*
 * Turns a source choice into the words, colour and tooltip of the one-line summary. A locked
 * source wins over missing applications, and these win over the plain description. The functions
 * keep no state, so equal inputs give equal summaries.
 */
#include "app/picker/SourceSummaryText.h"

#include "app/picker/ChosenAppName.h"

namespace quavermint::picker {
namespace {

// The first application in the list gives the name once there are more than two: with A, B and C
// chosen the text is "A and 2 more".
std::string appsText(bool chooseMode, const std::vector<ChosenApp>& apps) {
    if (!chooseMode) {
        return "All apps";
    }
    if (apps.empty()) {
        return "Choose apps";
    }
    if (apps.size() == 1) {
        return chosenAppName(apps[0]);
    }
    if (apps.size() == 2) {
        return chosenAppName(apps[0]) + ", " + chosenAppName(apps[1]);
    }
    return chosenAppName(apps[0]) + " and " + std::to_string(apps.size() - 1) + " more";
}

std::string sourceText(const SourceSummaryInput& input) {
    const std::string inputText = input.inputName.empty() ? "Default input" : input.inputName;
    // inputMix counts only while the input is on; an input without mix hides the applications
    // altogether.
    if (input.inputOn && input.inputMix) {
        return appsText(input.chooseMode, input.apps) + " + " + inputText;
    }
    if (input.inputOn) {
        return inputText;
    }
    return appsText(input.chooseMode, input.apps);
}

} // namespace

SourceSummaryText summariseSource(const SourceSummaryInput& input) {
    SourceSummaryText summary;
    // Missing names count only in choose mode. While locked they no longer reach the text, but the
    // tooltip still explains them.
    const bool someMissing = input.chooseMode && !input.missingApps.empty();
    if (input.locked) {
        summary.text = sourceText(input) + " \u00b7 locked";
        summary.colour = kSummaryDim;
    } else if (someMissing) {
        summary.text = input.missingApps.size() == 1
                           ? input.missingApps[0] + " isn't running"
                           : std::to_string(input.missingApps.size()) + " chosen apps aren't running";
        summary.colour = kSummaryWarning;
    } else {
        summary.text = sourceText(input);
        // "Choose apps" on its own is a prompt, so it is dimmed like a placeholder.
        const bool nothingChosenYet = input.chooseMode && input.apps.empty() && !input.inputOn;
        summary.colour = nothingChosenYet ? kSummaryDim : kSummaryBright;
    }
    if (someMissing) {
        summary.tooltip = "Started after the capture began, so it is not being recorded yet. It joins automatically "
                          "when you stop live output or the current take.";
    } else {
        summary.tooltip = input.locked ? "Locked while recording" : "Choose what Quavermint captures";
    }
    return summary;
}

} // namespace quavermint::picker
