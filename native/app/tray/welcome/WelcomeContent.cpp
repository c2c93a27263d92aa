/*
 * Draws and drives a short paged introduction inside one component. The current step decides which
 * page is painted and which buttons are visible: Next and Back change it and call updateStep(),
 * and paint() hands the page area to the painter of that step. A timer advances a phase that the
 * first page turns into a pulsing ring, and that page's painter records the ring's area so the
 * timer can repaint just that part. Leaving and opening a guide are passed to callbacks. The
 * buttons are placed in resized() and the artwork in the painters, with matching offsets in both,
 * so change them together.
 */
#include "app/tray/welcome/WelcomeContent.h"

#include "app/picker/PaintedTexts.h"
#include "app/tray/welcome/WelcomeImages.h"

#include <algorithm>
#include <cmath>
#include <vector>

using quavermint::picker::paintText;
using quavermint::picker::paintFittedText;

namespace quavermint {

namespace {

constexpr juce::uint32 kAccent = 0xff0a84ff;
constexpr juce::uint32 kBodyText = 0xffccccdd;
constexpr juce::uint32 kDimText = 0xff888899;
constexpr juce::uint32 kChipFill = 0xff2a2a44;
constexpr juce::uint32 kChipOutline = 0xff444466;
constexpr juce::uint32 kDotOff = 0xff444466;
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;

// The text of one page. bodyLines is the line limit given to the fitted text, and bodyFont is set
// per page so that longer texts can use a smaller size.
struct Page {
    const char* title;
    const char* body;
    float bodyFont;
    int bodyLines;
};

// paintStep() indexes this by the current step, so it needs kLastStep + 1 entries, in the same
// order as the cases of its switch.
constexpr Page kPages[] = {
    {"Record from the Tray",
     "Click the Quavermint icon in your system tray to open the control panel, then hit \"Record to File\" to "
     "capture system audio.",
     14.0f, 3},
    {"Use the Virtual Audio Device",
     "Pick \"Quavermint Input\" as your recording source in any app -- the easiest path for tools that aren't "
     "full DAWs.",
     14.0f, 2},
    {"Inside Your DAW",
     "Find \"Quavermint Capture\" in your DAW's plugin browser, add it as an instrument on any track, and the "
     "audio your system is playing flows straight into the DAW.",
     13.0f, 3},
    {"One Last Thing",
     "Quavermint captures system audio through your sound server, and Linux asks no permission for it. Click "
     "\"Get Started\" for a short test capture. This only happens once.",
     13.0f, 3},
};

// The chord a fresh installation binds (control + option + R), with the names Linux keyboards carry.
const char* const kKeyChips[] = {"Ctrl", "Alt", "R"};
const char* const kSettingsPath[] = {"Settings", "Sound", "Input", "Quavermint Input"};

juce::Font boldFont(float size)
{
    return juce::Font(size, juce::Font::bold);
}

// Rounded up to a whole pixel, so a chip sized from it is not a fraction narrower than its text.
float textWidth(const juce::Font& font, const char* text)
{
    return std::ceil(font.getStringWidthFloat(juce::String::fromUTF8(text)));
}

// JUCE returns an invalid image when the bytes cannot be decoded; drawIllustration() then draws
// nothing for it.
juce::Image loadPng(const unsigned char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, static_cast<std::size_t>(size));
}

void styleFlatButton(juce::TextButton& button, juce::uint32 text)
{
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    // JUCE's stock look draws a text button's border in the combo box outline colour, so this has
    // to be transparent too or a frame stays around the flat button.
    button.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(text));
}

// A padlock in `colour`, centred in `box` (the default fonts have no lock symbol).
void drawLock(juce::Graphics& g, juce::Rectangle<float> box, juce::Colour colour)
{
    // The body sits 6 below the box's centre to make room for the shackle. Its edges are at -5 and
    // +17 from the centre; the shackle rises 10 above the body and its stroke adds 2, so the whole
    // lock runs from -17 to +17 and looks centred.
    const auto body = juce::Rectangle<float>(30.0f, 22.0f).withCentre(box.getCentre().translated(0.0f, 6.0f));
    juce::Path shackle;
    // JUCE measures arc angles clockwise from twelve o'clock, so minus to plus half pi is the
    // upper half. Its ends lie on the body's top edge, where the body, filled afterwards, covers
    // them.
    shackle.addCentredArc(body.getCentreX(), body.getY(), 9.0f, 10.0f, 0.0f, -juce::MathConstants<float>::halfPi,
                          juce::MathConstants<float>::halfPi, true);
    g.setColour(colour);
    g.strokePath(shackle, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.fillRoundedRectangle(body, 4.0f);
    // The keyhole is painted over the body, not cut out. The 0.2 must match the alpha of the tile
    // in paintPermissionPage(), or the hole shows in a different shade.
    g.setColour(juce::Colour(WelcomeContent::kBackground).interpolatedWith(colour, 0.2f)); // the tile's colour
    g.fillEllipse(juce::Rectangle<float>(5.0f, 5.0f).withCentre(body.getCentre().translated(0.0f, -2.0f)));
    g.fillRect(juce::Rectangle<float>(2.0f, 6.0f).withCentre(body.getCentre().translated(0.0f, 3.0f)));
}

} // namespace

