#pragma once

// The welcome window's three illustrations, built into the program (PNG bytes; generated from
// images/ at build time).
namespace quavermint::binarydata {

extern const unsigned char welcome_tray_png[];
extern const int welcome_tray_pngSize;
extern const unsigned char welcome_device_png[];
extern const int welcome_device_pngSize;
extern const unsigned char welcome_vst_ui_png[];
extern const int welcome_vst_ui_pngSize;

} // namespace quavermint::binarydata
