#pragma once

// Copies the settings file into AppState at start-up (with its one-time migrations) and writes
// AppState back after every settings change and at shutdown. The capture source is not kept in the
// settings file but in the shared source-selection file, which both operations read and write too,
// so that the service and the plug-in see the application's choice.
//
// Keys (default when missing, malformed or out of range): "latencyMode" 1, "bufferSize" 512 (16
// to 16384), "feedbackProtection" true, "levelCompensation" false, "fpDisableWarningSuppressed"
// false, "recordingSampleRate" 0 (Auto; else 8000 to 384000), "recordingBitDepth" 32 (16, 24 or
// 32), "showOverlay" false, "recordingIndicatorStyle" 0 (0 or 1), "recordingIndicatorColour"
// "4292896092" (any 32-bit ARGB value), "daemonMode" "always", "recordingFolder" (the Music
// folder's "Quavermint"), "hotkeyModifiers" 6 (bits 0 to 3), "hotkeyKey" 82 (0, a digit or a
// capital letter); the markers "capturePathMigrated", "funnel.first_launch_reported",
// "audioPermissionGranted", "audioCapturePermissionOk", "overlayX"/"overlayY" and the legacy
// "anonymousUserId" are the file's alone and are left as they are.

#include "app/tray/state/AppState.h"
#include "platform/hal/ISoundServer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <filesystem>

namespace quavermint {

// The hot key a first start gets: control + option + R.
inline constexpr std::uint32_t kDefaultHotkeyModifiers = 6;
inline constexpr std::int32_t kDefaultHotkeyKey = 82;
// The chord of versions before 1.3.0, which stored no hot key: shift + command + R.
inline constexpr std::uint32_t kLegacyHotkeyModifiers = 9;
// The numbers a loaded setting may hold; anything else gives the default (with a warning).
// "recordingSampleRate": 0 (Auto) or the rates the service captures at.
inline constexpr std::uint32_t kLowestTakeRate = 8000;
inline constexpr std::uint32_t kHighestTakeRate = 384000;
// "bufferSize": frames asked of the service.
inline constexpr std::int32_t kLeastBufferFrames = 16;
inline constexpr std::int32_t kMostBufferFrames = 16384;

// The other files the settings read and write, and where takes go by default.
struct SettingsPlaces {
    std::filesystem::path sourceSelection; // the shared source-selection file
    std::filesystem::path capturePaths;    // the capture-path preferences
    juce::File musicFolder;                // the user's Music folder

    // The real places: the application-support folder's files and the XDG Music folder.
    static SettingsPlaces standard();
};

// Fills the settings and source fields of `state` from `file` and the shared selection and runs
// the migrations: the capture-path migration (once; it asks `server`, which may be null, for the
// default output's channels and UID), the legacy chosen applications (moved into the shared
// selection) and the pinned hot key of an upgrade. Nothing when `file` is null. Holds `state.lock`
// throughout. Message thread, at start-up; blocks on files and, once, on the sound server.
void loadSettings(juce::PropertiesFile* file, AppState& state, const hal::ISoundServer* server,
                  const SettingsPlaces& places);

// Writes the settings fields of `state` into `file`, merges its source fields into the shared
// selection (keeping the offset, echo-cancellation and input-gain values others wrote) and saves
// the file at once when anything changed. Nothing when `file` is null. Message thread, with or
// without `state.lock` held; reads only fields the message thread writes.
void saveSettings(juce::PropertiesFile* file, const AppState& state, const SettingsPlaces& places);

} // namespace quavermint
