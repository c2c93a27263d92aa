// The supervisor's disabled list ("<label> enabled|disabled" lines), read when it starts. Whatever
// the file holds, reading it never fails hard, and what was read survives a save: after one more
// choice the file reads back to the same list.
#include "app/launchd/DisabledList.h"

#include "common/ScratchFolder.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using quavermint::fuzz::ScratchFolder;
using quavermint::launchd::DisabledList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = ScratchFolder::path() / "disabled";
    ScratchFolder::write(file, bytes);

    DisabledList read(file);
    const bool wasDisabled = read.isDisabled("com.quavermint.fuzz");
    if (!read.set("com.quavermint.fuzz", !wasDisabled)) {
        __builtin_trap();
    }
    const DisabledList again(file);
    if (again.printText() != read.printText() || again.isDisabled("com.quavermint.fuzz") == wasDisabled) {
        __builtin_trap();
    }
    return 0;
}
