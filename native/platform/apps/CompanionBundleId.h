#pragma once

#include <string_view>

namespace quavermint {

// The helper process the routing tools play their audio through; the app lists treat it apart.
inline constexpr std::string_view kCompanionBundleId = "com.rogueamoeba.arkaudiod";

} // namespace quavermint
