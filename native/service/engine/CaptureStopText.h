#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quavermint {

// What the user is told when a capture ends by itself.

// The pipeline's first error code: 512 (output device changed), 513 (the recorded app stopped
// playing), 514 (microphone disconnected) have their own texts; every other code the generic one.
std::string captureStopTextForErrorCode(std::uint32_t code);
// True for the three codes the capture handles as a normal end (logged as a warning, not an error).
bool isHandledCaptureStopCode(std::uint32_t code);
// Every chosen application has exited; `chosenCount` decides "the app" or "all of the apps".
std::string chosenAppsGoneText(std::size_t chosenCount);

} // namespace quavermint
