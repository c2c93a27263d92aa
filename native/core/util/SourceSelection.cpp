/*
 * Converts a SourceSelection to text and back, with load and save wrapped around that pair. The
 * first line gives the mode; after it, a leading tab marks the input line and anything else is an
 * application. Writing flattens fields so that they cannot break this layout, and reading drops or
 * defaults what it cannot use instead of failing. The two directions must change together, since
 * defaults left out by the writer are filled in by the parser.
 */
#include "core/util/SourceSelection.h"

#include "core/util/AppSupportPaths.h"
#include "core/util/AtomicFileWrite.h"
#include "core/util/NumberText.h"
#include "core/util/TextFields.h"
#include "core/util/TextLines.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

namespace quavermint {
namespace {

using util::trimField;

// A level read from the file: a number within 0 to 1, anything else is full level.
float readGain(std::string_view text) {
    const std::optional<float> value = util::readFloatPrefix(text);
    if (!value || *value < 0.0f || *value > 1.0f) {
        return 1.0f;
    }
    return *value;
}

// Both callers pass only gains below 1, so just the lower end needs a limit: -0.5 is written as
// zero.
std::string formatGain(float gain) {
    return util::formatFixed(std::max(0.0f, gain), 4);
}

// Empty fields keep their place ("a\t\tb" gives "a", "" and "b"), and even empty text yields one
// field, which is why applyInputLine may read fields[0] unchecked. The views point into `text`.
std::vector<std::string_view> splitAtTabs(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = text.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, tab - start));
        start = tab + 1;
    }
}

// UID and name go by position, while the options after them may come in any order. Unknown options
// are ignored, as is the whole line when its first field is not exactly "input".
void applyInputLine(std::string_view afterLeadingTab, SourceSelection& selection) {
    const std::vector<std::string_view> fields = splitAtTabs(afterLeadingTab);
    if (fields[0] != "input") {
        return;
    }
    selection.inputUid = fields.size() > 1 ? std::string(trimField(fields[1])) : std::string();
    selection.inputName = fields.size() > 2 ? std::string(trimField(fields[2])) : std::string();
    for (std::size_t i = 3; i < fields.size(); ++i) {
        const std::string_view option = trimField(fields[i]);
        if (option == "mix") {
            selection.mix = true;
        } else if (option == "aec") {
            selection.aec = true;
        } else if (option.starts_with("gain=")) {
            selection.inputGain = readGain(option.substr(5));
        } else if (option.starts_with("offset=")) {
            // An unreadable offset counts as none.
            selection.offsetMs = util::readFloatPrefix(option.substr(7)).value_or(0.0f);
        }
    }
}

// "k\tName\t0.5" gives key "k", name "Name" and gain 0.5. With no tab, substr takes the whole line
// as the key, and the gain keeps its default of 1.
void applyAppLine(std::string_view line, SourceSelection& selection) {
    ChosenApp app;
    const std::size_t firstTab = line.find('\t');
    app.key = std::string(trimField(line.substr(0, firstTab)));
    if (firstTab != std::string_view::npos) {
        const std::string_view rest = line.substr(firstTab + 1);
        const std::size_t secondTab = rest.find('\t');
        app.name = std::string(trimField(rest.substr(0, secondTab)));
        if (secondTab != std::string_view::npos) {
            app.gain = readGain(trimField(rest.substr(secondTab + 1)));
        }
    }
    // Blank lines end here too, as their key trims to nothing.
    if (app.key.empty()) {
        return;
    }
    if (app.name.empty()) {
        app.name = app.key;
    }
    selection.apps.push_back(std::move(app));
}

// When all three are unset no input line is written, so a name, offset, gain or echo cancellation
// set alone loads back as its default.
bool hasInputLine(const SourceSelection& selection) {
    return selection.inputOn || selection.mix || !selection.inputUid.empty();
}

std::string formatInputLine(const SourceSelection& s) {
    std::string line = "\tinput\t" + util::flattenField(s.inputUid) + "\t" + util::flattenField(s.inputName);
    // Parsing clears `mix` in input mode, so it is written only where it would survive a load.
    if (s.mix && !s.inputOn) {
        line += "\tmix";
    }
    // NaN and infinities are never written: they would read back as garbage.
    if (s.offsetMs != 0.0f && std::isfinite(s.offsetMs)) {
        line += "\toffset=" + util::formatGeneral(s.offsetMs);
    }
    if (s.aec) {
        line += "\taec";
    }
    if (s.inputGain < 1.0f) {
        line += "\tgain=" + formatGain(s.inputGain);
    }
    return line + "\n";
}

} // namespace

// `inputOn` wins over `chosen`, and `chosen` without applications becomes "system". The
// application list is written in every mode, so it outlasts a switch to another source.
std::string formatSourceSelection(const SourceSelection& selection) {
    std::string text;
    if (selection.inputOn) {
        text = "input\n";
    } else if (selection.chosen && !selection.apps.empty()) {
        text = "chosen\n";
    } else {
        text = "system\n";
    }
    if (hasInputLine(selection)) {
        text += formatInputLine(selection);
    }
    for (const ChosenApp& app : selection.apps) {
        // An application without a key would start its line with a tab and be read as an input
        // line.
        if (app.key.empty()) {
            continue;
        }
        const std::string key = util::flattenField(app.key);
        text += key + "\t" + (app.name.empty() ? key : util::flattenField(app.name));
        if (app.gain < 1.0f) {
            text += "\t" + formatGain(app.gain);
        }
        text += "\n";
    }
    return text;
}

SourceSelection parseSourceSelection(std::string_view text) {
    SourceSelection selection;
    const std::vector<std::string_view> lines = util::splitLines(text);
    if (lines.empty()) {
        return selection;
    }
    const std::string_view mode = trimField(lines[0]);
    // Any other first line, "system" included, leaves both flags false, which means system audio.
    selection.chosen = mode == "chosen";
    selection.inputOn = mode == "input";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Tested on the untrimmed line, since trimming would remove the tab that tells the two
        // kinds apart.
        if (!line.empty() && line.front() == '\t') {
            applyInputLine(line.substr(1), selection);
        } else {
            applyAppLine(line, selection);
        }
    }
    // This can be settled only after the loop, when it is known whether any application line was
    // usable.
    if (selection.chosen && selection.apps.empty()) {
        selection.chosen = false;
    }
    if (selection.inputOn) {
        selection.mix = false;
    }
    return selection;
}

std::filesystem::path sourceSelectionPath() {
    return appSupportDir() / "source-selection";
}

SourceSelection loadSourceSelection() {
    return loadSourceSelection(sourceSelectionPath());
}

bool saveSourceSelection(const SourceSelection& selection) {
    return saveSourceSelection(selection, sourceSelectionPath());
}

SourceSelection loadSourceSelection(const std::filesystem::path& file) {
    return parseSourceSelection(util::readWholeFile(file).value_or(std::string()));
}

bool saveSourceSelection(const SourceSelection& selection, const std::filesystem::path& file) {
    // An error here is not reported by itself; the result comes from the replacement below.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    return util::replaceFileAtomically(file, formatSourceSelection(selection));
}

} // namespace quavermint
