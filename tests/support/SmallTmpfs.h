#pragma once

// A small tmpfs mounted on a fresh temporary folder for the object's lifetime: a disk that fills
// up after `bytes`, as a full disk does (writes fail with ENOSPC). Mounting needs root (or
// CAP_SYS_ADMIN); check mounted() and skip otherwise.
#include "support/TempDir.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace quavermint::test {

class SmallTmpfs final {
public:
    explicit SmallTmpfs(std::size_t bytes);
    ~SmallTmpfs(); // unmounts (lazily, so that a file still open cannot keep it)
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

private:
    TempDir dir_{"qm-small-disk"};
    bool mounted_ = false;
};

} // namespace quavermint::test
