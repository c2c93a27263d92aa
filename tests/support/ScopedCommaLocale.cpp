/*
 * Switches the C++ global locale and the C library's locale to a decimal comma, and puts both back
 * on destruction.
 */
#include "support/ScopedCommaLocale.h"

#include <clocale>

namespace quavermint::test {
namespace {

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3, not the digit: groups of three, so 1234567 is written 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

} // namespace

ScopedCommaLocale::ScopedCommaLocale() : oldGlobal_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))) {
    if (const char* current = std::setlocale(LC_ALL, nullptr)) {
        // Copied because a later setlocale() call may overwrite the string it returned.
        oldC_ = current;
    }
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            const std::lconv* conventions = std::localeconv();
            if (conventions && std::string(conventions->decimal_point) == ",") {
                cLocale_ = name;
                break;
            }
        }
    }
    // A candidate may have been set and then rejected for its decimal point, so the old locale is
    // put back.
    if (cLocale_.empty() && !oldC_.empty()) {
        std::setlocale(LC_ALL, oldC_.c_str());
    }
}

ScopedCommaLocale::~ScopedCommaLocale() {
    // Must come first: installing a named C++ locale also sets the C locale, which the call below
    // then corrects to the saved one.
    std::locale::global(oldGlobal_);
    if (!oldC_.empty()) {
        std::setlocale(LC_ALL, oldC_.c_str());
    }
}

} // namespace quavermint::test
