#pragma once

// One freedesktop desktop entry (a ".desktop" file), as far as we need it to recognise a running
// application: its id, name, icon and the executable it starts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavermint::os {

struct DesktopEntry {
    std::string id;             // "org.mozilla.firefox" for ".../applications/org.mozilla.firefox.desktop"
    std::string name;           // Name, localised when the entry has the user's language
    std::string icon;           // Icon: a theme icon name or an absolute path; may be empty
    std::string executableName; // file name of the program Exec starts ("firefox"); may be empty
    std::string tryExecName;    // file name of TryExec; may be empty
    std::string flatpakId;      // X-Flatpak: the sandbox application id; may be empty
    bool noDisplay = false;     // NoDisplay=true: not shown in menus (a background application)
    bool hidden = false;        // Hidden=true: the entry counts as deleted
};

// The [Desktop Entry] group of `text`; nullopt when it has none or its Type is not "Application".
// `languages` are the user's language tags, most specific first ("de_DE", "de"), for Name[..].
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, const std::string& id,
                                              const std::vector<std::string>& languages);

// "de_DE.UTF-8@euro" -> {"de_DE@euro", "de_DE", "de@euro", "de"}: the keys a localised Name is
// looked up under. Empty for "C", "POSIX" and an empty value.
std::vector<std::string> languageTags(const std::string& localeName);

// The user's message locale: LC_ALL, else LC_MESSAGES, else LANG (the first that is not empty).
std::string messagesLocaleFromEnvironment();

// The program an Exec line starts, as a file name: "env A=1 /usr/bin/foo %U" -> "foo". For
// interpreters ("sh", "python3", ...) the script they run: "python3 /usr/share/bar/bar.py" ->
// "bar.py". Empty when nothing is left.
std::string execProgramName(std::string_view exec);

} // namespace quavermint::os
