#include "app/tray/sni/TrayChooser.h"

#include "app/tray/sni/SniPixmap.h"
#include "core/log/Log.h"

#include <utility>

namespace quavermint {

TrayKind chooseTray(bool watcherPresent, bool xembedTrayPresent)
{
    if (watcherPresent) {
        return TrayKind::statusNotifierItem;
    }
    return xembedTrayPresent ? TrayKind::xembed : TrayKind::none;
}

const char* trayKindText(TrayKind kind)
{
    switch (kind) {
    case TrayKind::statusNotifierItem:
        return "StatusNotifierItem";
    case TrayKind::xembed:
        return "the XEmbed system tray";
    case TrayKind::none:
        break;
    }
    return "no tray (the panel opens as a window)";
}

TrayChooser::TrayChooser(Actions& trayActions, std::function<bool()> xembedPresent)
    : actions(trayActions),
      xembedTrayPresent(std::move(xembedPresent)),
      faces(trayicon::GlyphTone::light,
            [this](TrayIconFaces::Face face, const juce::Image& image) { showFace(face, image); },
            [this](bool run) {
                if (run) {
                    startTimer(TrayIconFaces::kBlinkIntervalMs);
                } else {
                    stopTimer();
                }
            })
{
    sni::StatusNotifierItem::Callbacks callbacks;
    const auto handOver = [this](auto&& change) {
        {
            std::lock_guard lock(fromBusMutex);
            change(fromBus);
        }
        triggerAsyncUpdate();
    };
    callbacks.watcherPresence = [handOver](bool present) {
        handOver([present](FromBus& bus) { bus.watcherPresent = present; });
    };
    callbacks.activate = [handOver](int x, int y) {
        handOver([x, y](FromBus& bus) { bus.activations.emplace_back(x, y); });
    };
    callbacks.contextMenu = [handOver](int x, int y) {
        handOver([x, y](FromBus& bus) { bus.menus.emplace_back(x, y); });
    };
    item = std::make_unique<sni::StatusNotifierItem>(std::move(callbacks));
    showFace(faces.shownFace(), trayicon::makeNormalImage(trayicon::GlyphTone::light));
}

TrayChooser::~TrayChooser()
{
    item.reset(); // its thread stops before the rest goes
    stopTimer();
    cancelPendingUpdate();
}

void TrayChooser::showFace(TrayIconFaces::Face face, const juce::Image& image)
{
    if (item == nullptr) {
        return;
    }
    if (face == TrayIconFaces::Face::attention) {
        item->setAttentionIcon(sni::panelPixmapsOf(image));
        item->setStatus(sni::Status::needsAttention);
        return;
    }
    item->setIcon(sni::panelPixmapsOf(image));
    item->setStatus(sni::Status::active);
}

void TrayChooser::handleAsyncUpdate()
{
    FromBus taken;
    {
        std::lock_guard lock(fromBusMutex);
        taken = std::exchange(fromBus, {});
    }
    if (taken.watcherPresent) {
        choose(*taken.watcherPresent);
    }
    for (const auto point : taken.activations) {
        actions.openPanelUnder(point);
    }
    for (const auto point : taken.menus) {
        actions.openMenuAt(point);
    }
}

void TrayChooser::choose(bool watcherPresent)
{
    const TrayKind chosen = chooseTray(watcherPresent, xembedTrayPresent ? xembedTrayPresent() : false);
    if (kind == chosen) {
        return;
    }
    kind = chosen;
    QM_LOG_INFO("Tray: using {}", trayKindText(chosen));
    actions.useTray(chosen);
}

} // namespace quavermint
