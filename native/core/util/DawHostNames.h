#pragma once

// Recognises a digital audio workstation, or a plug-in hosting or validation process, from a
// process or application name, and names it for the user. Used by the parent-chain resolver.

#include <string>

namespace quavermint::util {

// True when the name (an optional ".exe" suffix dropped) begins with one of the known host names,
// ASCII letter case ignored, and that name ends a word there: the name ends or goes on with
// anything but a letter ("Logic Pro 10.8", "reaper64", "Cubase13", "bitwig-studio").
bool isKnownDawHost(const std::string& name);

// The display name of the first matching host; empty when none matches and for hosting and
// validation processes that have no name to show.
std::string friendlyDawName(const std::string& name);

} // namespace quavermint::util
