#pragma once

#include "core/util/SourceSelection.h"

#include <string>

namespace quavermint::picker {

// The name a chosen app is shown by: its display name, or its key when it has none.
inline std::string chosenAppName(const ChosenApp& app) {
    return app.name.empty() ? app.key : app.name;
}

} // namespace quavermint::picker
