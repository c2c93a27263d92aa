/*
 * Checks how startDefaultTelemetry() sets telemetry up from the environment and the user's support
 * folder. Events enter through sentry::captureFunnelEvent(), which forwards them to telemetry;
 * with a host configured they are written to the spool file, and without one nothing is stored.
 * Forwarder and telemetry are shared by the whole process, so the fixture stops and removes them
 * after each test.
 */
#include "core/telemetry/Sentry.h"
#include "core/telemetry/Telemetry.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quavermint::telemetry {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort final {
public:
    // The port in the address is left at 0, so the system picks a free one, and getsockname then
    // tells which.
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    // The socket stays open for the object's lifetime, which keeps another program from listening
    // on the port meanwhile.
    ~RefusingPort() { ::close(fd_); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

class DefaultTelemetry : public testing::Test {
protected:
    // Telemetry stops while the temporary home still exists, as the members are destroyed after
    // this.
    void TearDown() override {
        flushAndStop(1000);
        sentry::setFunnelForwarder(nullptr);
    }
    fs::path supportDir() const { return home.path() / "Library" / "Application Support" / "Quavermint"; }

    test::ScopedHome home;
    test::ScopedEnv noHost{"QUAVERMINT_TELEMETRY_HOST", nullptr};
};

TEST_F(DefaultTelemetry, WithoutAConfiguredHostStaysOffButTheForwarderIsInstalled) {
    startDefaultTelemetry("daemon", "1.3.0", "linux");
    sentry::captureFunnelEvent("funnel.first_launch");
    EXPECT_EQ(pendingCount(), 0u);
    EXPECT_FALSE(fs::exists(supportDir() / "funnel-daemon.ndjson"));
}

TEST_F(DefaultTelemetry, ConfiguredHostArmsItWithTheUsersIdAndSpool) {
    RefusingPort port;
    // Must be set before the start below, which reads the host.
    test::ScopedEnv host("QUAVERMINT_TELEMETRY_HOST", port.host().c_str());
    startDefaultTelemetry("daemon", "1.3.0", "linux");
    sentry::captureFunnelEvent("funnel.capture.started", {{"mode", "system"}});
    EXPECT_EQ(pendingCount(), 1u);

    std::string id = readFile(supportDir() / "anonymous_user_id.txt");
    // A 36-character id and a line break, which is taken off before comparing.
    ASSERT_EQ(id.size(), 37u);
    id.pop_back();
    const std::string spooled = readFile(supportDir() / "funnel-daemon.ndjson");
    // The stored id serves as both the user's and the machine's id.
    EXPECT_NE(spooled.find("\"anon_id\":\"" + id + "\",\"machine_id\":\"" + id + "\""), std::string::npos) << spooled;
    EXPECT_NE(spooled.find("\"component\":\"daemon\",\"app_version\":\"1.3.0\",\"platform\":\"linux\","
                           "\"event\":\"funnel.capture.started\",\"tags\":{\"mode\":\"system\"}}"),
              std::string::npos)
        << spooled;

    flushAndStop(3000); // the last attempt meets a refused connection: the event stays on disk
    // Stopped telemetry reports 0 although the event is still on disk, so the file itself is
    // compared next.
    EXPECT_EQ(pendingCount(), 0u);
    EXPECT_EQ(readFile(supportDir() / "funnel-daemon.ndjson"), spooled);
}

} // namespace
} // namespace quavermint::telemetry