std::pair<float, juce::Rectangle<float>> drawIllustration(juce::Graphics& g, const juce::Image& image,
                                                          juce::Rectangle<float> band, float maxScale)
{
    // Keeps the divisions below away from a zero image size. Callers can read the returned scale
    // of 0 as nothing drawn.
    if (!image.isValid() || band.getWidth() <= 0.0f || band.getHeight() <= 0.0f) {
        return {0.0f, {}};
    }
    // Taking the smallest factor keeps the proportions and fits both sides. For example, a 292 x
    // 330 image in a 456 x 280 band with a limit of 1.5 gives 1.56, 0.85 and 1.5, so it is drawn
    // at 0.85, about 248 x 280.
    const float scale = std::min({band.getWidth() / static_cast<float>(image.getWidth()),
                                  band.getHeight() / static_cast<float>(image.getHeight()), maxScale});
    const auto drawn = juce::Rectangle<float>(static_cast<float>(image.getWidth()) * scale,
                                              static_cast<float>(image.getHeight()) * scale)
                           .withCentre(band.getCentre());
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.drawImage(image, drawn);
    return {scale, drawn};
}

WelcomeContent::Illustrations WelcomeContent::builtInIllustrations()
{
    return {loadPng(binarydata::welcome_tray_png, binarydata::welcome_tray_pngSize),
            loadPng(binarydata::welcome_device_png, binarydata::welcome_device_pngSize),
            loadPng(binarydata::welcome_vst_ui_png, binarydata::welcome_vst_ui_pngSize)};
}

WelcomeContent::WelcomeContent() : WelcomeContent(builtInIllustrations()) {}

WelcomeContent::WelcomeContent(Illustrations illustrations) : images(std::move(illustrations))
{
    next.setColour(juce::TextButton::buttonColourId, juce::Colour(kAccent));
    next.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    // One button serves two purposes: before the last step it moves on, and on the last step it
    // leaves the step alone and raises onLeave.
    next.onClick = [this] {
        if (currentStep < kLastStep) {
            ++currentStep;
            updateStep();
            return;
        }
        if (onLeave) {
            onLeave();
        }
    };
    styleFlatButton(back, 0xffaaaacc);
    back.onClick = [this] {
        if (currentStep > 0) {
            --currentStep;
            updateStep();
        }
    };
    styleFlatButton(skip, 0xff888899);
    skip.onClick = [this] {
        if (onLeave) {
            onLeave();
        }
    };
    addAndMakeVisible(next);
    // Added hidden, like the guide buttons below; updateStep() decides when they show.
    addChildComponent(back);
    addAndMakeVisible(skip);

    for (std::size_t i = 0; i < guides.size(); ++i) {
        auto& button = guides[i];
        button.setButtonText(kGuides[i].text);
        button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2a44));
        button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff353560));
        button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffe0e0f0));
        button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        // The path is copied into the handler as a string, so the handler depends on neither the
        // loop index nor a temporary. The callback is looked up at the click, which lets the owner
        // set it after construction.
        button.onClick = [this, path = std::string(kGuides[i].path)] {
            if (onOpenGuide) {
                onOpenGuide(path);
            }
        };
        addChildComponent(button);
    }
    styleFlatButton(moreGuides, kAccent);
    moreGuides.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    moreGuides.onClick = [this] {
        if (onOpenGuide) {
            onOpenGuide(kMoreGuidesPath);
        }
    };
    addChildComponent(moreGuides);

    // Changing the size calls resized(), which places the buttons, so this comes after they are
    // set up. updateStep() then brings visibility and captions in line with the first page.
    setSize(kWidth, kHeight);
    updateStep();
    startTimerHz(30);
}

