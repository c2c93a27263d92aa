/*
 * Moves settings between a JUCE properties file and AppState, while the capture source goes to and
 * from a separate selection file. Loading replaces unusable input with defaults and runs the
 * migrations on the way. Order matters there: the first-start test comes before anything is set in
 * the file, and the old chosen applications move before the selection is read. Values repaired in
 * AppState reach the file with the next saveSettings, while markers, removed keys and a pinned hot
 * key are saved at the end of loading.
 */
#include "app/tray/settings/AppSettings.h"

#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/settings/SettingsFile.h"
#include "platform/apps/DeviceUidString.h"
#include "core/log/Log.h"
#include "core/util/CapturePathPreferences.h"
#include "core/util/SourceSelection.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quavermint {

namespace {

// One typed reading of the properties file: a missing key gives the default quietly, a value that
// does not read as its type (or lies outside its range) gives the default with a warning; the
// next save writes the value the application uses.
class SettingsReader final {
public:
    explicit SettingsReader(const juce::PropertiesFile& file) : file(file) {}

    bool has(const char* key) const { return file.containsKey(key); }

    std::int64_t integer(const char* key, std::int64_t fallback, std::int64_t lowest, std::int64_t highest) const
    {
        if (!has(key)) {
            return fallback;
        }
        const juce::String text = file.getValue(key).trim();
        const std::optional<std::int64_t> value = parseInteger(text);
        // The range is checked in 64 bits before a caller narrows the value: 4294967296 is refused
        // for uint32 instead of wrapping to 0.
        if (!value || *value < lowest || *value > highest) {
            malformed(key, text);
            return fallback;
        }
        return *value;
    }

