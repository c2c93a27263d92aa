/*
 * Maps each status to a fixed name for messages. The results are string literals, so they stay
 * valid for the whole run and nobody frees them.
 */
#include "platform/hal/Status.h"

namespace quavermint::hal {

const char* statusName(Status status) noexcept
{
    switch (status) {
    case Status::ok: return "ok";
    case Status::unspecified: return "unspecified";
    case Status::unknownProperty: return "unknownProperty";
    case Status::badPropertySize: return "badPropertySize";
    case Status::illegalOperation: return "illegalOperation";
    case Status::badObject: return "badObject";
    case Status::badDevice: return "badDevice";
    case Status::unsupportedFormat: return "unsupportedFormat";
    case Status::notRunning: return "notRunning";
    case Status::permissionDenied: return "permissionDenied";
    case Status::timedOut: return "timedOut";
    case Status::serverUnavailable: return "serverUnavailable";
    }
    // Reached by a number cast to Status that matches no enumerator, such as 5.
    return "status (not one of ours)";
}

} // namespace quavermint::hal
