#pragma once

#include "app/tray/levels/LevelMeter.h"
#include "app/tray/state/AppState.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The popup panel's record controls. Idle: a wide "Record to File" button with the hot key's chord
// on its right end, where the next take goes (or the last take with "Show in Folder"), and a
// warning when the last take was silent. Recording: a red "REC" badge, the elapsed time, the file's
// size, a live level meter, "Stop" and "Discard". Owns no recording logic: three callbacks leave,
// the shared state comes in through updateFromState. Message thread only.
//
// updateFromState runs with the AppState lock held, so it never touches the disk: whether the last
// take's file and the recording folder exist is checked from the message queue right after, and a
// changed answer lays the section out again and raises onLayoutChanged.
class RecordSection final : public juce::Component, private juce::AsyncUpdater {
public:
    std::function<void()> onStartRecording;
    std::function<void()> onStopRecording;
    std::function<void()> onDiscardRecording;
    // The desired height may have changed outside updateFromState (a file check came back).
    std::function<void()> onLayoutChanged;
    // Shows a finished take to the user. Default: the desktop's file manager on its folder.
    std::function<void(const juce::File& take)> revealTake;

    explicit RecordSection(quavermint::AppState& state);
    ~RecordSection() override;

    // Refreshes every widget from the state; the caller holds the AppState lock.
    void updateFromState(const quavermint::AppState& state);
    // 60 while recording; idle 44, 56 with the last take's row, 14 more for a location note
    // beside that row, 54 more with the silent-take warning.
    int getDesiredHeight() const;

    // "%d:%02d" of whole seconds, minutes not wrapping into hours (4503 -> "75:03").
    static juce::String formatDuration(double seconds);
    // "1024 B", "1.0 KB" from 1025 bytes, "1.0 MB" above 1,048,576 bytes.
    static juce::String formatFileSize(juce::uint64 bytes);

    // Observers (the panel's tests).
    juce::TextButton& recordButton() { return recordToggle; }
    juce::TextButton& discard() { return discardButton; }
    juce::TextButton& reveal() { return revealButton; }
    const juce::Label& hint() const { return hotkeyHint; }
    const juce::Label& locationNote() const { return saveLocationNote; }
    const juce::Label& elapsed() const { return elapsedLabel; }
    const juce::Label& size() const { return sizeLabel; }
    const juce::Label& badge() const { return badgeLabel; }
    const juce::Label& lastTakeName() const { return lastTakeLabel; }
    const juce::Label& silentHeadline() const { return silentHeadlineLabel; }
    const juce::Label& silentDetail() const { return silentDetailLabel; }
    const quavermint::LevelMeter& levelMeter() const { return meter; }

    void resized() override;

private:
    // What the idle face needs of the state, copied under the caller's lock.
    struct IdleFacts {
        juce::File lastTake;
        juce::String saveLocationNote;
        juce::File folder;
    };
    // What the disk said, for the paths checked last.
    struct DiskFacts {
        juce::File lastTake;
        bool lastTakeExists = false;
        juce::File folder;
        bool folderExists = false;
    };

    void showRecording(const quavermint::AppState& state);
    void showIdle();
    void handleAsyncUpdate() override;
    bool lastTakeShown() const;
    bool noteBesideLastTake() const;
    void layOutRecording(juce::Rectangle<int> area);
    void layOutIdle(juce::Rectangle<int> area);

    juce::TextButton recordToggle{"Record to File"};
    juce::TextButton discardButton{"Discard"};
    juce::Label hotkeyHint;
    juce::Label saveLocationNote;
    juce::Label elapsedLabel;
    juce::Label sizeLabel;
    juce::Label badgeLabel;
    juce::Label lastTakeLabel;
    juce::TextButton revealButton{"Show in Folder"};
    juce::Label silentHeadlineLabel;
    juce::Label silentDetailLabel;
    bool silentShown = false;
    bool recording = false;
    juce::File lastFile;
    quavermint::LevelMeter meter;

    IdleFacts idleFacts;
    DiskFacts diskFacts;
};
