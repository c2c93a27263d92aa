#pragma once

// A folder of the fuzz process's own for the parsers that read a file: made once on first use under
// /dev/shm when there (memory: a write and its fsync cost no disk, and a run makes millions), else
// under $TMPDIR or /tmp, and removed with everything in it when the process ends normally. A crash
// leaves it behind, as it leaves the input that caused it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quavermint::fuzz {

class ScratchFolder final {
public:
    static const std::filesystem::path& path() {
        static const ScratchFolder folder;
        return folder.path_;
    }

    // Replaces `file` (inside the folder) with exactly these bytes.
    static void write(const std::filesystem::path& file, std::string_view bytes) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd < 0 || ::close(fd) != 0 || !written) {
            std::abort(); // the harness itself failed: nothing it reports afterwards would mean anything
        }
    }

private:
    ScratchFolder() {
        std::error_code error;
        const char* base = std::getenv("TMPDIR");
        std::string root = base != nullptr && *base != '\0' ? base : "/tmp";
        if (std::filesystem::is_directory("/dev/shm", error)) {
            root = "/dev/shm";
        }
        std::string pattern = root + "/qm-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }

    std::filesystem::path path_;
};

} // namespace quavermint::fuzz
