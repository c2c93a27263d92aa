#include "app/tray/settings/SettingsFile.h"

#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"

#include <sys/stat.h>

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
    ~PrivateSettingsFile() override { saveSettingsFile(*this); }

private:
    void timerCallback() override { saveSettingsFile(*this); }
};

} // namespace

bool saveSettingsFile(juce::PropertiesFile& file)
{
    const bool saved = file.saveIfNeeded();
    const juce::File target = file.getFile();
    if (target.existsAsFile()) {
        ::chmod(target.getFullPathName().toRawUTF8(), 0600);
    }
    return saved;
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file)
{
    auto settings = std::make_unique<PrivateSettingsFile>(file, settingsFileOptions());
    if (!settings->isValidFile()) {
        QM_LOG_WARN("Settings: could not read {}; using the defaults", file.getFullPathName().toStdString());
    }
    return settings;
}

} // namespace quavermint
