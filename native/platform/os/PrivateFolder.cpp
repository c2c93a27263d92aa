/*
 * Reduces the optional problem from the core helper to a plain errno, 0 meaning success.
 */
#include "platform/os/PrivateFolder.h"

#include "core/util/PrivateFolder.h"

namespace quavermint::os {

int preparePrivateFolder(const std::filesystem::path& path) {
    const auto problem = util::preparePrivateFolder(path);
    return problem ? problem->error : 0;
}

} // namespace quavermint::os
