// Closing the picker, or destroying it, while its scanner is still making a list (a list that may
// wait for a sound server that does not answer): the message thread does not wait for it.
#include "app/picker/SourcePickerView.h"

#include "support/MessageLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace quavermint::test {
namespace {

using namespace std::chrono_literals;

// Holds the scanner's list until the test opens it.
class Gate final {
public:
    void enterAndWait() {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
    }
    bool waitUntilEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return entered; });
    }
    // Opens the gate, at once or once `after` has passed (a picker that waits for the list then
    // still ends, as a failure).
    void open(std::chrono::milliseconds after = 0ms) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, after, [this] { return opened; });
        opened = true;
        changed.notify_all();
    }
    bool isOpen() const {
        std::lock_guard lock(mutex);
        return opened;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool opened = false;
};

class SourcePickerClose : public testing::Test {
protected:
    ScopedHome home;
    ScopedEnv noDisplay{"DISPLAY", nullptr};
    juce::ScopedJuceInitialiser_GUI juce;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<SourcePickerView> picker;

    void SetUp() override {
        SourcePickerView::Environment environment;
        environment.listApps = [gate = gate](bool) {
            gate->enterAndWait();
            return std::vector<AudioApp>{};
        };
        environment.runOwnTimer = false;
        picker = std::make_unique<SourcePickerView>(environment);
        picker->open(false, {}, false, {}, true);
        ASSERT_TRUE(gate->waitUntilEntered()) << "the scanner is making its first list";
    }
};

TEST_F(SourcePickerClose, ClosingDoesNotWaitForTheListInProgress) {
    std::thread watchdog([gate = gate] { gate->open(10s); });
    picker->close();
    const bool listEndedFirst = gate->isOpen();
    gate->open();
    watchdog.join();
    EXPECT_FALSE(listEndedFirst) << "close waited for the scanner's list";
    runPostedMessages();
    EXPECT_FALSE(picker->hasListedApps()) << "the list of a closed picker goes nowhere";
}

TEST_F(SourcePickerClose, DestroyingDoesNotWaitForTheListInProgress) {
    std::thread watchdog([gate = gate] { gate->open(10s); });
    picker.reset();
    const bool listEndedFirst = gate->isOpen();
    gate->open();
    watchdog.join();
    EXPECT_FALSE(listEndedFirst) << "the destructor waited for the scanner's list";
    runPostedMessages();
}

} // namespace
} // namespace quavermint::test
