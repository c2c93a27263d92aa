/*
 * Turns plain values into the Record panel's wording, a new take's sample rate and the picker's
 * size. The functions keep no state, so each result depends on its arguments alone. Where several
 * conditions hold at once, the order of the if statements decides which text wins.
 */
#include "app/vst/editor/RecordPanelTexts.h"

#include <algorithm>
#include <cmath>

namespace quavermint {

namespace {
// The middle dot is written as UTF-8 bytes and must go through fromUTF8, because juce::String's
// plain char constructor expects ASCII.
const juce::String kSeparator = juce::String(" ") + juce::String::fromUTF8("\xc2\xb7") + " ";
}

juce::String formatMinutesSeconds(double seconds) {
    // NaN and infinity are replaced before the cast, which is undefined for them. 125.9 is cut to
    // 125 and reads 2:05.
    const auto whole = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::isfinite(seconds) ? seconds : 0.0));
    return juce::String(whole / 60) + ":" + juce::String(whole % 60).paddedLeft('0', 2);
}

juce::String takeDescription(double lengthSeconds) {
    return juce::String::fromUTF8("WAV \xc2\xb7 ") + formatMinutesSeconds(lengthSeconds);
}

juce::String sessionHeaderText(int rows) {
    return rows < 5 ? juce::String("This session") : "This session (" + juce::String(rows) + ")";
}

juce::String takeNoteText(const juce::String& notice, bool deleteUnusedAtClose, int unusedTakes) {
    if (notice.isNotEmpty()) {
        return notice;
    }
    if (!deleteUnusedAtClose || unusedTakes <= 0) {
        return {};
    }
    const juce::String count = unusedTakes == 1 ? juce::String("1 unused take is")
                                                : juce::String(unusedTakes) + " unused takes are";
    return count + " deleted when the DAW closes.";
}

juce::String recordStatusText(const RecordStatusInputs& in) {
    if (in.recording) {
        juce::String text = juce::String::fromUTF8("Recording\xe2\x80\xa6");
        // A suspended host outranks a bridged gap, so the gap is mentioned only while audio is
        // arriving.
        if (in.suspended) {
            text << kSeparator << "waiting for the DAW's audio";
        } else if (in.gapBridgedAtSeconds >= 0.0) {
            text << kSeparator << "audio device changed at " << formatMinutesSeconds(in.gapBridgedAtSeconds)
                 << ", still recording";
        }
        return text;
    }
    if (in.showingTake && in.autoEndedAtSeconds >= 0.0) {
        return "Take ended at " + formatMinutesSeconds(in.autoEndedAtSeconds) + " when the DAW's audio stopped" +
               kSeparator + "drag it into your DAW";
    }
    if (!in.showingTake) {
        return "Ready to record";
    }
    return "Next: Take " + juce::String(in.nextTakeId);
}

juce::String recordButtonTooltip(bool recording, bool hasTakes, std::int32_t nextTakeId) {
    if (recording) {
        return "Stop";
    }
    if (!hasTakes) {
        return "Record";
    }
    return "Record a new take (Take " + juce::String(nextTakeId) + "). The takes you have stay in the list.";
}

double newTakeSampleRate(bool nativeRate, std::uint32_t captureRate, double hostRate) {
    if (nativeRate && captureRate != 0) {
        return static_cast<double>(captureRate);
    }
    // A NaN host rate fails this comparison as well and gives 48000.
    return hostRate > 0.0 ? hostRate : 48000.0;
}

juce::String availableUpdateFromText(const juce::String& text) {
    // The cut comes before the trimming, so a text that starts with a line break gives an empty
    // result.
    return text.upToFirstOccurrenceOf("\n", false, false).trimCharactersAtStart(" \t\r\n").trimCharactersAtEnd(" \t\r\n");
}

juce::Rectangle<int> pickerSizeFor(int width, int height) {
    // The sides are raised independently: 500 x 700 becomes 600 x 700.
    return {0, 0, std::max(width, 600), std::max(height, 640)};
}

} // namespace quavermint
