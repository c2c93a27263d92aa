/*
 * Maps how a capture ended to the sentence the user reads, chosen by error code or by the number
 * of chosen applications. The functions keep no state.
 */
#include "service/engine/CaptureStopText.h"

namespace quavermint {

// Must list the same codes as the cases of captureStopTextForErrorCode; a code added in one place
// only would be treated as a handled end yet explained with the generic text, or the reverse.
bool isHandledCaptureStopCode(std::uint32_t code) { return code == 512 || code == 513 || code == 514; }

std::string captureStopTextForErrorCode(std::uint32_t code)
{
    switch (code) {
    case 512:
        return "Recording stopped: your audio output device changed and the recording could not follow it. "
               "Start a new recording to continue on the new device. Your recording up to that point has been "
               "saved.";
    case 513:
        return "Recording stopped: the app you were recording is no longer playing audio. It may have quit. "
               "Your recording up to that point has been saved.";
    case 514:
        return "Recording stopped: the microphone was disconnected. Your recording up to that point has been "
               "saved.";
    default:
        return "Recording stopped because of an audio system error. Your recording up to that point has been "
               "saved. If this keeps happening, please contact support.";
    }
}

std::string chosenAppsGoneText(std::size_t chosenCount)
{
    // A count of 0 gets the singular text too, just as 1 does.
    if (chosenCount > 1) {
        return "Recording stopped because all of the apps you were recording have closed. Your recording up to "
               "that point has been saved.";
    }
    return "Recording stopped because the app you were recording has closed. Your recording up to that point "
           "has been saved.";
}

} // namespace quavermint
