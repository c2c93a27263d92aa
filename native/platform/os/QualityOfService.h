#pragma once

namespace quavermint::os {

// The quality-of-service class a queue or block is given. Kept so that code states what the
// platform's queues were asked for; our queues ignore it (every queue thread runs at the normal
// priority).
enum class QualityOfService {
    userInteractive,
    userInitiated,
    defaultClass,
    utility,
    background,
};

} // namespace quavermint::os
