#pragma once

#include <filesystem>
#include <string>

namespace quavermint::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class TempDir final {
public:
    explicit TempDir(const std::string& prefix = "qm-test");
    // A fresh folder in `base` instead.
    TempDir(const std::string& prefix, const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points HOME at a fresh temporary folder for the object's lifetime and restores it afterwards.
// Tests never touch the user's real home.
class ScopedHome final {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_{"qm-home"};
    bool hadHome_ = false;
    std::string oldHome_;
};

// Sets (or, with nullptr, unsets) one environment variable for the object's lifetime.
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

} // namespace quavermint::test
