/*
 * Extracts a release's version from the feed's JSON and compares two versions by their dotted
 * numbers.
 */
#include "app/tray/desktop/UpdateFeed.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

namespace quavermint::update {

namespace {

constexpr std::size_t kMaxVersionLength = 32;

// Stops at the first character that continues neither a number nor the dots: "2.1.0-rc1" gives {2,
// 1, 0}. Text that starts with no digit gives an empty list, which compares as all zeros.
std::vector<unsigned long> numbers(const std::string& version) {
    std::vector<unsigned long> parts;
    std::size_t pos = 0;
    while (pos < version.size() && std::isdigit(static_cast<unsigned char>(version[pos])) != 0) {
        std::size_t end = pos;
        while (end < version.size() && std::isdigit(static_cast<unsigned char>(version[end])) != 0) {
            ++end;
        }
        // At most 9 digits a part, so the number always fits.
        parts.push_back(std::stoul(version.substr(pos, std::min<std::size_t>(end - pos, 9))));
        if (end >= version.size() || version[end] != '.') {
            break;
        }
        pos = end + 1;
    }
    return parts;
}

} // namespace

std::optional<std::string> parseFeedVersion(const std::string& feedText) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is no
    // object and fails the next test.
    const nlohmann::json feed = nlohmann::json::parse(feedText, nullptr, false);
    if (!feed.is_object()) {
        return std::nullopt;
    }
    const auto version = feed.find("version");
    if (version == feed.end() || !version->is_string()) {
        return std::nullopt;
    }
    const std::string text = version->get<std::string>();
    static const std::regex plain(R"([0-9]{1,9}(\.[0-9]{1,9}){0,3}([-+][0-9A-Za-z.]+)?)");
    // Length goes first, so the expression never runs over long text. "2.1.0-beta.1" passes;
    // "v2.1" and the five-part "1.2.3.4.5" do not.
    if (text.size() > kMaxVersionLength || !std::regex_match(text, plain)) {
        return std::nullopt;
    }
    return text;
}

bool isNewerVersion(const std::string& candidate, const std::string& current) {
    std::vector<unsigned long> a = numbers(candidate);
    std::vector<unsigned long> b = numbers(current);
    const std::size_t length = std::max(a.size(), b.size());
    // Equal lengths make "2.1" and "2.1.0" the same release; unpadded, the longer list would
    // compare as greater. Parts compare as numbers, so 1.10 is later than 1.9.
    a.resize(length, 0);
    b.resize(length, 0);
    return a > b;
}

} // namespace quavermint::update