WelcomeContent::~WelcomeContent()
{
    // No tick may arrive once the members that timerCallback() uses start to be destroyed.
    stopTimer();
}

void WelcomeContent::updateStep()
{
    back.setVisible(currentStep > 0);
    next.setButtonText(currentStep == kLastStep ? "Get Started" : "Next");
    // 2 is the plug-in page's index in kPages and in the switch of paintStep(); moving that page
    // means changing it in all three places.
    const bool guidesPage = currentStep == 2;
    for (auto& button : guides) {
        button.setVisible(guidesPage);
    }
    moreGuides.setVisible(guidesPage);
    resized();
    repaint();
}

void WelcomeContent::timerCallback()
{
    // At 30 ticks a second, a step of 1/60 makes one pulse last two seconds. The phase advances on
    // the other pages too.
    phase += 1.0f / 60.0f;
    if (phase > 1.0f) {
        // Subtracting 1 instead of resetting to 0 keeps the remainder, so the ring does not jump
        // when the phase wraps.
        phase -= 1.0f;
    }
    // Only the pulsing ring: the whole page 30 times a second costs a software renderer a core.
    if (currentStep == 0) {
        // The area is empty until the first page has drawn its illustration, and remains so when
        // there is none; the whole component is then repainted.
        if (pulseArea.isEmpty()) {
            repaint();
        } else {
            repaint(pulseArea);
        }
    }
}

void WelcomeContent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The button row is measured from the bottom edge, and each button is centred in a wider slot.
    // At 520 x 580 the row starts at y 532, with Skip at x 37, Back at x 313 and Next at x 373.
    const int rowTop = h - 48;
    skip.setBounds(32 + (60 - 50) / 2, rowTop + 8, 50, 32);
    const int nextSlot = w - 32 - 120;
    next.setBounds(nextSlot + (120 - 110) / 2, rowTop + 6, 110, 36);
    back.setBounds(nextSlot - 60 + (60 - 50) / 2, rowTop + 8, 50, 32);

    // The guide buttons get the lowest 96 pixels of the space above the button row, or less if the
    // window is too short. At a height of 580, room is 452 and top is 384; with the 20 added to
    // each y below, the area runs from 404 to 500, where bandBottom lies in paintStep().
    const int room = h - 40 - 16 - 12 - 60;
    const int guideArea = std::min(room, 96);
    const int moreHeight = std::min(guideArea, 22);
    const int top = 16 + 12 + room - guideArea;
    moreGuides.setBounds(72, top + guideArea - moreHeight + 20, w - 144, moreHeight);
    // 66 is the height of two rows: a pitch of 36 plus a button of 30. What is left above the
    // "More guides" line is split evenly; at full size that is (96 - 22 - 66) / 2 = 4.
    const int rowsTop = top + (guideArea - moreHeight - 66) / 2;
    const int column = ((w - 64) - 96) / 3;
    // Fills three columns row by row. At a width of 520 a column is 120 wide and the columns start
    // at x 72, 200 and 328; index 4 falls in column 1 of row 1, at x 200 and y 444.
    for (std::size_t i = 0; i < guides.size(); ++i) {
        const int col = static_cast<int>(i % 3);
        const int row = static_cast<int>(i / 3);
        guides[i].setBounds(72 + col * (column + 8), rowsTop + 20 + row * 36, column, 30);
    }
}

void WelcomeContent::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.fillAll(juce::Colour(kBackground));
    // One dot for each step, 14 apart, with the current one in the accent colour. At a width of
    // 520 their left edges are at 232, 246, 260 and 274.
    for (int i = 0; i <= kLastStep; ++i) {
        g.setColour(juce::Colour(i == currentStep ? kAccent : kDotOff));
        g.fillEllipse((bounds.getWidth() - 64.0f) / 2.0f + 14.0f * static_cast<float>(i) + 4.0f, 24.0f, 8.0f, 8.0f);
    }
    paintStep(g, {32.0f, 48.0f, bounds.getWidth() - 64.0f, bounds.getHeight() - 68.0f});
}

