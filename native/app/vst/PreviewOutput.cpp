/*
 * Plays a juce::AudioSource on the system's default output device. The device manager calls the
 * player, which pulls from the source, so the source must outlive playback until close() has
 * returned. open() closes first, so it can be called again to switch sources.
 */
#include "app/vst/PreviewOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace {

class SystemPreviewOutput final : public IPreviewOutput {
public:
    ~SystemPreviewOutput() override { close(); }

    std::optional<std::string> open(juce::AudioSource& source) override {
        close();
        const juce::String error = devices.initialiseWithDefaultDevices(0, 2);
        if (error.isNotEmpty()) {
            devices.closeAudioDevice();
            return error.toStdString();
        }
        // Initialising can report no error and still leave no device open.
        if (devices.getCurrentAudioDevice() == nullptr) {
            return std::string("no output device is available");
        }
        player.setSource(&source);
        devices.addAudioCallback(&player);
        pulling = true;
        return std::nullopt;
    }

    void close() override {
        if (pulling) {
            devices.removeAudioCallback(&player); // synchronous: the device thread has left the source
            player.setSource(nullptr);
            pulling = false;
        }
        devices.closeAudioDevice();
    }

private:
    juce::AudioDeviceManager devices;
    juce::AudioSourcePlayer player;
    // True while the player is registered with the device manager, which makes repeated close()
    // calls harmless.
    bool pulling = false;
};

} // namespace

std::unique_ptr<IPreviewOutput> makeSystemPreviewOutput() {
    return std::make_unique<SystemPreviewOutput>();
}
