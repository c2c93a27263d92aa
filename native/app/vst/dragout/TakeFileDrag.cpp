/*
 * Runs a drag of one file out of the editor as an XDND source. A session on the heap owns the
 * transport and the drag source and drives them from a timer: it delivers pending events, reports
 * the pointer, checks timeouts and, once the source has ended, deletes itself and reports the
 * outcome.
 */
#include "app/vst/dragout/TakeFileDrag.h"

#include "app/vst/dragout/XdndDragSource.h"
#include "app/vst/dragout/XlibXdndTransport.h"
#include "app/vst/editor/TakeFileUriList.h"

#include <memory>
#include <utility>

namespace quavermint {
namespace {

// One running drag. It owns itself from its start to its end and then deletes itself; JUCE's
// shutdown deletes one that is still running.
class TakeFileDragSession final : private juce::Timer, public juce::DeletedAtShutdown {
public:
    // Often enough that a target's answers and the pointer's moves feel immediate.
    static constexpr int kPollMilliseconds = 10;

    // On false the session is gone and onEnd has not been called; after true, end calls it once,
    // unless shutdown deletes the session first.
    static bool begin(const juce::File& file, std::function<void(bool)> onEnd) {
        auto transport = xdnd::XlibTransport::open();
        if (!transport) {
            return false;
        }
        auto* session = new TakeFileDragSession(std::move(transport), file, std::move(onEnd));
        if (!session->source_.start()) {
            delete session;
            return false;
        }
        session->transport_->grabKeyboard();
        session->startTimer(kPollMilliseconds);
        return true;
    }

private:
    TakeFileDragSession(std::unique_ptr<xdnd::XlibTransport> transport, const juce::File& file,
                        std::function<void(bool)> onEnd)
        : transport_(std::move(transport)),
          source_(*transport_, uriListOf({file.getFullPathName().toStdString()}),
                  [this](bool accepted) { result_ = accepted; }),
          onEnd_(std::move(onEnd)) {}

    // Events come first, since they may end the drag, and the pointer is then no longer reported.
    // end deletes this object, so nothing may follow it.
    void timerCallback() override {
        const auto now = xdnd::DragSource::Clock::now();
        transport_->deliverPendingEvents(source_, now);
        if (source_.running()) {
            source_.pointerMoved(transport_->samplePointer(), now);
        }
        source_.checkTimeouts(now);
        if (source_.ended()) {
            end();
        }
    }

    // The callback and the result are taken out of the members before the delete, and the callback
    // runs when the session and its transport no longer exist.
    void end() {
        stopTimer();
        auto onEnd = std::move(onEnd_);
        const bool accepted = result_;
        delete this;
        if (onEnd) {
            onEnd(accepted);
        }
    }

    // Declared before source_, which holds a reference to the transport: it is built first and
    // destroyed last.
    std::unique_ptr<xdnd::XlibTransport> transport_;
    xdnd::DragSource source_;
    std::function<void(bool)> onEnd_;
    bool result_ = false;
};

} // namespace

// The component is used for this check only and is not kept, so the drag does not depend on its
// lifetime.
bool beginTakeFileDrag(juce::Component& source, const juce::File& file, std::function<void(bool dropped)> onEnd) {
    if (!source.isShowing() || source.getPeer() == nullptr) {
        return false;
    }
    return TakeFileDragSession::begin(file, std::move(onEnd));
}

} // namespace quavermint
