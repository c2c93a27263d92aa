#include "core/util/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace quavermint::util {

bool createPrivateFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace quavermint::util
