#pragma once

#include "app/picker/RowGeometry.h"
#include "app/picker/SourcePickerView.h"

#include <functional>
#include <string>

// One capturable application: icon, name, the playing dot or the blocked note, and on rows that
// may be chosen a tick box and, once chosen, a level fader. Locked rows (the "All apps" tab) only
// inform. The row changes its own chosen, gain and hover state and repaints before it calls out.
class SourcePickerView::Row final : public juce::Component {
public:
    Row(const quavermint::AudioApp& app, bool chosen, float gain, std::function<void(bool)> onToggle,
        std::function<void(float)> onGain, std::function<void(bool)> onDrag, std::string blockedNote);

    void setLocked(bool isLocked);
    bool isPlaying() const { return playing; }
    // The pulse of the playing dot; the picker's timer adds 0.25 per tick.
    void advancePulse();

    bool isChosen() const { return chosen; }
    float getGain() const { return gain; }
    const std::string& getBundleId() const { return bundleId; }
    // Where the parts are, in the row's coordinates.
    quavermint::picker::AppRowLayout layout() const;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

private:
    bool isBlocked() const { return !blockedNote.empty(); }
    void setGainFromX(float x);
    void updateCursor();

    std::string bundleId;
    std::string name;
    std::function<void(bool)> onToggle;
    std::function<void(float)> onGain;
    std::function<void(bool)> onDrag;
    float gain = 1.0f;
    bool dragging = false;
    bool chosen = false;
    bool hover = false;
    juce::Image icon;
    bool playing = false;
    std::string blockedNote;
    float phase = 0.0f;
    bool locked = false;
};
