/*
 * Turns the snapshot's bit mask into display text by testing one table entry after another, so the
 * table's order is the order of the names.
 */
#include "app/tray/worker/RoutingToolNames.h"

#include "core/ipc/RoutingTool.h"

#include <cstdint>
#include <utility>

namespace quavermint {

std::string conflictingToolsText(const AudioProcessSnapshot& snapshot) {
    namespace tool = ipc::RoutingTool;
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {tool::SoundSource, "SoundSource"}, {tool::AudioHijack, "Audio Hijack"}, {tool::Piezo, "Piezo"},
        {tool::Loopback, "Loopback"},       {tool::Airfoil, "Airfoil"},         {tool::Farrago, "Farrago"},
    };
    std::string text;
    for (const auto& [bit, name] : kNames) {
        if ((snapshot.routingTools & bit) != 0) {
            // The separator goes before every name but the first: bits for Piezo and Farrago give
            // "Piezo, Farrago".
            text += (text.empty() ? "" : ", ");
            text += name;
        }
    }
    if (text.empty() && !snapshot.companionPids.empty()) {
        text = "a Rogue Amoeba audio tool";
    }
    return text;
}

} // namespace quavermint
