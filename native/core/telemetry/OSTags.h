#pragma once

// The operating-system tags of reports, from uname, /etc/os-release, sysinfo and the DMI product name.
// A source that cannot be read leaves its tag out. Split from sentry::detail::setOSTags so tests can
// feed their own files and numbers.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quavermint::sentry::detail {

struct OSFacts {
    std::optional<std::string> systemName; // uname: "Linux"
    std::optional<std::string> release;    // uname: the kernel release
    std::optional<std::string> machine;    // uname: "x86_64"
    std::optional<std::string> osVersion;  // os-release
    std::optional<std::string> model;      // DMI product name
    std::optional<unsigned long long> ramBytes;
};

struct OSFactFiles {
    std::filesystem::path osRelease = "/etc/os-release";
    std::filesystem::path productName = "/sys/class/dmi/id/product_name";
};

OSFacts readOSFacts(const OSFactFiles& files = {});

// "os.name", "os.kernel", "cpu.arch", "os.version", "hw.model", "hw.ram_gb" (whole GiB, remainder
// dropped) for the facts present, then "platform" = "linux".
std::vector<std::pair<std::string, std::string>> osTagsFrom(const OSFacts& facts);

// PRETTY_NAME of an os-release text, else NAME and VERSION_ID joined by a blank; quotes removed; at most
// 64 bytes. Empty when none is there.
std::string osVersionFromOsRelease(const std::string& text);

} // namespace quavermint::sentry::detail
