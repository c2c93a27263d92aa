#pragma once

// The welcome window's four pages: recording from the tray, the virtual input device, the capture
// plug-in in a workstation (with buttons to the workstations' guides) and the one-time capture
// permission, with Back, Next (Get Started on the last page) and Skip. The window that shows it
// binds its callbacks. Message thread. Its 30 Hz timer pulses the ring on the first page; it runs
// for the content's life and repaints only there.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <string>

namespace quavermint {

class WelcomeContent final : public juce::Component, public juce::Timer {
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 580;
    static constexpr int kLastStep = 3;
    static constexpr juce::uint32 kBackground = 0xff1a1a2e;

    struct Illustrations {
        juce::Image tray;   // 292 x 330
        juce::Image device; // 308 x 63
        juce::Image plugin; // 901 x 505
    };
    struct Guide {
        const char* text;
        const char* path; // on the product web site
    };
    static constexpr std::array<Guide, 5> kGuides{{
        {"Logic Pro", "/guides/record-system-audio-in-logic-pro"},
        {"Cubase", "/guides/record-system-audio-in-cubase"},
        {"Ableton Live", "/guides/record-system-audio-in-ableton-live"},
        {"Reaper", "/guides/record-system-audio-in-reaper"},
        {"Pro Tools", "/guides/record-system-audio-in-pro-tools"},
    }};
    static constexpr const char* kMoreGuidesPath = "/guides";

    // Skip, or Get Started on the last page: the user is done with the welcome.
    std::function<void()> onLeave;
    // A guide button: open this path of the product web site.
    std::function<void(const std::string& path)> onOpenGuide;

    // The illustrations built into the program.
    static Illustrations builtInIllustrations();

    // With the built-in illustrations.
    WelcomeContent();
    // With these (an invalid image leaves its illustration out).
    explicit WelcomeContent(Illustrations illustrations);
    ~WelcomeContent() override;

    int step() const { return currentStep; }
    juce::TextButton& nextButton() { return next; }
    juce::TextButton& backButton() { return back; }
    juce::TextButton& skipButton() { return skip; }
    juce::TextButton& guideButton(std::size_t index) { return guides[index]; }
    juce::TextButton& moreGuidesButton() { return moreGuides; }
    float pulsePhase() const { return phase; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    // 30 times a second: one sixtieth of a pulse; repaints on the first page only.
    void timerCallback() override;

private:
    void updateStep();
    void paintStep(juce::Graphics& g, juce::Rectangle<float> area);
    void paintRecordPage(juce::Graphics& g, juce::Rectangle<float> area, float bodyBottom, float bandBottom);
    void paintDevicePage(juce::Graphics& g, juce::Rectangle<float> area, float bodyBottom, float bandBottom);
    void paintPluginPage(juce::Graphics& g, float cx, float bodyBottom, float bandBottom);
    void paintPermissionPage(juce::Graphics& g, float cx, float bodyBottom);

    int currentStep = 0;
    juce::TextButton next{"Next"};
    juce::TextButton back{"Back"};
    juce::TextButton skip{"Skip"};
    Illustrations images;
    std::array<juce::TextButton, 5> guides;
    juce::TextButton moreGuides{"More guides"};
    float phase = 0.0f;
    juce::Rectangle<int> pulseArea; // where the ring of the first page was last drawn, at its largest
};

// Draws an image scaled by the smallest of band width / image width, band height / image height and
// `maxScale`, centred in the band; returns the scale and the drawn area (nothing drawn, scale 0, for
// an invalid image or an empty band).
std::pair<float, juce::Rectangle<float>> drawIllustration(juce::Graphics& g, const juce::Image& image,
                                                          juce::Rectangle<float> band, float maxScale);

} // namespace quavermint
