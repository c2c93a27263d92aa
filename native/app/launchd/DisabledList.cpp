/*
 * Keeps each label's enabled or disabled state in a sorted map backed by a small text file. The
 * constructor loads the file; set() changes the map first and then rewrites the whole file from
 * it, so isDisabled() and printText() work from memory alone.
 */
#include "app/launchd/DisabledList.h"

#include "core/util/AtomicFileWrite.h"
#include "platform/os/TextFile.h"

#include <sstream>

namespace quavermint::launchd {

DisabledList::DisabledList(std::filesystem::path file) : file_(std::move(file)) {
    const std::optional<std::string> text = os::readSmallFile(file_);
    if (!text) {
        return;
    }
    std::istringstream lines(*text);
    std::string label;
    std::string state;
    // Words are read in pairs; when a label occurs twice, its last valid state wins.
    while (lines >> label >> state) {
        if (state == "disabled" || state == "enabled") {
            disabled_[label] = state == "disabled";
        }
    }
}

bool DisabledList::isDisabled(const std::string& label) const {
    const auto found = disabled_.find(label);
    return found != disabled_.end() && found->second;
}

bool DisabledList::set(const std::string& label, bool disabled) {
    disabled_[label] = disabled;
    std::string text;
    for (const auto& [name, off] : disabled_) {
        text += name + (off ? " disabled\n" : " enabled\n");
    }
    // A folder that cannot be created is not reported here; the result comes from the write that
    // follows.
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    return util::replaceFileAtomically(file_, text);
}

std::string DisabledList::printText() const {
    std::string text = "disabled services = {\n";
    for (const auto& [label, off] : disabled_) {
        text += "\t\"" + label + "\" => " + (off ? "disabled" : "enabled") + "\n";
    }
    return text + "}\n";
}

} // namespace quavermint::launchd
