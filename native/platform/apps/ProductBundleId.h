#pragma once

#include <string_view>

namespace quavermint {

// True for the identifiers of this product's own applications and processes: those that begin
// with "com.quavermint" (compared exactly). They never appear in lists of applications to capture.
bool isProductBundleId(std::string_view bundleId);

} // namespace quavermint
