#pragma once

// The verdict of a "--record-test" run, given to whoever started it as the program's exit status:
// 0 only when the take was written whole; otherwise 1, with a line for standard error that says
// why (no take started, the take could not be written, or its file could not hold all of it).

#include "app/tray/recording/TakeResult.h"

#include <optional>
#include <string>

namespace quavermint {

struct RecordTestVerdict {
    int exitCode = 0;
    std::string message; // for standard error; empty when the take was written whole
};

// `startFailure`: why the take did not start, when it did not; `take`: how the recorder's last
// take ended.
RecordTestVerdict judgeRecordTest(const std::optional<std::string>& startFailure, const TakeResult& take);

} // namespace quavermint
