/*
 * Decides whether the settings file may be parsed, using steps whose cost is bounded.
 * settingsFileProblem checks type and size with stat, then reads at most the size limit, then has
 * xmlNestingDepth scan the text once, and it stops at the first problem. The scan keeps its depth
 * in a counter instead of recursing, so deep nesting cannot exhaust the stack here.
 */
#include "app/tray/settings/SettingsFileCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace quavermint {
namespace {

// The index just past the first `end` at or after `from`, or the text's size.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view end)
{
    // An unterminated section gives the text's size, so the caller's next search finds nothing and
    // its loop ends.
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
}

// The index of the '>' that closes the tag opened at `from` (quoted attribute values may hold '>').
std::size_t tagEnd(std::string_view text, std::size_t from)
{
    // Holds the quote character that is open, or 0. In <V a="x>y"/> the first '>' is passed over,
    // and an apostrophe inside double quotes does not close them.
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return text.size();
}

} // namespace

int xmlNestingDepth(std::string_view xml, int limit)
{
    // For <A><B/></A>, A sets deepest and depth to 1, B raises deepest to 2 and leaves depth
    // alone, and </A> brings depth back to 0; the result is 2.
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(i);
        // Comments and CDATA are tested before the general "<!" case, since they share its prefix
        // but may contain a '>' that would end that skip too early.
        if (rest.starts_with("<!--")) {
            i = skipPast(xml, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(xml, i + 9, "]]>");
        } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
            i = skipPast(xml, i + 2, ">");
        } else if (rest.starts_with("</")) {
            // Held at 0 so that stray end tags cannot push the count negative and hide later
            // nesting.
            depth = depth > 0 ? depth - 1 : 0;
            i = skipPast(xml, i + 2, ">");
        } else {
            const std::size_t end = tagEnd(xml, i + 1);
            deepest = std::max(deepest, depth + 1);
            if (deepest > limit) {
                return deepest;
            }
            // A tag cut off by the end of the text counts as open. The index end - 1 is valid
            // because end is at least i + 1.
            if (end >= xml.size() || xml[end - 1] != '/') {
                ++depth; // an element that stays open until its end tag
            }
            i = end;
        }
    }
    return deepest;
}

std::optional<std::string> settingsFileProblem(const std::filesystem::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::nullopt; // missing (or unreachable): JUCE reads it as empty
    }
    // Tested before the file is opened: opening a FIFO for reading would wait for a writer.
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file";
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
        return "it holds " + std::to_string(info.st_size) + " bytes, more than the "
               + std::to_string(kMaxSettingsFileBytes) + " a settings file may";
    }
    std::ifstream in(file, std::ios::binary);
    // The buffer has the limit's size, not st_size, so a file that grows after the stat still
    // cannot exceed it. A file that cannot be opened leaves an empty text, which has depth 0 and
    // reports no problem.
    std::string text(kMaxSettingsFileBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (xmlNestingDepth(text, kMaxSettingsXmlDepth) > kMaxSettingsXmlDepth) {
        return "its values are nested more than " + std::to_string(kMaxSettingsXmlDepth) + " levels deep";
    }
    return std::nullopt;
}

} // namespace quavermint
