/*
 * Collects what the tray item's thread reports and what the icon faces draw, and applies both in
 * one asynchronous update on the message thread. The item's callbacks write into `fromBus` under
 * the mutex; the update takes it whole, chooses the tray, passes on the clicks and publishes the
 * newest face last. `actions` hears of a choice only when it differs from the one before.
 */
#include "app/tray/sni/TrayChooser.h"

#include "app/tray/sni/SniPixmap.h"
#include "core/log/Log.h"

#include <utility>

namespace quavermint {

TrayKind chooseTray(bool itemShown, bool xembedTrayPresent)
{
    if (itemShown) {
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
    // Runs on the item's thread. The mutex covers only the write, and changes made before the
    // update runs share one `handleAsyncUpdate`.
    const auto handOver = [this](auto&& change) {
        {
            std::lock_guard lock(fromBusMutex);
            change(fromBus);
        }
        triggerAsyncUpdate();
    };
    callbacks.shown = [handOver](bool shown) { handOver([shown](FromBus& bus) { bus.shown = shown; }); };
    callbacks.activate = [handOver](int x, int y) {
        handOver([x, y](FromBus& bus) { bus.activations.emplace_back(x, y); });
    };
    callbacks.contextMenu = [handOver](int x, int y) {
        handOver([x, y](FromBus& bus) { bus.menus.emplace_back(x, y); });
    };
    // The first face is in place before a host can read the item.
    item = std::make_unique<sni::StatusNotifierItem>(
        std::move(callbacks), sni::panelPixmapsOf(trayicon::makeNormalImage(trayicon::GlyphTone::light)));
    // Drops a face reported while `faces` was constructed, as the item already starts with the
    // normal light one.
    faceToPublish.reset();
}

TrayChooser::~TrayChooser()
{
    item.reset(); // its thread stops before the rest goes
    stopTimer();
    // Comes after the item's end, since its thread could otherwise queue another update.
    cancelPendingUpdate();
}

void TrayChooser::xembedTrayChanged()
{
    // Tests whether the item has answered, not what it answered: a stored false passes too.
    if (itemShown) {
        choose();
    }
}

void TrayChooser::showFace(TrayIconFaces::Face face, const juce::Image& image)
{
    faceToPublish = ShownFace{face, image};
    triggerAsyncUpdate();
}

void TrayChooser::publishFace()
{
    if (item == nullptr || !faceToPublish) {
        return;
    }
    // Emptying the slot keeps a later update, such as one for a click, from sending the same face
    // again.
    const auto [face, image] = *std::exchange(faceToPublish, std::nullopt);
    item->showFace(face == TrayIconFaces::Face::attention ? sni::Status::needsAttention : sni::Status::active,
                   sni::panelPixmapsOf(image));
}

void TrayChooser::handleAsyncUpdate()
{
    FromBus taken;
    {
        std::lock_guard lock(fromBusMutex);
        taken = std::exchange(fromBus, {});
    }
    // The last answer before the update wins, while clicks pile up in their lists.
    if (taken.shown) {
        itemShown = taken.shown;
        choose();
    }
    for (const auto point : taken.activations) {
        actions.openPanelUnder(point);
    }
    for (const auto point : taken.menus) {
        actions.openMenuAt(point);
    }
    publishFace();
}

void TrayChooser::choose()
{
    const TrayKind chosen = chooseTray(itemShown.value_or(false), xembedTrayPresent ? xembedTrayPresent() : false);
    // An unset `kind` equals no choice, so the first one is passed on even when it is `none`.
    if (kind == chosen) {
        return;
    }
    kind = chosen;
    QM_LOG_INFO("Tray: using {}", trayKindText(chosen));
    actions.useTray(chosen);
}

} // namespace quavermint