void WelcomeContent::paintStep(juce::Graphics& g, juce::Rectangle<float> area)
{
    const Page& page = kPages[currentStep];
    const float cx = area.getCentreX();
    g.setColour(juce::Colours::white);
    g.setFont(boldFont(20.0f));
    paintText(g, *this, page.title, area.withHeight(30.0f), juce::Justification::centred, false);

    g.setColour(juce::Colour(kBodyText));
    g.setFont(juce::Font(page.bodyFont));
    paintFittedText(g, *this, page.body, area.withTrimmedTop(42.0f).withHeight(54.0f).toNearestInt(),
                    juce::Justification::centred, page.bodyLines);

    // 96 is where the body text ends: 42 down to its top plus its height of 54. At the default
    // size the artwork may use y 144 to 500, which keeps it above the button row at 532.
    const float bodyBottom = area.getY() + 96.0f;
    const float bandBottom = area.getBottom() - 60.0f;
    switch (currentStep) {
    case 0:
        paintRecordPage(g, area, bodyBottom, bandBottom);
        break;
    case 1:
        paintDevicePage(g, area, bodyBottom, bandBottom);
        break;
    case 2:
        paintPluginPage(g, cx, bodyBottom, bandBottom);
        break;
    default:
        paintPermissionPage(g, cx, bodyBottom);
        break;
    }
}

void WelcomeContent::paintRecordPage(juce::Graphics& g, juce::Rectangle<float> area, float bodyBottom,
                                     float bandBottom)
{
    const float cx = area.getCentreX();
    const juce::Font chipFont = boldFont(13.0f);
    std::vector<float> widths;
    float rowWidth = 0.0f;
    // The widths are measured before anything is drawn, because the row can be centred only once
    // its total is known.
    for (const char* key : kKeyChips) {
        widths.push_back(textWidth(chipFont, key) + 18.0f);
        rowWidth += widths.back();
    }
    // Each gap of 26 holds the plus sign: 6 of space, 14 for the sign and 6 of space. Three chips
    // have two gaps, so 52 is added. The same 26 moves x on in the loop below.
    rowWidth += 26.0f * static_cast<float>(widths.size() - 1);
    float x = cx - rowWidth / 2.0f;
    const float chipTop = bodyBottom + 12.0f;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const juce::Rectangle<float> chip(x, chipTop, widths[i], 28.0f);
        g.setColour(juce::Colour(kChipFill));
        g.fillRoundedRectangle(chip, 6.0f);
        g.setColour(juce::Colour(kAccent).withAlpha(0.55f));
        g.drawRoundedRectangle(chip, 6.0f, 1.4f);
        g.setColour(juce::Colours::white);
        g.setFont(chipFont);
        paintText(g, *this, kKeyChips[i], chip, juce::Justification::centred, false);
        if (i + 1 < widths.size()) {
            g.setColour(juce::Colour(kBodyText));
            g.setFont(juce::Font(15.0f));
            paintText(g, *this, "+", juce::Rectangle<float>(chip.getRight() + 6.0f, chipTop, 14.0f, 28.0f),
                      juce::Justification::centred, false);
        }
        x = chip.getRight() + 26.0f;
    }

    g.setColour(juce::Colour(kDimText));
    g.setFont(juce::Font(11.0f));
    paintText(g, *this, "Press anywhere to start recording",
              juce::Rectangle<float>(area.getX(), bodyBottom + 46.0f, area.getWidth(), 16.0f),
              juce::Justification::centred, false);

    // Starts below the chips, which end 40 under the text, and the hint line, which ends 62 under
    // it.
    const juce::Rectangle<float> band(area.getX(), bodyBottom + 76.0f, area.getWidth(),
                                      bandBottom - (bodyBottom + 76.0f));
    const auto [scale, drawn] = drawIllustration(g, images.tray, band, 1.5f);
    // Without an illustration there is nothing to ring, and pulseArea keeps its earlier value.
    if (scale <= 0.0f) {
        return;
    }
    // The radius swings between 13 and 23 and the alpha between 0.1 and 0.4, a quarter pulse
    // apart. At phase 0.25 the ring is largest at alpha 0.25; at 0.5 it is back to 18 and most
    // opaque.
    const float radius = 18.0f + 5.0f * std::sin(kTwoPi * phase);
    const float alpha = 0.1f + 0.3f * (0.5f - 0.5f * std::cos(kTwoPi * phase));
    // The offsets 7 and 12 are in the image's own pixels, so multiplying them by the scale keeps
    // the ring on the same spot of the picture at any size.
    const juce::Point<float> centre{cx + 7.0f * scale, drawn.getY() + 12.0f * scale};
    g.setColour(juce::Colour(kAccent).withAlpha(alpha));
    g.drawEllipse(juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre(centre), 2.5f);
    // The area must cover the largest ring, since the timer repaints nothing else and a ring
    // reaching outside would leave traces. The radius peaks at 18 + 5 and half the stroke lies
    // outside it, so allowing the full 2.5 leaves a small margin. Change these numbers together
    // with the radius and stroke above.
    constexpr float kLargestRing = 2.0f * (18.0f + 5.0f + 2.5f);
    pulseArea = juce::Rectangle<float>(kLargestRing, kLargestRing).withCentre(centre).getSmallestIntegerContainer();
}

