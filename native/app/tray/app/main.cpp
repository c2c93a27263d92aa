// Quavermint, the menu-bar application.
#include "app/tray/app/QuavermintApp.h"
#include "app/tray/shell/Relaunch.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

juce::JUCEApplicationBase* createQuavermintApp() { return new quavermint::QuavermintApp(); }

// SIGTERM (a bootout, a session's end) and SIGINT quit through the normal shutdown: they are
// blocked in every thread and taken by one waiting thread, which asks the message thread to quit.
void quitOnTerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) == 0) {
                juce::MessageManager::callAsync([] { juce::JUCEApplicationBase::quit(); });
            }
        }
    }).detach();
}

} // namespace

int main(int argc, char* argv[])
{
    // A relaunch waits for the instance that started it to end, so that it can take the lock.
    if (const auto previous = quavermint::relaunchAfterPid(argc, argv)) {
        quavermint::waitForProcessToEnd(*previous, std::chrono::seconds(15));
    }
    quitOnTerminationSignals(); // before any other thread starts, so that all inherit the mask
    juce::JUCEApplicationBase::createInstance = &createQuavermintApp;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
