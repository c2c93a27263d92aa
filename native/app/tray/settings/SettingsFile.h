#pragma once

// The menu-bar application's own settings file: a juce::PropertiesFile (XML, saved 3000 ms after a
// change and when closed, key names compared with case) named "Quavermint.settings" in the
// application-support folder. The file is always given explicitly: on Linux JUCE ignores the
// macOS library sub-folder option and would otherwise write under ~/.config.

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quavermint {

// appSupportDir() joined with "Quavermint.settings".
juce::File settingsFileLocation();

// The options the settings file is made with.
juce::PropertiesFile::Options settingsFileOptions();

// Opens (reading it when it exists) the settings file at `file`. A missing or unreadable file
// gives an empty one; an unreadable file is logged and replaced at the next save. A damaged file
// (SettingsFileCheck.h) is never parsed: it is moved aside (kept for the user, with ".damaged-" and
// the time added to its name) and the defaults are used. Message thread: its delayed save runs on
// a JUCE timer. Its delayed and final saves leave the file readable by the user only
// (saveSettingsFile).
std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file);

// PropertiesFile::saveIfNeeded, leaving the file with mode 0600: JUCE writes every save into a new
// file (a temporary sibling renamed over it) created with mode 0644. Every save goes through here.
bool saveSettingsFile(juce::PropertiesFile& file);

} // namespace quavermint
