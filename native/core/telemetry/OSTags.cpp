/*
 * Gathers facts about the machine and turns them into report tags. readOSFacts asks one source
 * after another and leaves a fact unset when its source fails; osTagsFrom maps facts to key and
 * value pairs without touching the system. setOSTags joins the two and hands the pairs to the
 * reporter, which ignores them unless it is running, so init has to come first.
 */
#include "core/telemetry/OSTags.h"

#include "core/telemetry/Reporter.h"
#include "core/telemetry/Sentry.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

namespace quavermint::sentry::detail {

namespace {

constexpr size_t kMaxFactBytes = 64;
constexpr unsigned long long kBytesPerGiB = 1073741824ULL;

std::string unquoted(std::string value) {
    // Only a matching pair of quotes is removed; the size test keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash gives way to the character after it, so \$ becomes $; one at the very end is
        // kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

std::string capped(std::string text) {
    if (text.size() > kMaxFactBytes) {
        text.resize(kMaxFactBytes);
    }
    return text;
}

std::optional<std::string> firstLineOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    const auto end = line.find_last_not_of(" \t\r\n");
    // A blank line counts as no value, so the tag is left out instead of being sent empty.
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return capped(line.substr(0, end + 1));
}

} // namespace

std::string osVersionFromOsRelease(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        // The npos test must come first: an empty line has no '=' and is skipped before front()
        // would read it.
        if (equals == std::string::npos || line.front() == '#') {
            continue;
        }
        fields[line.substr(0, equals)] = unquoted(line.substr(equals + 1));
    }
    if (const auto pretty = fields.find("PRETTY_NAME"); pretty != fields.end() && !pretty->second.empty()) {
        return capped(pretty->second);
    }
    // A missing key reads as an empty string here: Debian and 12 give "Debian 12", and either one
    // alone stands without a blank.
    std::string joined = fields["NAME"];
    if (const std::string& version = fields["VERSION_ID"]; !version.empty()) {
        joined += joined.empty() ? version : " " + version;
    }
    return capped(joined);
}

OSFacts readOSFacts(const OSFactFiles& files) {
    OSFacts facts;
    struct utsname names{};
    if (::uname(&names) == 0) {
        facts.systemName = names.sysname;
        facts.release = names.release;
        facts.machine = names.machine;
    }
    if (std::ifstream in(files.osRelease); in) {
        std::stringstream text;
        text << in.rdbuf();
        if (std::string version = osVersionFromOsRelease(text.str()); !version.empty()) {
            facts.osVersion = version;
        }
    }
    facts.model = firstLineOf(files.productName);
    struct sysinfo info{};
    if (::sysinfo(&info) == 0) {
        // totalram counts units of mem_unit bytes; widening before the multiplication keeps the
        // product from overflowing a 32-bit field.
        facts.ramBytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    }
    return facts;
}

std::vector<std::pair<std::string, std::string>> osTagsFrom(const OSFacts& facts) {
    std::vector<std::pair<std::string, std::string>> tags;
    if (facts.systemName) {
        tags.emplace_back("os.name", *facts.systemName);
        tags.emplace_back("os.kernel", facts.release.value_or(""));
        tags.emplace_back("cpu.arch", facts.machine.value_or(""));
    }
    if (facts.osVersion) {
        tags.emplace_back("os.version", *facts.osVersion);
    }
    if (facts.model) {
        tags.emplace_back("hw.model", *facts.model);
    }
    if (facts.ramBytes) {
        // 16500000000 bytes give 15.
        tags.emplace_back("hw.ram_gb", std::to_string(static_cast<long long>(*facts.ramBytes / kBytesPerGiB)));
    }
    tags.emplace_back("platform", "linux");
    return tags;
}

void setOSTags() {
    for (const auto& [key, value] : osTagsFrom(readOSFacts())) {
        reporting::setTag(key, value);
    }
}

} // namespace quavermint::sentry::detail
