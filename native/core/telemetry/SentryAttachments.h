#pragma once

// The error-only attachments of the wrapper: registered once during start-up, attached to the scope for
// one report and removed right after it. Internal to the wrapper's sources.
#include "core/telemetry/Reporter.h"

#include <string>
#include <vector>

namespace quavermint::sentry::detail {

void registerErrorOnlyAttachments(const std::vector<std::string>& paths);

// Attaches every registered path (a refused one is skipped) for the object's lifetime.
class ScopedErrorOnlyAttachments final {
public:
    ScopedErrorOnlyAttachments();
    ~ScopedErrorOnlyAttachments();
    ScopedErrorOnlyAttachments(const ScopedErrorOnlyAttachments&) = delete;
    ScopedErrorOnlyAttachments& operator=(const ScopedErrorOnlyAttachments&) = delete;

private:
    std::vector<reporting::AttachmentId> handles_;
};

} // namespace quavermint::sentry::detail
