#pragma once

// The capture source the user chose, kept in the small text file "source-selection" in the
// application-support folder. The menu-bar application, the plug-in and the service all read it;
// the application's panel glue, the source picker's input glue and the plug-in write it. Writers
// replace the file whole, so a reader sees either the old or the new selection.
//
// File format (UTF-8, "\n" line ends, tab-separated):
//   line 1    "input" | "chosen" | "system"
//   optional  "\tinput\t<uid>\t<name>" then options "\tmix", "\toffset=<ms>", "\taec", "\tgain=<0..1>"
//   per app   "<key>\t<name>" and "\t<gain>" when the gain is below 1

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quavermint {

// One application the user chose, with its level.
struct ChosenApp {
    std::string key;   // bundle identifier
    std::string name;  // display name
    float gain = 1.0f; // 0 to 1

    friend bool operator==(const ChosenApp&, const ChosenApp&) = default;
};

// After loading: `chosen` only with at least one app, `mix` false whenever `inputOn`, every gain
// within 0 to 1.
struct SourceSelection {
    bool chosen = false;          // capture only the chosen applications
    std::vector<ChosenApp> apps;  // in file order
    bool inputOn = false;         // the input device alone is the source
    std::string inputUid;         // empty: the default input device
    std::string inputName;
    bool mix = false;             // mix the input into the system (or chosen-application) audio
    float offsetMs = 0.0f;        // time offset of the mixed input
    bool aec = false;             // echo cancellation of the mixed input
    float inputGain = 1.0f;       // 0 to 1

    friend bool operator==(const SourceSelection&, const SourceSelection&) = default;
};

// The application-support folder joined with "source-selection".
std::filesystem::path sourceSelectionPath();

// Reads `file`; never fails: a missing, unreadable or empty file gives the defaults (system audio).
// Any thread; blocks on the file system.
SourceSelection loadSourceSelection(const std::filesystem::path& file);
SourceSelection loadSourceSelection(); // sourceSelectionPath()

// Replaces `file` whole (creating its folder when missing). True when the file was replaced; on
// false the previous file is untouched. Any thread; concurrent writers never clash, the last wins.
bool saveSourceSelection(const SourceSelection& selection, const std::filesystem::path& file);
bool saveSourceSelection(const SourceSelection& selection); // sourceSelectionPath()

// The text a save writes, and the selection a load makes of a file's text. Tabs and line breaks
// inside names and UIDs are written as blanks.
std::string formatSourceSelection(const SourceSelection& selection);
SourceSelection parseSourceSelection(std::string_view text);

} // namespace quavermint
