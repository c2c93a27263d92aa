/*
 * Case-sensitive prefix test, so "com.quavermint.helper" matches without being listed.
 */
#include "platform/apps/ProductBundleId.h"

namespace quavermint {

bool isProductBundleId(std::string_view bundleId) {
    return bundleId.starts_with("com.quavermint");
}

} // namespace quavermint
