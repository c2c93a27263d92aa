#pragma once

// Where a take goes: the configured recording folder, else a "Quavermint" folder in the user's
// Music folder, else one in the Documents folder, else the application's own data folder. The
// first usable one wins; a fall-back comes with the note the panel shows and, when the user's own
// folder failed, the one-time notice for the desktop.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quavermint {

struct FolderCandidate {
    juce::String kind; // "configured", "music", "documents" or "appdata"
    juce::File folder; // a default-constructed File: not set
};

// The folders the chain tries, in order, with the user's folders as given.
struct TakeFolderPlaces {
    juce::File configured; // the recording folder setting; may be unset
    juce::File music;      // XDG Music folder
    juce::File documents;  // XDG Documents folder
    juce::File appData;    // the application's data folder (XDG data home)
    juce::File home;

    // The real ones (XDG user folders, ~/.local/share), with `configured` as given.
    static TakeFolderPlaces standard(const juce::File& configured);
};

std::vector<FolderCandidate> folderCandidates(const TakeFolderPlaces& places);

// The outcome of trying the candidates.
struct FolderChoice {
    std::optional<FolderCandidate> taken; // nullopt: no candidate was usable
    juce::String failedPath;              // the first candidate that failed, with its reason
    juce::String failedReason;
};

// Creates each candidate (with its parents) and takes the first that is a writable folder.
FolderChoice chooseTakeFolder(const std::vector<FolderCandidate>& candidates);

// What the user is told about a choice.
struct FolderNotice {
    juce::String logLine;         // empty when the configured folder was taken
    juce::String saveLocationNote; // the panel's note; empty when the configured folder was taken
    bool userFolderFailed = false; // the configured folder failed: the desktop notice is due
    juce::String noticeTitle;
    juce::String noticeText;
};

// `choice` must hold a taken folder.
FolderNotice describeFolderChoice(const FolderChoice& choice, const juce::File& configured, const juce::File& home);

// `path` with its first occurrence of the home folder's path written as "~".
juce::String withTilde(const juce::String& path, const juce::File& home);

// The "Cannot Start Recording" message for a chain with no usable folder.
juce::String cannotStartRecordingMessage(const juce::String& path, const juce::String& reason);

// "recording_" + local time as "%Y-%m-%d_%H-%M-%S" + ".wav".
juce::String takeFileName(const juce::Time& localTime);

} // namespace quavermint
