// The plug-in's entry point, compiled into each of the two builds: JucePlugin_IsSynth is set by the
// build, so the instrument and the effect differ only here and in their registration.
#include "app/vst/QuavermintCapturePlugin.h"
#include "app/vst/dragout/TakeFileDrag.h"
#include "app/vst/editor/PluginEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    auto environment = QuavermintCapturePlugin::Environment::standard();
    environment.makeEditor = [](QuavermintCapturePlugin& processor) -> juce::AudioProcessorEditor* {
        auto editorEnvironment = quavermint::EditorEnvironment::standard();
        editorEnvironment.startFileDrag = quavermint::beginTakeFileDrag; // reports whether a target took the file
        return new quavermint::PluginEditor(processor, std::move(editorEnvironment));
    };
    return new QuavermintCapturePlugin(JucePlugin_IsSynth ? PluginBuild::instrument : PluginBuild::effect,
                                       std::move(environment));
}
