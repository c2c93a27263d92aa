/*
 * Parses the text of a desktop entry and works out which program name a process started from it
 * would show. The parser walks the lines once, keeps the keys of the main group, and decides only
 * at the end whether the entry counts, because keys may come in any order. Exec values pass
 * through two layers, first the string escapes and then the quoting rules, before wrappers and
 * interpreters are skipped. The locale functions produce the ranked language tags that the parser
 * uses to choose among localised names.
 */
#include "platform/os/DesktopEntry.h"

#include "platform/os/ProcessTable.h"

#include <array>
#include <cstdlib>

namespace quavermint::os {
namespace {

// Programs that run the real program given after them.
constexpr std::array<std::string_view, 14> kInterpreters{
    "sh", "bash", "dash", "zsh", "python", "python2", "python3", "perl", "ruby", "node", "gjs", "java", "mono", "wine"};

// Also strips '\r', so files with Windows line ends parse the same. The result is a view into the
// caller's text and lives no longer than it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The escapes of string values: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Covers "\\", which gives one backslash, and unknown escapes, which lose theirs: "\;"
        // becomes ";".
        default: out += value[i]; break;
        }
    }
    return out;
}

// Splits an Exec value into arguments: blanks separate, double quotes group, a backslash inside
// quotes escapes the next character.
std::vector<std::string> execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inQuotes = false;
    // Kept apart from current.empty() so that a quoted empty argument ("") still counts as an
    // argument.
    bool hasArgument = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                // The value was already unescaped once, so a file that says "\\$x" in quotes
                // arrives here as "\$x" and ends up as $x.
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == '"') {
            inQuotes = true;
            hasArgument = true;
        } else if (c == ' ' || c == '\t') {
            if (hasArgument) {
                arguments.push_back(std::move(current));
                current.clear();
                hasArgument = false;
            }
        } else {
            current += c;
            hasArgument = true;
        }
    }
    // The last argument has no blank after it to push it. An unclosed quote also ends here, with
    // the text gathered so far.
    if (hasArgument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

bool isInterpreter(const std::string& program) {
    // "python3.11" counts as "python3".
    const std::string base = program.substr(0, program.find('.'));
    for (const std::string_view interpreter : kInterpreters) {
        if (base == interpreter) {
            return true;
        }
    }
    return false;
}

bool isTrue(std::string_view value) {
    return trim(value) == "true";
}

} // namespace

// Traced for "env -u LANG A=1 python3 -B /usr/share/bar/bar.py %U": env moves `at` to 1, "-u" to
// 3, "A=1" to 4; python3 is an interpreter, so `at` goes to 5, "-B" moves it to 6, and the result
// is "bar.py".
std::string execProgramName(std::string_view exec) {
    const std::vector<std::string> arguments = execArguments(exec);
    std::size_t at = 0;
    if (at < arguments.size() && lastPathComponent(arguments[at]) == "env") {
        ++at;
        while (at < arguments.size() && (arguments[at].find('=') != std::string::npos || arguments[at].starts_with("-"))) {
            // "-u NAME" and "--unset NAME" take the next argument with them.
            at += (arguments[at] == "-u" || arguments[at] == "--unset") ? 2 : 1;
        }
    }
    // Reached with an empty Exec or a bare "env"; `at` may even be past the end, when "-u" was the
    // last argument.
    if (at >= arguments.size()) {
        return {};
    }
    std::string program = lastPathComponent(arguments[at]);
    if (isInterpreter(program)) {
        ++at;
        while (at < arguments.size() && arguments[at].starts_with("-")) {
            ++at;
        }
        // A field code such as %U stands for files or links, not for a script, so "wine %f" yields
        // "wine" itself.
        if (at >= arguments.size() || arguments[at].starts_with("%")) {
            return program;
        }
        program = lastPathComponent(arguments[at]);
    }
    return program;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, const std::string& id,
                                              const std::vector<std::string>& languages) {
    DesktopEntry entry;
    entry.id = id;
    bool inGroup = false;
    bool sawGroup = false;
    std::string type;
    std::string exec;
    std::string tryExec;
    // With languages {"de_DE", "de"} the rank starts at 3; a plain Name sets 2, Name[de] sets 1
    // and Name[de_DE] sets 0. A name is replaced only by one of lower rank, so the order of the
    // lines does not matter.
    std::size_t nameRank = languages.size() + 1; // lower is better; languages.size() = plain Name
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trim(text.substr(start, end - start));
        // Set before any `continue`, so each path moves on. Without a final newline this lands
        // past text.size(), which ends the loop.
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Any other group header switches collecting off, so the Name and Exec of a "[Desktop
            // Action ...]" group cannot overwrite the main ones.
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) {
            continue;
        }
        // Splits at the first '=' only: "Exec=env A=1 foo" keeps "env A=1 foo" as its value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string value = unescapeValue(trim(line.substr(equals + 1)));
        if (key == "Type") {
            type = value;
        } else if (key == "Exec") {
            exec = value;
        } else if (key == "TryExec") {
            tryExec = value;
        } else if (key == "Icon") {
            entry.icon = value;
        } else if (key == "NoDisplay") {
            entry.noDisplay = isTrue(value);
        } else if (key == "Hidden") {
            entry.hidden = isTrue(value);
        } else if (key == "X-Flatpak") {
            entry.flatpakId = value;
        } else if (key == "Name" && nameRank > languages.size()) {
            entry.name = value;
            nameRank = languages.size();
        } else if (key.starts_with("Name[") && key.ends_with("]")) {
            // Five characters of "Name[" and one of "]" go: for "Name[de]", 8 long, this takes 2
            // characters from position 5. The shortest key that gets here is "Name[]", so the
            // length cannot wrap below zero.
            const std::string_view tag = key.substr(5, key.size() - 6);
            for (std::size_t rank = 0; rank < languages.size() && rank < nameRank; ++rank) {
                if (tag == languages[rank]) {
                    entry.name = value;
                    nameRank = rank;
                    break;
                }
            }
        }
    }
    if (!sawGroup || type != "Application") {
        return std::nullopt;
    }
    entry.executableName = execProgramName(exec);
    entry.tryExecName = tryExec.empty() ? std::string() : lastPathComponent(tryExec);
    return entry;
}

std::vector<std::string> languageTags(const std::string& localeName) {
    std::string name = localeName;
    std::string modifier;
    // The modifier is cut first because it follows the codeset; cutting at the dot first would
    // lose it.
    if (const std::size_t at = name.find('@'); at != std::string::npos) {
        modifier = name.substr(at);
        name.resize(at);
    }
    if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
        name.resize(dot);
    }
    // Tested after the cuts so that "C.UTF-8" counts as "C" as well.
    if (name.empty() || name == "C" || name == "POSIX") {
        return {};
    }
    std::vector<std::string> tags;
    const std::size_t underscore = name.find('_');
    // Without an underscore the position is npos and the whole name is the language, so "de" gives
    // just {"de"}.
    const std::string language = name.substr(0, underscore);
    if (underscore != std::string::npos) {
        if (!modifier.empty()) {
            tags.push_back(name + modifier);
        }
        tags.push_back(name);
    }
    if (!modifier.empty()) {
        tags.push_back(language + modifier);
    }
    tags.push_back(language);
    return tags;
}

std::string messagesLocaleFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty counts as unset, so the next one is tried.
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

} // namespace quavermint::os
