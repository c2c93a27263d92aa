#pragma once

#include "core/util/TextFields.h"

#include <string>

namespace quavermint {

// The text without its leading and trailing blanks.
inline std::string trimmed(const std::string& text)
{
    return std::string(util::trimField(text));
}

} // namespace quavermint
