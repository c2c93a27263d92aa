#pragma once

#include <locale>
#include <string>

namespace quavermint::test {

// Makes the process use a decimal comma for its lifetime, the way a German host application
// would: the C++ global locale gets a numpunct with ',' and, when a comma-decimal C locale is
// installed (de_DE.UTF-8, fr_FR.UTF-8, ...), the C library's locale too. Restores both after.
class ScopedCommaLocale final {
public:
    ScopedCommaLocale();
    ~ScopedCommaLocale();
    ScopedCommaLocale(const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

    // The name of the C locale in use, empty when none with a decimal comma is installed (then
    // only C++ streams see the comma).
    const std::string& cLocaleName() const { return cLocale_; }

private:
    std::locale oldGlobal_;
    std::string oldC_;
    std::string cLocale_;
};

} // namespace quavermint::test
