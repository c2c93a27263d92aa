/*
 * Builds names for takes: a time-stamped stem for new files, numbered variants for when a name is
 * in use, and two forms of a name the user typed, one for display and one for disk. Length limits
 * count UTF-8 characters, and cuts fall on character starts so that no character is split.
 * Numbering depends only on its arguments; nonexistentChild() is the one that looks at the disk.
 */
#include "app/vst/takes/TakeNames.h"

#include "app/vst/takes/TrimmedText.h"
#include "core/util/TextFields.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quavermint {
namespace {

constexpr std::size_t kLegalNameLength = 128;
// The largest number in brackets a new name counts on from.
constexpr std::int64_t kMaxNameCounter = 1'000'000'000;
constexpr std::string_view kIllegalCharacters = "\"#@,;:<>*^|?\\/";

// Byte offsets where each UTF-8 character starts (continuation bytes never start one).
std::vector<std::size_t> characterStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
            starts.push_back(i);
        }
    }
    return starts;
}

std::string firstCharacters(const std::string& text, std::size_t count)
{
    const std::vector<std::size_t> starts = characterStarts(text);
    return starts.size() <= count ? text : text.substr(0, starts[count]);
}

// Up to `limit` characters; a short extension (its dot among the last 12 characters) is kept.
std::string shortened(const std::string& text, std::size_t limit)
{
    const std::vector<std::size_t> starts = characterStarts(text);
    const std::size_t length = starts.size();
    if (length <= limit) {
        return text;
    }
    const std::size_t lastDot = text.rfind('.');
    if (lastDot != std::string::npos) {
        // Turns the dot's byte offset into a character index. With 130 characters, a limit of 128
        // and the dot at index 126, the tail is 4 long, so the first 124 characters and the tail
        // remain.
        const auto dot = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), lastDot) - starts.begin());
        const std::size_t tail = length - dot;
        if (dot > (length > 12 ? length - 12 : 0) && tail < limit) {
            return text.substr(0, starts[limit - tail]) + text.substr(lastDot);
        }
    }
    return text.substr(0, starts[limit]);
}

bool isTaken(const fs::path& p)
{
    std::error_code error;
    // symlink_status does not follow links, so a link with a missing target also counts as taken.
    return fs::exists(fs::symlink_status(p, error));
}

bool endsInDigit(const std::string& s)
{
    return !s.empty() && s.back() >= '0' && s.back() <= '9';
}

} // namespace

std::string takeFileStem(const std::tm& localTime)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &localTime);
    return std::string("take-") + stamp;
}

fs::path numberedChild(const fs::path& folder, const std::string& stem, const std::string& suffix,
                       bool numbersInBrackets, int attempt)
{
    if (attempt <= 0) {
        return folder / (stem + suffix);
    }
    std::string prefix = stem;
    std::int64_t number = 1;
    const std::string trimmedStem = trimmed(stem);
    // A stem that already ends in a bracketed number is counted on: "Loop(2)" at attempt 1 gives
    // "Loop(3)", not "Loop(2)(2)".
    if (!trimmedStem.empty() && trimmedStem.back() == ')') {
        numbersInBrackets = true;
        const std::size_t open = prefix.rfind('(');
        const std::size_t close = prefix.rfind(')');
        // Something must stand before the bracket and only digits inside it: at attempt 1 "(5)"
        // becomes "(5)(2)" and "Loop(a)" becomes "Loop(a)(2)".
        if (open != std::string::npos && open > 0 && close > open + 1
            && prefix.find_first_not_of("0123456789", open + 1) == close) {
            // A counter too large to count on from stays part of the name: "(99999999999999999999)(2)".
            std::int64_t counted = 0;
            const char* first = prefix.data() + open + 1;
            const char* last = prefix.data() + close;
            const auto [end, error] = std::from_chars(first, last, counted);
            if (error == std::errc() && end == last && counted < kMaxNameCounter) {
                number = counted;
                prefix = prefix.substr(0, open);
            }
        }
    }
    // The bare name counts as number 1, so attempt 1 gives 2.
    number += attempt;
    std::string name = prefix;
    if (numbersInBrackets) {
        name += "(" + std::to_string(number) + ")";
    } else {
        // Without the underscore "Take 7" followed by 2 would read "Take 72"; it becomes "Take
        // 7_2".
        if (endsInDigit(prefix)) {
            name += "_";
        }
        name += std::to_string(number);
    }
    return folder / (name + suffix);
}

fs::path nonexistentChild(const fs::path& folder, const std::string& stem, const std::string& suffix,
                          bool numbersInBrackets)
{
    int attempt = 0;
    fs::path candidate = numberedChild(folder, stem, suffix, numbersInBrackets, attempt);
    // The name is free when tested but is not reserved, whereas createNewTake() claims its name by
    // creating the file.
    while (isTaken(candidate)) {
        candidate = numberedChild(folder, stem, suffix, numbersInBrackets, ++attempt);
    }
    return candidate;
}

std::string takeDisplayName(const std::string& typed)
{
    // Trimming comes before counting, so surrounding white space uses up none of the limit.
    return firstCharacters(trimmed(typed), kDisplayNameLength);
}

std::string takeFileBaseName(const std::string& displayName)
{
    std::string legal;
    for (char c : displayName) {
        if (kIllegalCharacters.find(c) == std::string_view::npos) {
            legal += c;
        }
    }
    legal = shortened(legal, kLegalNameLength);
    // A name of dots alone ends up empty here, as does one made only of illegal characters, so
    // callers must expect an empty result.
    legal.erase(0, legal.find_first_not_of('.'));
    return trimmed(legal);
}

} // namespace quavermint
