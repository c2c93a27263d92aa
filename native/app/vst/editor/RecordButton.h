#pragma once

// Record mode's pill button that starts and stops a take. It keeps no state: every paint asks its
// two predicates (an unbound one counts as false). Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quavermint {

class RecordButton final : public juce::Button {
public:
    static constexpr juce::uint32 kRed = 0xfff44336;

    RecordButton();
    ~RecordButton() override;

    std::function<bool()> isRecording; // the recorder is recording
    std::function<bool()> hasTakes;    // the recorder holds a take, listed or not

    // What the button says: "Stop" while recording, else "New take" or "Record".
    juce::String label() const;

protected:
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
    static bool ask(const std::function<bool()>& predicate) { return predicate && predicate(); }
};

} // namespace quavermint
