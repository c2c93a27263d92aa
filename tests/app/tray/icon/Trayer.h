#pragma once

// trayer, a real XEmbed tray, along the top right of a test's own display.

#include "support/ChildProcess.h"
#include "support/XvfbDisplay.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quavermint::test {

inline constexpr int kTrayerHeight = 24;

inline constexpr const char* kDarkTrayerTint = "0x303030";

// 64 pixels wide and kTrayerHeight high, docked, reserving its height at the top of the screen (a
// strut); its background is `tint` (24-bit hexadecimal). `home` keeps its settings out of the user's.
inline std::unique_ptr<ChildProcess> startTrayer(const XvfbDisplay& display, const std::filesystem::path& home,
                                                 const std::string& tint = kDarkTrayerTint)
{
    return std::make_unique<ChildProcess>(ChildProcess::Options{
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64", "--heighttype",
         "pixel", "--height", std::to_string(kTrayerHeight), "--SetDockType", "true", "--SetPartialStrut", "true",
         "--tint", tint, "--transparent", "true", "--alpha", "0"},
        {{"DISPLAY", display.name()}, {"HOME", home.string()}},
        {},
        false,
        false});
}

} // namespace quavermint::test
