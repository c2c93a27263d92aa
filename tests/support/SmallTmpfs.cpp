/*
 * Mounts a size-limited tmpfs over the temporary folder on construction and detaches it on
 * destruction only if mounted_ records that the mount succeeded.
 */
#include "support/SmallTmpfs.h"

#include <sys/mount.h>

namespace quavermint::test {

SmallTmpfs::SmallTmpfs(std::size_t bytes)
{
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    if (mounted_) {
        ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
}

} // namespace quavermint::test
