/*
 * Opens the settings file behind a damage check and sets owner-only permissions after saving.
 * openSettingsFile asks settingsFileProblem first, because the PropertiesFile constructor already
 * reads and parses the file. A damaged file is renamed, or left in place while this run uses a
 * sibling. The object handed out sends its timer and its destructor through saveSettingsFile.
 */
#include "app/tray/settings/SettingsFile.h"

#include "app/tray/settings/SettingsFileCheck.h"
#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quavermint {

juce::File settingsFileLocation()
{
    return juce::File(juce::String((appSupportDir() / "Quavermint.settings").string()));
}

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Quavermint";
    options.filenameSuffix = ".settings";
    options.folderName = "Quavermint";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.ignoreCaseOfKeyNames = false;
    options.processLock = nullptr;
    return options;
}

namespace {

// The settings file whose own delayed save (its timer) and final save go through saveSettingsFile.
class PrivateSettingsFile final : public juce::PropertiesFile {
public:
    PrivateSettingsFile(const juce::File& file, const Options& options) : juce::PropertiesFile(file, options) {}
    // Runs before the base destructor, which calls saveIfNeeded as well: after a successful save
    // here nothing is pending there, so the file keeps the mode saveSettingsFile gave it.
    ~PrivateSettingsFile() override { saveSettingsFile(*this); }

private:
    void timerCallback() override { saveSettingsFile(*this); }
};

// Moves the damaged `file` aside, logging `problem`; the file the settings are kept in from now on
// (`file` itself, or a sibling when the move failed).
juce::File setDamagedFileAside(const juce::File& file, const std::string& problem)
{
    // A sibling stays in the same directory, so the rename never has to cross file systems.
    const juce::File aside = file.getSiblingFile(
        file.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted("%Y-%m-%d_%H-%M-%S"));
    if (std::rename(file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0) {
        QM_LOG_WARN("Settings: {} is damaged ({}); it was moved to {} and the defaults are used",
                    file.getFullPathName().toStdString(), problem, aside.getFullPathName().toStdString());
        // The original path is free now, so the PropertiesFile built on it finds no file and
        // starts empty.
        return file;
    }
    // Never parsed, never overwritten: this run keeps its settings beside it.
    const juce::File beside = file.getSiblingFile(file.getFileName() + ".new");
    QM_LOG_ERROR("Settings: {} is damaged ({}) and could not be moved aside ({}); this run keeps its settings in {}",
                 file.getFullPathName().toStdString(), problem, std::strerror(errno),
                 beside.getFullPathName().toStdString());
    // A ".new" file left by an earlier run has not been through the damage check, so it is deleted
    // unread.
    beside.deleteFile();
    return beside;
}

} // namespace

bool saveSettingsFile(juce::PropertiesFile& file)
{
    const bool saved = file.saveIfNeeded();
    const juce::File target = file.getFile();
    // Before the first write there is no file to change. The mode is also set when nothing needed
    // saving, which tightens a file that already existed.
    if (target.existsAsFile()) {
        ::chmod(target.getFullPathName().toRawUTF8(), 0600);
    }
    return saved;
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file)
{
    juce::File readable = file;
    if (const auto problem = settingsFileProblem(file.getFullPathName().toStdString())) {
        readable = setDamagedFileAside(file, *problem);
    }
    auto settings = std::make_unique<PrivateSettingsFile>(readable, settingsFileOptions());
    // A missing file counts as valid, so neither a first start nor a successful move aside logs
    // this warning.
    if (!settings->isValidFile()) {
        QM_LOG_WARN("Settings: could not read {}; using the defaults", file.getFullPathName().toStdString());
    }
    return settings;
}

} // namespace quavermint