void WelcomeContent::paintDevicePage(juce::Graphics& g, juce::Rectangle<float> area, float bodyBottom,
                                     float bandBottom)
{
    const juce::Font chipFont = boldFont(12.0f);
    float textWidths = 0.0f;
    for (const char* part : kSettingsPath) {
        textWidths += textWidth(chipFont, part);
    }
    // 140 is the row's width apart from the text: 20 of padding for each of four chips and 20 for
    // each of the three gaps. Another entry in kSettingsPath adds 40 to it.
    float x = area.getCentreX() - (textWidths + 140.0f) / 2.0f;
    const float top = bodyBottom + 14.0f;
    const std::size_t count = std::size(kSettingsPath);
    for (std::size_t i = 0; i < count; ++i) {
        // The last chip is the device to pick at the end of the path, so it is highlighted and no
        // arrow follows it.
        const bool last = i + 1 == count;
        const juce::Rectangle<float> chip(x, top, textWidth(chipFont, kSettingsPath[i]) + 20.0f, 26.0f);
        g.setColour(last ? juce::Colour(kAccent).withAlpha(0.22f) : juce::Colour(kChipFill));
        g.fillRoundedRectangle(chip, 6.0f);
        g.setColour(juce::Colour(last ? kAccent : kChipOutline));
        g.drawRoundedRectangle(chip, 6.0f, 1.4f);
        g.setColour(last ? juce::Colours::white : juce::Colour(0xffcfd0dc));
        g.setFont(chipFont);
        paintText(g, *this, kSettingsPath[i], chip, juce::Justification::centred, false);
        if (!last) {
            g.setColour(juce::Colour(kDimText));
            g.setFont(boldFont(16.0f));
            // JUCE's plain char constructor expects ASCII, so the arrow has to go through
            // fromUTF8.
            paintText(g, *this, juce::String::fromUTF8("\u203a"),
                      juce::Rectangle<float>(chip.getRight() + 4.0f, top, 12.0f, 26.0f), juce::Justification::centred,
                      false);
        }
        x = chip.getRight() + 20.0f;
    }

    g.setColour(juce::Colour(kDimText));
    g.setFont(juce::Font(11.5f));
    paintText(g, *this, "Use it in:  Audacity, OBS, Zoom, Discord, ScreenFlow, Camtasia",
              juce::Rectangle<float>(area.getX(), bodyBottom + 50.0f, area.getWidth(), 16.0f),
              juce::Justification::centred, false);

    // For a 308 x 63 image at the default size the width decides: 456 / 308 gives a scale of about
    // 1.48, below the limit of 2.
    drawIllustration(g, images.device,
                     {area.getX(), bodyBottom + 82.0f, area.getWidth(), bandBottom - (bodyBottom + 82.0f)}, 2.0f);
}

void WelcomeContent::paintPluginPage(juce::Graphics& g, float cx, float bodyBottom, float bandBottom)
{
    const float width = static_cast<float>(getWidth()) - 64.0f;
    const float top = bodyBottom + 8.0f;
    // The 96 leaves room for the guide buttons that resized() places, and the 16 is the gap above
    // them. At the default size the image may use y 152 to 388, while the guide area starts at
    // 404.
    drawIllustration(g, images.plugin, {cx - width / 2.0f, top, width, bandBottom - 96.0f - 16.0f - top}, 1.4f);
}

void WelcomeContent::paintPermissionPage(juce::Graphics& g, float cx, float bodyBottom)
{
    const float spaceTop = bodyBottom + 8.0f;
    // At a height of 580 the space is 580 - 130 - 152 = 298, which puts the tile at y 265. The
    // minimum of 92 keeps the 72-pixel tile at least 10 below spaceTop in a shorter window.
    const float spaceHeight = std::max(static_cast<float>(getHeight()) - 130.0f - spaceTop, 92.0f);
    const juce::Rectangle<float> tile(cx - 36.0f, spaceTop + (spaceHeight - 72.0f) / 2.0f, 72.0f, 72.0f);
    g.setColour(juce::Colour(kAccent).withAlpha(0.2f));
    g.fillRoundedRectangle(tile, 16.0f);
    drawLock(g, tile, juce::Colour(kAccent));
}

} // namespace quavermint
