/*
 * Decides where a recording is saved and how a fallback is explained to the user. The known places
 * become an ordered candidate list, the first folder that can be created and written to is taken,
 * and the first failure is remembered along the way. The notice is then worded from that choice,
 * comparing the failed path with the configured one to tell whether the user's own folder was the
 * problem.
 */
#include "app/tray/shell/TakeFolderChain.h"

namespace quavermint {

TakeFolderPlaces TakeFolderPlaces::standard(const juce::File& configured)
{
    TakeFolderPlaces places;
    places.configured = configured;
    places.music = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    places.documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    places.home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto dataHome = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    // A relative or unset XDG_DATA_HOME is ignored in favour of ~/.local/share, so `home` must be
    // filled in before this line.
    places.appData = juce::File::isAbsolutePath(dataHome) ? juce::File(dataHome)
                                                          : places.home.getChildFile(".local/share");
    return places;
}

// The order is the order of preference. The configured folder is used as it stands, while the
// others get a Quavermint subfolder. An unknown base stays an empty File, since appending a name
// would turn it into a real path that chooseTakeFolder no longer skips.
std::vector<FolderCandidate> folderCandidates(const TakeFolderPlaces& places)
{
    return {
        {"configured", places.configured},
        {"music", places.music == juce::File() ? juce::File() : places.music.getChildFile("Quavermint")},
        {"documents", places.documents == juce::File() ? juce::File() : places.documents.getChildFile("Quavermint")},
        {"appdata", places.appData == juce::File() ? juce::File()
                                                   : places.appData.getChildFile("Quavermint").getChildFile("Recordings")},
    };
}

FolderChoice chooseTakeFolder(const std::vector<FolderCandidate>& candidates)
{
    FolderChoice choice;
    for (const auto& candidate : candidates) {
        // An empty candidate is not a failure and leaves failedPath alone.
        if (candidate.folder.getFullPathName().isEmpty()) {
            continue;
        }
        // Succeeds for a folder that already exists, so write access is tested separately. Trying
        // a candidate may create it on disk.
        const auto created = candidate.folder.createDirectory();
        if (created.wasOk() && candidate.folder.isDirectory() && candidate.folder.hasWriteAccess()) {
            choice.taken = candidate;
            return choice;
        }
        // Only the first failure is kept, because it concerns the most preferred folder. If no
        // candidate works, `taken` stays empty and this is the reason left to report.
        if (choice.failedPath.isEmpty()) {
            choice.failedPath = candidate.folder.getFullPathName();
            choice.failedReason = created.failed() ? created.getErrorMessage() : juce::String("folder is not writable");
        }
    }
    return choice;
}

juce::String withTilde(const juce::String& path, const juce::File& home)
{
    const auto homePath = home.getFullPathName();
    // An empty home path must not reach indexOf, which would find it at 0 and put a tilde before
    // every path.
    const int at = homePath.isEmpty() ? -1 : path.indexOf(homePath);
    if (at < 0) {
        return path;
    }
    // With home "/home/u", "/home/u/Music" matches at 0 and the 7 matched characters are replaced,
    // giving "~/Music".
    return path.substring(0, at) + "~" + path.substring(at + homePath.length());
}

FolderNotice describeFolderChoice(const FolderChoice& choice, const juce::File& configured, const juce::File& home)
{
    FolderNotice notice;
    // `choice.taken` must hold a folder; callers have to handle an empty choice before coming
    // here.
    const auto& taken = *choice.taken;
    if (taken.kind == "configured") {
        return notice;
    }
    const auto takenPath = taken.folder.getFullPathName();
    // The log keeps full paths; only the texts for the user are shortened with a tilde.
    notice.logLine = "doStartRecording: falling back to the " + taken.kind + " folder (" + takenPath + "); "
                   + choice.failedPath + " could not be used: " + choice.failedReason;
    const auto shown = withTilde(takenPath, home);
    notice.saveLocationNote = "Saving to " + shown;
    const auto configuredPath = configured.getFullPathName();
    // The title and text are set only if the user had chosen a folder and that one failed. Without
    // a configured folder, the save-location note is all the user gets.
    if (configuredPath.isNotEmpty() && configuredPath == choice.failedPath) {
        const auto shownFailed = withTilde(configuredPath, home);
        notice.saveLocationNote = "Saving to " + shown + " - " + shownFailed + " is unavailable";
        notice.userFolderFailed = true;
        notice.noticeTitle = "Quavermint is saving somewhere else";
        notice.noticeText = shownFailed + " is unavailable, so recordings are going to " + shown + ".";
    }
    return notice;
}

juce::String cannotStartRecordingMessage(const juce::String& path, const juce::String& reason)
{
    return "Quavermint couldn't create the recording folder:\n\n" + path + "\n\n" + reason
         + "\n\nPick a different folder under the gear menu and try again.";
}

// Fields run from year to second with leading zeros, so names sort by time. Hyphens stand in for
// colons: 14:05:07 becomes 14-05-07. Two takes within the same second get the same name.
juce::String takeFileName(const juce::Time& localTime)
{
    return "recording_" + localTime.formatted("%Y-%m-%d_%H-%M-%S") + ".wav";
}

} // namespace quavermint
