#include "core/telemetry/SentryAttachments.h"

#include <mutex>

namespace quavermint::sentry::detail {

namespace {

// g_errorOnlyAttachments is written during start-up and read by every report; the mutex makes a late
// registration safe as well.
std::mutex g_attachmentsMutex;
std::vector<std::string> g_errorOnlyAttachments;

std::vector<std::string> errorOnlyAttachments() {
    std::lock_guard lock(g_attachmentsMutex);
    return g_errorOnlyAttachments;
}

} // namespace

void registerErrorOnlyAttachments(const std::vector<std::string>& paths) {
    std::lock_guard lock(g_attachmentsMutex);
    g_errorOnlyAttachments = paths;
}

ScopedErrorOnlyAttachments::ScopedErrorOnlyAttachments() {
    for (const std::string& path : errorOnlyAttachments()) {
        if (const reporting::AttachmentId handle = reporting::attachFile(path); handle != 0) {
            handles_.push_back(handle);
        }
    }
}

ScopedErrorOnlyAttachments::~ScopedErrorOnlyAttachments() {
    for (const reporting::AttachmentId handle : handles_) {
        reporting::removeAttachment(handle);
    }
}

} // namespace quavermint::sentry::detail
