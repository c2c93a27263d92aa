/*
 * Reads one string property and folds failure, over-length and absence into the same empty result.
 */
#include "platform/apps/DeviceUidString.h"

namespace quavermint {

std::string deviceUidString(const hal::ISoundServer& server, hal::ObjectId object, hal::Selector selector) {
    std::string value;
    // 511 bytes pass; 512 give an empty string, never a shortened one.
    if (server.getString(object, hal::globalAddress(selector), value) != hal::Status::ok ||
        value.size() > kMaxDeviceUidBytes) {
        return {};
    }
    return value;
}

} // namespace quavermint
