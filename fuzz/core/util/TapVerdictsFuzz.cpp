// The tap verdicts (tap-verdicts.tsv), written by the service, read by the application.
// Whatever the bytes, parsing never fails hard, and what it keeps survives a write and a read:
// the text written from a parse reads back to the same text.
#include "core/util/TapVerdicts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string written = quavermint::formatTapVerdicts(quavermint::parseTapVerdicts(text));
    if (quavermint::formatTapVerdicts(quavermint::parseTapVerdicts(written)) != written) {
        __builtin_trap();
    }
    return 0;
}
