// The update feed, fetched from the address the user's settings give: whatever the server sends,
// reading it never fails hard. A version it takes is a plain one (what the "available-update"
// file and the panel may show): at most 32 characters of digits, dots, letters, "-" and "+",
// starting with a digit. It survives a write and a read, both through the file and as a feed of
// its own, and comparing versions never fails, whatever the texts.
#include "app/tray/desktop/UpdateFeed.h"

#include "common/ScratchFolder.h"
#include "core/util/AtomicFileWrite.h"
#include "core/util/TextLines.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace quavermint;
using quavermint::fuzz::ScratchFolder;

bool isPlain(const std::string& version) {
    if (version.empty() || version.size() > 32 || std::isdigit(static_cast<unsigned char>(version.front())) == 0) {
        return false;
    }
    for (const char c : version) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != '+') {
            return false;
        }
    }
    return true;
}

void checkVersion(const std::string& version) {
    if (!isPlain(version)) {
        __builtin_trap();
    }
    if (update::parseFeedVersion("{\"version\": \"" + version + "\"}") != version) {
        __builtin_trap();
    }
    const auto file = ScratchFolder::path() / "available-update";
    if (!util::replaceFileAtomically(file, version) || util::readWholeFile(file) != version) {
        __builtin_trap();
    }
    if (update::isNewerVersion(version, version)) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::string> version = update::parseFeedVersion(text)) {
        checkVersion(*version);
    }
    // The comparison sees the feed's version and this program's, both texts: split the input.
    const std::string first = text.substr(0, size / 2);
    const std::string second = text.substr(size / 2);
    if (update::isNewerVersion(first, second) && update::isNewerVersion(second, first)) {
        __builtin_trap();
    }
    return 0;
}
