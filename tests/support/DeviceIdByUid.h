#pragma once

#include "platform/hal/ISoundServer.h"

#include <string>

namespace quavermint::test {

// The id the sound server gives the device with this uid; hal::kNoObject when there is none.
inline hal::ObjectId idOf(const hal::ISoundServer& server, const std::string& uid)
{
    hal::ObjectId id = hal::kNoObject;
    server.translateUidToDevice(uid, id);
    return id;
}

} // namespace quavermint::test
