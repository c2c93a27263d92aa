#pragma once

// Our update feed: a small JSON document at an address the user's settings give,
//
//     {"version": "2.1.0"}
//
// naming the newest release by its display version. Nothing else in it is read, and nothing is
// ever downloaded or run from it.
#include <optional>
#include <string>

namespace quavermint::update {

// The display version of the feed's release; empty when the text is not such a feed or the
// version is not a plain one (digits and dots, an optional "-" or "+" suffix of letters, digits
// and dots, at most 32 characters: the text is shown to the user and written to a shared file).
std::optional<std::string> parseFeedVersion(const std::string& feedText);

// Whether `candidate` is a later release than `current`, by their dotted numbers (a missing part
// counts as 0; suffixes are not compared).
bool isNewerVersion(const std::string& candidate, const std::string& current);

} // namespace quavermint::update
