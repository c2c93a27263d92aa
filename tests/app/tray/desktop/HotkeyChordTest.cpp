// The chord's text and its modifiers on X11.
#include "app/tray/desktop/HotkeyChord.h"
#include "app/tray/desktop/X11Modifiers.h"

#include "support/CaseName.h"

// gtest before Xlib, whose macros (None, ...) clash with gtest's names.
#include <gtest/gtest.h>
#include <X11/X.h>

namespace quavermint::hotkey {
namespace {

// Checks the pure functions behind a chord: its text, which keys it may hold, and its translation
// to and from X11 modifier masks. Two tables drive the text and mask tests, with a why string that
// is printed on failure, and two plain tests cover the accepted keys and the X11 bits that must be
// ignored.
struct DescribeCase {
    const char* why;
    unsigned modifiers;
    int key;
    const char* text;
};

class DescribeChord : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeChord, NamesTheModifiersInTheirOrderThenTheKey) {
    const DescribeCase& c = GetParam();
    EXPECT_EQ(describeChord(c.modifiers, c.key), c.text) << c.why;
}

// The bits are 1 shift, 2 control, 4 option and 8 command, but the text has its own order: 15
// gives Ctrl, Alt, Shift, Super. So 9 is 1 + 8, Shift+Super, and in 16 | 2 only the 2 is named.
INSTANTIATE_TEST_SUITE_P(Cases, DescribeChord, testing::Values(
    DescribeCase{"the default chord", kDefaultModifiers, kDefaultKey, "Ctrl+Alt+R"},
    DescribeCase{"all four: control, option, shift, command", 15, 'A', "Ctrl+Alt+Shift+Super+A"},
    DescribeCase{"no key is no chord", 6, 0, ""},
    DescribeCase{"command alone with a digit", kCommand, '7', "Super+7"},
    DescribeCase{"shift and command, the chord of earlier versions", 9, 'R', "Shift+Super+R"},
    DescribeCase{"bits beyond the four are not shown", 16 | kControl, 'Z', "Ctrl+Z"}), test::caseName<DescribeCase>);

TEST(HotkeyChord, AcceptsDigitsAndCapitalLettersOnly) {
    // Lower-case letters fall outside both ranges, so a key has to be raised to upper case before
    // it is checked here.
    for (int key = 0; key < 256; ++key) {
        const bool expected = (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z');
        EXPECT_EQ(isAcceptedKey(key), expected) << key;
    }
}

struct MaskCase {
    const char* why;
    unsigned modifiers;
    unsigned xMask;
};

class X11Mask : public testing::TestWithParam<MaskCase> {};

TEST_P(X11Mask, MapsBothWays) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(xMaskForModifiers(c.modifiers), c.xMask) << c.why;
    // The way back can yield only the four chord bits, hence the mask on the expected side.
    EXPECT_EQ(modifiersForXMask(c.xMask), c.modifiers & kAllModifiers) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, X11Mask, testing::Values(
    MaskCase{"shift", kShift, ShiftMask},
    MaskCase{"control", kControl, ControlMask},
    MaskCase{"option is Alt (Mod1)", kOption, Mod1Mask},
    MaskCase{"command is Super (Mod4), which JUCE never reports", kCommand, Mod4Mask},
    MaskCase{"the default chord", kDefaultModifiers, ControlMask | Mod1Mask},
    MaskCase{"none", 0, 0}), test::caseName<MaskCase>);

TEST(X11Mask, LockKeysAndOtherModifiersAreNotChordModifiers) {
    // X11 reports lock keys and held mouse buttons in the same state word as the modifiers. If
    // they counted, a chord would stop matching while Caps Lock is on.
    EXPECT_EQ(modifiersForXMask(LockMask | Mod2Mask | Mod3Mask | Mod5Mask | Button1Mask), 0u);
    EXPECT_EQ(modifiersForXMask(ControlMask | Mod2Mask), kControl);
}

} // namespace
} // namespace quavermint::hotkey
