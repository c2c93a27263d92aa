#pragma once

// The plug-in's per-user preferences: small marker files directly in the application-support
// folder, so that every instance in every host of the user sees the same choices and a new instance
// starts with them. Most are switches whose presence means "on"; one holds the capture mode word and
// one the recordings folder. (The capture lease lives beside them, see CaptureLease.)
//
// Every file error is ignored: a switch that cannot be written keeps its previous state on disk, a
// mode file that cannot be read counts as missing, a recordings folder that cannot be created falls
// back to the default one. Any thread; blocks on the file system; never throws.
#include "app/vst/PluginCaptureState.h"

#include <filesystem>
#include <optional>

// The switches, by file name.
enum class PluginSwitch {
    autoOutput,          // ".vst-auto-output": new instances start with their output on
    recordingsTransient, // ".vst-recordings-transient": unused takes are deleted at close
    nativeRate,          // ".vst-native-rate": takes are recorded at the service's rate
    showKey,             // ".vst-show-key": the musical key of takes is shown
};

class PluginPreferences final {
public:
    static constexpr const char* kCaptureModeFile = ".vst-capture-mode";
    static constexpr const char* kRecordingsDirFile = ".vst-recordings-dir";
    static constexpr const char* kDefaultRecordingsFolder = "Recordings";

    // `folder` is the application-support folder (appSupportDir() in the plug-in).
    explicit PluginPreferences(std::filesystem::path folder);

    static const char* fileName(PluginSwitch which);

    // Only the file's existence counts; an empty file is on.
    bool isOn(PluginSwitch which) const;
    // On creates the folder when needed and writes one line feed; off deletes the file.
    void set(PluginSwitch which, bool on) const;

    // The mode of the file's first line: exactly "route" is Live to track, any other line Record.
    // Empty when the file cannot be opened or holds no line: that is a first run.
    std::optional<CaptureMode> readCaptureMode() const;
    // Writes "route" or "record" alone, without a line end, creating the folder when needed.
    void writeCaptureMode(CaptureMode mode) const;

    // The folder for new takes: the trimmed full path of ".vst-recordings-dir" when it names a folder
    // that exists or can be created, else the default "Recordings" folder (created when missing).
    std::filesystem::path recordingsFolder() const;
    // Stores the folder's path; an empty folder or the default one deletes the file instead.
    void setRecordingsFolder(const std::filesystem::path& folder) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path defaultRecordingsFolder() const;
    bool createFolder() const;

    std::filesystem::path folder_;
};
