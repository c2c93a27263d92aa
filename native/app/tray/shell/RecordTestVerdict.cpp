/*
 * Maps how a test recording ended to an exit status and an error line, with every failure going
 * through one helper so that it gets status 1 and the same prefix.
 */
#include "app/tray/shell/RecordTestVerdict.h"

namespace quavermint {
namespace {

constexpr const char* kPrefix = "Quavermint --record-test: ";

RecordTestVerdict failed(const std::string& why) { return {1, kPrefix + why}; }

} // namespace

RecordTestVerdict judgeRecordTest(const std::optional<std::string>& startFailure, const TakeResult& take)
{
    // Checked first, because when nothing started, the take passed in says nothing about this run.
    if (startFailure) {
        return failed("no take was recorded: " + *startFailure);
    }
    switch (take.ending) {
    case TakeResult::Ending::written:
        // The default verdict is the success case: status 0 and no message.
        return {};
    case TakeResult::Ending::cutShort:
        return failed("the take was cut short (" + take.why + "); what was recorded until then is in "
                      + take.file.getFullPathName().toStdString());
    case TakeResult::Ending::notWritten:
        return failed("no take was recorded: " + take.why);
    case TakeResult::Ending::none:
        break;
    }
    return failed("no take was recorded");
}

} // namespace quavermint
