// The service's pid file ("quavermint-daemon.pid"), which the application reads before it signals
// the service. Whatever the file holds, reading it never fails hard, and a pid it gives is a plain
// positive process id that the file spells out in decimal, with nothing but blanks around it.
#include "app/tray/shell/ServiceStop.h"

#include "common/ScratchFolder.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using quavermint::fuzz::ScratchFolder;

namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The text without its surrounding blanks, a leading '+' and leading zeros.
std::string_view digitsOf(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = ScratchFolder::path() / "quavermint-daemon.pid";
    ScratchFolder::write(file, bytes);

    const std::optional<pid_t> pid = quavermint::readServicePid(file);
    if (pid && (*pid <= 0 || digitsOf(bytes) != std::to_string(*pid))) {
        __builtin_trap();
    }
    return 0;
}
