#pragma once

// The applications the picker's tests list and choose, made in one line each.
#include "core/util/SourceSelection.h"
#include "platform/apps/AudioApp.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quavermint::test {

// A running application named `name`, with the bundle id "org.<name>".
inline AudioApp app(const char* name, std::int32_t pid, bool playing) {
    AudioApp a;
    a.bundleId = std::string("org.") + name;
    a.name = name;
    a.pid = pid;
    a.playing = playing;
    return a;
}

// Chosen applications at full gain, with the bundle ids "org.<name>".
inline std::vector<ChosenApp> apps(std::initializer_list<const char*> names) {
    std::vector<ChosenApp> list;
    for (const char* name : names) {
        list.push_back(ChosenApp{std::string("org.") + name, name, 1.0f});
    }
    return list;
}

} // namespace quavermint::test
