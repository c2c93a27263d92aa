// Two hosts of the user, each with a prepared plug-in instance, share one HOME: one instance holds
// the capture lease, the other sees it held; when the holder's host dies without a word (SIGKILL),
// the other takes the lease over once it has gone stale.
#include "app/vst/CaptureLease.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quavermint::test::ChildProcess;
using quavermint::test::eventually;
using quavermint::test::ServiceSandbox;
using quavermint::test::TempDir;

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PluginLease, OneHostHoldsItAndTheOtherTakesOverWhenTheHolderIsKilled) {
    TempDir folder("qm-vst-lease");
    const ServiceSandbox sandbox(folder.path(), "qm-vst-lease");
    const fs::path support = sandbox.home / "Library" / "Application Support" / "Quavermint";
    const fs::path lease = captureLeasePath(support);

    const auto startHost = [&] {
        ChildProcess::Options options = sandbox.programOptions(QM_VST3_TEST_HOST);
        options.args = {QM_VST3_TEST_HOST, "hold", QM_EFFECT_BUNDLE, "effect"};
        options.unsetEnv.insert(options.unsetEnv.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
        return std::make_unique<ChildProcess>(std::move(options));
    };
    // Each host prepares one instance: its link is the first of its process.
    const auto holder = [&] {
        const CaptureLease current = readCaptureLease(lease, leaseClockNowMs());
        return current.valid ? current.ownerId : 0;
    };

    auto first = startHost();
    const std::uint64_t firstId = leaseOwnerIdFor(first->pid(), 0);
    ASSERT_TRUE(eventually([&] { return holder() == firstId; })) << readText(lease);

    auto second = startHost();
    const std::uint64_t secondId = leaseOwnerIdFor(second->pid(), 0);
    const fs::path secondLog = support / "Logs" / ("quavermint-plugin-" + std::to_string(second->pid()) + ".log");
    ASSERT_TRUE(eventually([&] { return readText(secondLog).find("owner=false") != std::string::npos; }))
        << "the second instance sees the lease held elsewhere";
    EXPECT_EQ(holder(), firstId);

    first->signal(SIGKILL);
    first->waitExit();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return holder() == secondId; })) << readText(lease);
    // Stale 3 s after the holder's last write, and the other instance looks once a second.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 6s);
}

} // namespace
