#pragma once

// The labels the user has enabled or disabled, kept across restarts in one file of
// "<label> enabled|disabled" lines. A label that was never named counts as enabled. Owned by the
// supervisor's one thread.
#include <filesystem>
#include <map>
#include <string>

namespace quavermint::launchd {

class DisabledList final {
public:
    // Reads `file` when it exists; lines it cannot read are skipped.
    explicit DisabledList(std::filesystem::path file);

    bool isDisabled(const std::string& label) const;

    // Records the choice and rewrites the file (through a temporary sibling and a rename).
    // False when the file could not be written; the choice then holds until the supervisor ends.
    bool set(const std::string& label, bool disabled);

    // launchctl's print-disabled text: a header, one "\t"<label>" => disabled|enabled" line per
    // label named so far, in label order, and a closing brace.
    std::string printText() const;

private:
    std::filesystem::path file_;
    std::map<std::string, bool> disabled_; // label -> disabled
};

} // namespace quavermint::launchd
