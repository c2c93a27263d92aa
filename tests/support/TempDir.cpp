/*
 * Gives tests a scratch folder and temporary changes to the environment, both undone by
 * destructors. The environment classes record whether a variable was set apart from its value, so
 * an unset one becomes unset again, not empty. The environment is shared by the whole process, so
 * objects that change the same variable must end in reverse order of their making.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quavermint::test {

namespace {
std::filesystem::path temporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}
} // namespace

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, temporaryBase()) {}

TempDir::TempDir(const std::string& prefix, const std::filesystem::path& base) {
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy;
    // the untouched pattern serves the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("TempDir: mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    // With an error code, remove_all does not throw filesystem errors, which would end the program
    // if they left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedHome::ScopedHome() {
    if (const char* home = std::getenv("HOME")) {
        hadHome_ = true;
        oldHome_ = home;
    }
    setenv("HOME", dir_.str().c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (hadHome_) {
        setenv("HOME", oldHome_.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* current = std::getenv(name)) {
        had_ = true;
        old_ = current;
    }
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

} // namespace quavermint::test