    std::int32_t int32(const char* key, std::int32_t fallback) const
    {
        return static_cast<std::int32_t>(integer(key, fallback, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
    }

    std::uint32_t uint32(const char* key, std::uint32_t fallback) const
    {
        return static_cast<std::uint32_t>(integer(key, fallback, 0, std::numeric_limits<std::uint32_t>::max()));
    }

    bool boolean(const char* key, bool fallback) const
    {
        if (!has(key)) {
            return fallback;
        }
        const juce::String text = file.getValue(key).trim();
        if (text == "1" || text.equalsIgnoreCase("true")) {
            return true;
        }
        if (text == "0" || text.equalsIgnoreCase("false")) {
            return false;
        }
        malformed(key, text);
        return fallback;
    }

    juce::String text(const char* key, const juce::String& fallback) const { return file.getValue(key, fallback); }

private:
    static std::optional<std::int64_t> parseInteger(const juce::String& text)
    {
        const std::string digits = text.toStdString();
        if (digits.empty()) {
            return std::nullopt;
        }
        try {
            std::size_t used = 0;
            // Parsing stops at the first character that is no digit, so the length used is
            // compared with the whole: '48000 Hz' uses 5 of 8 characters and is refused. Text
            // without a number, or with one beyond 64 bits, throws and ends in the catch.
            const long long value = std::stoll(digits, &used, 10);
            if (used != digits.size()) {
                return std::nullopt;
            }
            return value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    static void malformed(const char* key, const juce::String& text)
    {
        QM_LOG_WARN("Settings: '{}' holds '{}', which is not a valid value; using the default", key,
                    text.toStdString());
    }

    // A reference, so the file must outlive the reader, and a key set or removed during loading
    // shows in the reads that follow.
    const juce::PropertiesFile& file;
};

// Goes through a 64-bit integer because the default colour 4292896092 does not fit a signed 32-bit
// one: stored negative, it would be refused by uint32 at the next start.
juce::String decimal(std::uint32_t value)
{
    return juce::String(static_cast<juce::uint64>(value));
}

// The old "main outputs only" meaning of level compensation becomes the "one output pair" capture
// path of the default output, when that device has more than two channels.
void migrateCapturePath(const hal::ISoundServer* server, const SettingsPlaces& places)
{
    // No server, a failed query or no default output each end the migration here. The caller has
    // already set the marker, so it is not tried again with a later device.
    std::uint32_t device = hal::kNoObject;
    if (server == nullptr
        || server->getUInt32(hal::kSystemObject, hal::globalAddress(hal::Selector::defaultOutputDevice), device)
               != hal::Status::ok
        || device == hal::kNoObject) {
        return;
    }
    hal::BufferLayout layout;
    // A failed layout query counts as 0 channels, which fails the test below and leaves the
    // preferences alone.
    const std::uint32_t channels =
        server->getBufferLayout(device, hal::outputAddress(hal::Selector::streamConfiguration), layout)
                == hal::Status::ok
            ? layout.totalChannels()
            : 0;
    const std::string uid = deviceUidString(*server, device, hal::Selector::deviceUid);
    // A device with two channels has just one pair, so there is nothing to narrow; without a UID
    // there is nothing to file the preference under.
    if (!uid.empty() && channels > 2) {
        setCapturePathPreference(uid, channels, kCapturePathPair, places.capturePaths);
        QM_LOG_INFO("Capture path: migrated the old 'main outputs only' setting to 'one output pair' for '{}' ({} ch)",
                    uid, channels);
    }
}

// "chosenApps" (one "key<TAB>name" line each) and "sourceChosenApps" of older versions move into
// the shared selection. The legacy keys go only once the selection was written, so a failed write
// loses nothing: the move is tried again at the next start.
void migrateLegacyChosenApps(juce::PropertiesFile& file, const SettingsReader& read, const SettingsPlaces& places)
{
    SourceSelection selection;
    selection.chosen = read.boolean("sourceChosenApps", false);
    for (const juce::String& line : juce::StringArray::fromLines(file.getValue("chosenApps"))) {
        if (line.trim().isEmpty()) {
            continue;
        }
        // Only the first tab splits the line, so later tabs stay in the name. A line without one
        // is all key, and the key then serves as the name too.
        const int tab = line.indexOfChar('\t');
        const juce::String key = (tab < 0 ? line : line.substring(0, tab)).trim();
        const juce::String name = tab < 0 ? juce::String() : line.substring(tab + 1).trim();
        if (key.isEmpty()) {
            continue;
        }
        selection.apps.push_back({key.toStdString(), (name.isEmpty() ? key : name).toStdString(), 1.0f});
    }
    if (!saveSourceSelection(selection, places.sourceSelection)) {
        QM_LOG_WARN("Source: could not write the shared selection file at {}; the old chosen apps stay in the "
                    "settings until the next start",
                    places.sourceSelection.string());
        return;
    }
    // Removing the keys keeps this from running again, as loadSettings tests for them. The removal
    // is written out by the save at the end of loading.
    file.removeValue("chosenApps");
    file.removeValue("sourceChosenApps");
    QM_LOG_INFO("Source: migrated {} chosen app(s) to the shared selection file", selection.apps.size());
}

// Has to run after migrateLegacyChosenApps, so that it picks up a selection that was just moved.
void loadSource(AppState& state, const SettingsPlaces& places)
{
    const SourceSelection selection = loadSourceSelection(places.sourceSelection);
    state.chooseMode = selection.chosen;
    state.chosenApps = selection.apps;
    state.inputOn = selection.inputOn;
    state.inputMix = selection.mix;
    state.inputUid = selection.inputUid;
    state.inputName = selection.inputName;
    // Choosing needs at least one application; with an empty list the state falls back to not
    // choosing. The selection file keeps its old value until the next saveSettings.
    if (state.chooseMode && state.chosenApps.empty()) {
        state.chooseMode = false;
    }
}

void loadRecordingFolder(AppState& state, const SettingsReader& read, const SettingsPlaces& places)
{
    const juce::String path = read.text("recordingFolder", {}).trim();
    // A relative path would depend on the process's working directory, so it is refused; blank
    // text takes the default without a warning.
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path)) {
        state.recordingFolder = juce::File(path);
        return;
    }
    if (path.isNotEmpty()) {
        QM_LOG_WARN("Settings: 'recordingFolder' holds '{}', which is not a full path; using the default",
                    path.toStdString());
    }
    state.recordingFolder = places.musicFolder.getChildFile("Quavermint");
}

void loadHotkey(juce::PropertiesFile& file, AppState& state, const SettingsReader& read, bool firstStart)
{
    if (read.has("hotkeyModifiers") || read.has("hotkeyKey")) {
        // One stored key of the pair is enough to come here, and the other takes its default:
        // hotkeyKey 75 alone gives modifiers 6 and key 75.
        state.hotkeyModifiers =
            static_cast<std::uint32_t>(read.integer("hotkeyModifiers", kDefaultHotkeyModifiers, 0, hotkey::kAllModifiers));
        state.hotkeyKey = read.int32("hotkeyKey", kDefaultHotkeyKey);
        // 0 passes this check because it can stand for a hot key that is switched off; the last
        // step of this function tells the two cases apart.
        if (state.hotkeyKey != 0 && !hotkey::isAcceptedKey(state.hotkeyKey)) {
            QM_LOG_WARN("Settings: 'hotkeyKey' {} is not a letter or a digit; using {}", state.hotkeyKey,
                        kDefaultHotkeyKey);
            state.hotkeyKey = kDefaultHotkeyKey;
        }
    } else if (firstStart) {
        // Stored at once: a file saved without them (the migration marker alone, say) would read
        // as an upgrade at the next start and get the old chord.
        state.hotkeyModifiers = kDefaultHotkeyModifiers;
        state.hotkeyKey = kDefaultHotkeyKey;
        file.setValue("hotkeyModifiers", decimal(state.hotkeyModifiers));
        file.setValue("hotkeyKey", state.hotkeyKey);
    } else {
        // Other properties but no hot key mean an older installation. Storing the chord sends the
        // next start into the first branch.
        state.hotkeyModifiers = kLegacyHotkeyModifiers;
        state.hotkeyKey = kDefaultHotkeyKey;
        file.setValue("hotkeyModifiers", decimal(state.hotkeyModifiers));
        file.setValue("hotkeyKey", state.hotkeyKey);
        QM_LOG_INFO("GlobalHotkey: upgrade with no stored binding, pinned to the pre-1.3.0 chord so it does not move");
    }
    // Key 0 with modifiers 0 is a hot key the user switched off; half a chord is completed.
    if (state.hotkeyKey != 0 && state.hotkeyModifiers == 0) {
        // Modifiers 0 with key 75 become 6 and 75; modifiers 9 with key 0 become 9 and 82 in the
        // branch below.
        state.hotkeyModifiers = kDefaultHotkeyModifiers;
    } else if (state.hotkeyKey == 0 && state.hotkeyModifiers != 0) {
        state.hotkeyKey = kDefaultHotkeyKey;
    }
}

std::int32_t checkedBitDepth(std::int32_t bits)
{
    // Other depths are replaced rather than rounded to a near one; WavWriter writes no samples at
    // them.
    if (bits == 16 || bits == 24 || bits == 32) {
        return bits;
    }
    QM_LOG_WARN("Settings: 'recordingBitDepth' {} is not 16, 24 or 32; using {}", bits, kDefaultBitDepth);
    return kDefaultBitDepth;
}

// 0 (Auto) or a rate the service captures at.
std::uint32_t checkedSampleRate(std::uint32_t rate)
{
    // 0 lies below the range but has its own meaning, so it is let through separately: 0 passes
    // quietly, 7999 gives Auto with a warning.
    if (rate == 0 || (rate >= kLowestTakeRate && rate <= kHighestTakeRate)) {
        return rate;
    }
    QM_LOG_WARN("Settings: 'recordingSampleRate' {} is neither 0 (Auto) nor {} to {} Hz; using Auto", rate,
                kLowestTakeRate, kHighestTakeRate);
    return 0;
}

} // namespace

SettingsPlaces SettingsPlaces::standard()
{
    // The values follow the order of the fields in SettingsPlaces; the first two are both paths,
    // so swapping them would still compile.
    return {sourceSelectionPath(), capturePathPreferencesFile(),
            juce::File::getSpecialLocation(juce::File::userMusicDirectory)};
}

void loadSettings(juce::PropertiesFile* file, AppState& state, const hal::ISoundServer* server,
                  const SettingsPlaces& places)
{
    if (file == nullptr) {
        return;
    }
    const juce::ScopedLock hold(state.lock);
    const SettingsReader read(*file);
    // Taken before any setValue: the migration marker set below would make an empty file look
    // used, and loadHotkey would then give a new user the old chord.
    const bool firstStart = file->getAllProperties().size() == 0;

    state.latencyMode = read.int32("latencyMode", kDefaultLatencyMode); // kept, never used: any number
    state.bufferSize = static_cast<std::int32_t>(
        read.integer("bufferSize", kDefaultBufferFrames, kLeastBufferFrames, kMostBufferFrames));
    state.feedbackProtection = read.boolean("feedbackProtection", true);
    state.levelCompensation = read.boolean("levelCompensation", false);

    if (!read.boolean("capturePathMigrated", false)) {
        file->setValue("capturePathMigrated", true); // first, so a failed migration is never retried
        // Needs levelCompensation as loaded above. With it off only the marker is set, so
        // switching it on later does not start the migration.
        if (state.levelCompensation) {
            migrateCapturePath(server, places);
        }
    }

    state.fpDisableWarningSuppressed = read.boolean("fpDisableWarningSuppressed", false);
    state.recordingSampleRate = checkedSampleRate(read.uint32("recordingSampleRate", 0));
    state.recordingBitDepth = checkedBitDepth(read.int32("recordingBitDepth", kDefaultBitDepth));
    state.showOverlay = read.boolean("showOverlay", false);

    // Either old key is enough. The move comes before loadSource, which would otherwise miss these
    // applications.
    if (read.has("chosenApps") || read.has("sourceChosenApps")) {
        migrateLegacyChosenApps(*file, read, places);
    }
    loadSource(state, places);

    state.indicatorStyle = static_cast<std::int32_t>(read.integer("recordingIndicatorStyle", 0, 0, 1));
    state.indicatorColour = read.uint32("recordingIndicatorColour", kDefaultIndicatorColour);

    const juce::String mode = read.text("daemonMode", kDaemonModeAlways);
    // Text that matches neither mode gives the always mode without a warning.
    state.daemonMode = mode == kDaemonModeOnDemand ? kDaemonModeOnDemand : kDaemonModeAlways;

    loadRecordingFolder(state, read, places);
    loadHotkey(*file, state, read, firstStart);

    // The markers and migrations above are kept at once, not only at the next delayed save.
    if (file->needsToBeSaved() && !saveSettingsFile(*file)) {
        QM_LOG_WARN("Settings: could not write {}", file->getFile().getFullPathName().toStdString());
    }
}

void saveSettings(juce::PropertiesFile* file, const AppState& state, const SettingsPlaces& places)
{
    if (file == nullptr) {
        return;
    }
    file->setValue("latencyMode", state.latencyMode);
    file->setValue("bufferSize", state.bufferSize);
    file->setValue("feedbackProtection", state.feedbackProtection);
    file->setValue("levelCompensation", state.levelCompensation);
    file->setValue("fpDisableWarningSuppressed", state.fpDisableWarningSuppressed);
    file->setValue("recordingSampleRate", decimal(state.recordingSampleRate));
    file->setValue("recordingBitDepth", state.recordingBitDepth);
    file->setValue("recordingFolder", state.recordingFolder.getFullPathName());
    file->setValue("showOverlay", state.showOverlay);

    // Read again at each save: fields not assigned below keep what the file holds, where a fresh
    // SourceSelection would reset them.
    SourceSelection selection = loadSourceSelection(places.sourceSelection);
    selection.chosen = state.chooseMode;
    selection.apps = state.chosenApps;
    selection.inputOn = state.inputOn;
    selection.mix = state.inputMix;
    selection.inputUid = state.inputUid;
    selection.inputName = state.inputName;
    if (!saveSourceSelection(selection, places.sourceSelection)) {
        // This failure does not end the save; the settings file is still written below.
        QM_LOG_WARN("Source: could not write the shared selection file at {}", places.sourceSelection.string());
    }

    file->setValue("recordingIndicatorStyle", state.indicatorStyle);
    file->setValue("recordingIndicatorColour", decimal(state.indicatorColour));
    file->setValue("daemonMode", state.daemonMode);
    file->setValue("hotkeyModifiers", decimal(state.hotkeyModifiers));
    file->setValue("hotkeyKey", state.hotkeyKey);
    if (!saveSettingsFile(*file)) {
        QM_LOG_WARN("Settings: could not write {}; the values stay in memory",
                    file->getFile().getFullPathName().toStdString());
    }
}

} // namespace quavermint
