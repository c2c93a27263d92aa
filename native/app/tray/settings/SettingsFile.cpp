#include "app/tray/settings/SettingsFile.h"

#include "core/log/Log.h"
#include "core/util/AppSupportPaths.h"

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

std::unique_ptr<juce::PropertiesFile> openSettingsFile(const juce::File& file)
{
    auto settings = std::make_unique<juce::PropertiesFile>(file, settingsFileOptions());
    if (!settings->isValidFile()) {
        QM_LOG_WARN("Settings: could not read {}; using the defaults", file.getFullPathName().toStdString());
    }
    return settings;
}

} // namespace quavermint
