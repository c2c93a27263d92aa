#pragma once

// The permission dialog's two pictures of the settings pane, built into the program (PNG bytes;
// generated from images/ at build time).
namespace quavermint::binarydata {

extern const unsigned char permission_step1_png[];
extern const int permission_step1_pngSize;
extern const unsigned char permission_step2_png[];
extern const int permission_step2_pngSize;

} // namespace quavermint::binarydata
