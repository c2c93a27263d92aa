// The service binary end to end: real processes, real sockets, a real shared-memory ring. Every
// test gets its own HOME, socket, sandbox endpoint name, ring name and run folder.
#include "support/ControlTestClient.h"
#include "support/ForeignUser.h"
#include "service/AcceptLimits.h"
#include "service/RunningServiceProbe.h"
#include "core/ring/SharedAudioBuffer.h"
#include "core/ring/SharedRingMapping.h"
#include "core/ipc/CaptureStatus.h"
#include "core/ipc/Message.h"
#include "core/ipc/Payloads.h"
#include "core/ipc/XpcClientConnection.h"
#include "core/ipc/XpcPacket.h"
#include "support/CaseName.h"
#include "support/ChildProcess.h"
#include "support/ProcessCpu.h"
#include "support/ServiceSandbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace quavermint {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ControlTestClient;

// Polls `condition` until it holds or the deadline passes (the deadline only stops a broken test
// from hanging).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct StatInfo {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
};

StatInfo statOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true, info.st_mode, info.st_ino, info.st_size};
}

// One service's world: names and folders of its own, and the service processes started in it.
class DaemonE2ETest : public testing::Test {
protected:
    ~DaemonE2ETest() override {
        for (auto& service : services) {
            service->signal(SIGKILL);
        }
        SharedRingMapping::unlink(ringName);
    }

    ChildProcess::Options options() const { return sandbox.programOptions(QM_DAEMON_BINARY); }

    // `o` with one variable set (replaced when already there).
    static ChildProcess::Options withEnv(ChildProcess::Options o, const std::string& name, const std::string& value) {
        test::ServiceSandbox::setEnv(o, name, value);
        return o;
    }

    ChildProcess& launch(ChildProcess::Options o) {
        services.push_back(std::make_unique<ChildProcess>(std::move(o)));
        return *services.back();
    }

    // Starts a service and waits until it answers on its socket.
    ChildProcess& startService(ChildProcess::Options o) {
        ChildProcess& service = launch(std::move(o));
        const bool ready = eventually([&] { return !service.running() || serviceAnswersAt(socketPath, 200); });
        EXPECT_TRUE(ready && service.running()) << "the service did not come up";
        return service;
    }
    ChildProcess& startService() { return startService(options()); }

    // SIGTERM and the end of the process; its log is complete afterwards.
    static void stop(ChildProcess& service) {
        service.signal(SIGTERM);
        EXPECT_EQ(service.waitExit(), 0);
    }

    // The service's log file (complete once the service has ended; lines below warning level are
    // written every few seconds while it runs).
    std::string log() const {
        return readFile(home / "Library" / "Application Support" / "Quavermint" / "Logs" / "quavermint-daemon.log");
    }

    std::filesystem::path ringFile() const { return std::filesystem::path("/dev/shm") / ringName.substr(1); }
    std::filesystem::path pidFile() const { return runDir / "quavermint-daemon.pid"; }

    test::TempDir root{"qm-e2e-daemon"};
    test::ServiceSandbox sandbox{root.path(), "qm-e2e"};
    const std::filesystem::path& home = sandbox.home;
    const std::filesystem::path& runDir = sandbox.runDir;
    const std::string& socketPath = sandbox.socketPath;
    const std::string& ringName = sandbox.ringName;
    const std::string& xpcName = sandbox.xpcName;
    std::vector<std::unique_ptr<ChildProcess>> services;
};

TEST_F(DaemonE2ETest, CreatesARingOfTheRightShapeAndPrivateEndpoints) {
    ChildProcess& service = startService();

    const StatInfo ring = statOf(ringFile());
    ASSERT_TRUE(ring.exists);
    EXPECT_EQ(ring.size, 786688);
    EXPECT_EQ(ring.mode & 0777, 0600u);
    SharedRingMapping mapping = SharedRingMapping::open(ringName);
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(mapping.layoutMatches());
    EXPECT_EQ(loadSlotMask(*mapping), 1u);
    EXPECT_EQ(loadWritePos(*mapping), 0u);
    EXPECT_EQ(ringFormat(*mapping).sampleRate, 0u) << "idle";

    EXPECT_EQ(statOf(socketPath).mode & 0777, 0600u);
    EXPECT_EQ(statOf(runDir).mode & 0777, 0700u);
    EXPECT_EQ(readFile(pidFile()), std::to_string(service.pid()) + "\n");
    stop(service);
    EXPECT_NE(log().find("Shared memory created (786688 bytes)"), std::string::npos);
}

TEST_F(DaemonE2ETest, ASecondInstanceExitsZeroAndLeavesTheFirstUntouched) {
    ChildProcess& first = startService();
    const StatInfo ringBefore = statOf(ringFile());
    const StatInfo socketBefore = statOf(socketPath);

    ChildProcess& second = launch(options());
    EXPECT_EQ(second.waitExit(), 0);

    EXPECT_TRUE(first.running());
    EXPECT_EQ(statOf(ringFile()).inode, ringBefore.inode);
    EXPECT_EQ(statOf(socketPath).inode, socketBefore.inode);
    EXPECT_EQ(readFile(pidFile()), std::to_string(first.pid()) + "\n");
    EXPECT_TRUE(serviceAnswersAt(socketPath));
}

TEST_F(DaemonE2ETest, WithAnUnusableRunFolderItLeavesALiveServiceAlone) {
    ChildProcess& first = startService();
    const StatInfo ringBefore = statOf(ringFile());

    std::ofstream(root / "not-a-folder") << "x";
    EXPECT_EQ(launch(withEnv(options(), "QUAVERMINT_RUN_DIR", (root / "not-a-folder").string())).waitExit(), 0);

    EXPECT_TRUE(first.running());
    EXPECT_EQ(statOf(ringFile()).inode, ringBefore.inode) << "the live service's ring was not replaced";
    EXPECT_TRUE(serviceAnswersAt(socketPath));
}

TEST_F(DaemonE2ETest, WithAnUnusableRunFolderAndNoServiceItWarnsAndRuns) {
    std::ofstream(root / "not-a-folder") << "x";
    ChildProcess& service = startService(withEnv(options(), "QUAVERMINT_RUN_DIR", (root / "not-a-folder").string()));
    EXPECT_TRUE(service.running());
    stop(service);
    EXPECT_NE(log().find("skipping singleton check"), std::string::npos);
}

TEST_F(DaemonE2ETest, RemovesAStaleRingAndSocketBeforeCreatingItsOwn) {
    {   // a ring of the wrong size and a socket nobody listens on, as a killed service leaves them
        const int fd = ::shm_open(ringName.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 100), 0);
        ::close(fd);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(sock);
    }
    startService();
    EXPECT_EQ(statOf(ringFile()).size, 786688);
    SharedRingMapping mapping = SharedRingMapping::open(ringName);
    ASSERT_TRUE(mapping);
    EXPECT_TRUE(mapping.layoutMatches());
}

TEST_F(DaemonE2ETest, TheHeartbeatAdvancesOneBeatAtATime) {
    startService();
    SharedRingMapping mapping = SharedRingMapping::open(ringName);
    ASSERT_TRUE(mapping);
    std::uint32_t last = loadHeartbeat(*mapping);
    for (int beat = 0; beat < 2; ++beat) {
        std::uint32_t now = last;
        ASSERT_TRUE(eventually([&] { return (now = loadHeartbeat(*mapping)) != last; }, 10s));
        EXPECT_EQ(now, last + 1);
        last = now;
    }
}

TEST_F(DaemonE2ETest, AMalformedMessageDropsItsClientAndTheServiceGoesOn) {
    startService();
    ControlTestClient bad(socketPath);
    ControlTestClient good(socketPath);
    const std::uint32_t garbage[4] = {0xDEADBEEF, 1, 4, 0};
    ASSERT_TRUE(bad.sendRaw(garbage, sizeof garbage));
    EXPECT_TRUE(bad.closedByPeer());

    ASSERT_TRUE(good.send(ipc::MessageType::Heartbeat));
    const auto reply = good.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header().type, 0x104u);
}

TEST_F(DaemonE2ETest, AnswersOnTheControlSocketAndNeverStartsACaptureWithoutItsEngine) {
    startService();
    ControlTestClient client(socketPath);
    ipc::StartCaptureRequestPayload request{};
    request.sampleRate = 48000;
    request.channels = 2;
    ASSERT_TRUE(client.send(ipc::buildMessage(ipc::MessageType::StartCapture, request)));
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header().type, 0x101u);
    EXPECT_EQ(reply->header().payloadLength, 212u);
    EXPECT_NE(ipc::readPayload<ipc::StartCaptureReplyPayload>(reply->payload(), 212).status, 0u);

    ASSERT_TRUE(client.send(ipc::MessageType::StopCapture));
    reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ipc::readPayload<ipc::StopCaptureReplyPayload>(reply->payload(), 4).status,
              static_cast<std::uint32_t>(ipc::CaptureStatus::NotCapturing));
}

TEST_F(DaemonE2ETest, TheStandInTransportAnswersAndHandsNoRingOnARefusedStart) {
    startService();
    ipc::XpcClientConnection client(xpcName);
    ipc::XpcReply reply;
    const auto heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    ASSERT_EQ(client.exchange(heartbeat.data(), heartbeat.size, reply, 5000), ipc::XpcError::None);
    ASSERT_TRUE(reply.hasReply);
    EXPECT_EQ(reply.message.header().type, 0x104u);

    const auto start = ipc::buildMessage(ipc::MessageType::StartCapture, ipc::StartCaptureRequestPayload{});
    ASSERT_EQ(client.exchange(start.data(), start.size, reply, 5000), ipc::XpcError::None);
    ASSERT_TRUE(reply.hasReply);
    EXPECT_NE(ipc::readPayload<ipc::StartCaptureReplyPayload>(reply.message.payload(), 212).status, 0u);
    EXPECT_FALSE(reply.ring.valid());
}

TEST_F(DaemonE2ETest, TheStandInTransportIsOffWhenTheEnvironmentSaysExactlyZero) {
    ChildProcess& service = startService(withEnv(options(), "QUAVERMINT_XPC_FALLBACK", "0"));
    ipc::XpcClientConnection client(xpcName);
    ipc::XpcReply reply;
    const auto heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    EXPECT_EQ(client.exchange(heartbeat.data(), heartbeat.size, reply, 1000), ipc::XpcError::ConnectionInvalid);
    stop(service);
    EXPECT_NE(log().find("XPC listener: disabled by QUAVERMINT_XPC_FALLBACK=0"), std::string::npos);
}

TEST_F(DaemonE2ETest, TheStandInTransportRefusesAnotherUser) {
    if (!test::canActAsAnotherUser()) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    startService();
    const auto heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    const std::string name = xpcName;
    const pid_t child = test::startAsAnotherUser([&] {
        ipc::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address;
        const std::size_t length = ipc::makeAbstractAddress(name, address);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length)) != 0) {
            return 2;
        }
        ipc::sendXpcPacket(fd.get(), ipc::XpcFrame{1, 0}, heartbeat.data(), heartbeat.size);
        ipc::XpcPacket packet;
        return ipc::receiveXpcPacket(fd.get(), packet, 20'000) == ipc::XpcPacketResult::Closed ? 0 : 1;
    });
    ASSERT_GT(child, 0);
    std::optional<int> status;
    ASSERT_TRUE(eventually([&] { return (status = test::exitStatusIfDone(child)).has_value(); }));
    EXPECT_EQ(status, 0) << "closed without a reply";
    EXPECT_NE(log().find("XPC: refused a peer of uid 65534"), std::string::npos);
}

// One connection to the control socket, or -1; waits at most a second for room in the queue of a
// service that does not accept.
int connectWithin(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval second{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the service answers a heartbeat from this process within two seconds.
bool answersWithin(const std::string& path) {
    const int fd = connectWithin(path);
    if (fd < 0) {
        return false;
    }
    const auto heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    std::uint8_t buffer[ipc::kMaxMessageSize];
    ipc::MessageHeader header{};
    const bool answered = ipc::sendMessage(fd, heartbeat.data(), heartbeat.size) &&
                          ipc::recvMessage(fd, buffer, header, 2000) == ipc::kRecvOk && header.type == 0x104u;
    ::close(fd);
    return answered;
}

// A process of the user that opens connections to the control socket without end (`count` of
// them) and holds what it got until the holder is destroyed, which ends it.
class ConnectionHolder {
public:
    ConnectionHolder(const std::string& path, int count) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            int opened = 0;
            for (int i = 0; i < count; ++i) {
                opened += connectWithin(path) >= 0 ? 1 : 0; // kept open until the process ends
            }
            (void)!::write(ready[1], &opened, sizeof opened);
            char byte;
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        readyFd_ = ready[0];
        releaseFd_ = release[1];
    }
    ~ConnectionHolder() {
        ::close(releaseFd_);
        ::close(readyFd_);
        if (pid_ > 0) {
            // Holders started later hold this one's release pipe too (fork copies it): end it outright.
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Blocks until the holder has made all its attempts; how many connected.
    int opened() {
        int count = -1;
        return ::read(readyFd_, &count, sizeof count) == sizeof count ? count : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int readyFd_ = -1;
    int releaseFd_ = -1;
};

// The service's CPU seconds per wall second over `period`.
double cpuShareOver(pid_t pid, std::chrono::milliseconds period) {
    const double before = test::processCpuSeconds(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(period); // the span measured, not a wait for an event
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (test::processCpuSeconds(pid) - before) / wall;
}

// At its 1,024-descriptor limit, about 1,010 connections held by one process once made the
// service spin at a full core and refuse everybody else until the holder quit.
TEST_F(DaemonE2ETest, AProcessHoldingMoreConnectionsThanTheDescriptorLimitLeavesTheServiceToOthers) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 2048) {
        GTEST_SKIP() << "the hard descriptor limit leaves no room to raise the service's";
    }
    // The usual soft limit of 1,024 descriptors, with room to raise it.
    ChildProcess::Options o = options();
    o.args = {"prlimit", "--nofile=1024:" + std::to_string(files.rlim_max), QM_DAEMON_BINARY};
    ChildProcess& service = startService(o);

    ConnectionHolder holder(socketPath, 1100);
    EXPECT_EQ(holder.opened(), 1100) << "every connection was taken off the queue (some closed at once)";

    EXPECT_TRUE(answersWithin(socketPath)) << "another process is served";
    EXPECT_LT(cpuShareOver(service.pid(), 2000ms), 0.5) << "the service waits, it does not spin";
    EXPECT_TRUE(answersWithin(socketPath));
    stop(service);
    EXPECT_NE(log().find("IPCServer: process " + std::to_string(holder.pid()) + " holds " +
                         std::to_string(kMaxClientsPerProcess) + " connections already"),
              std::string::npos);
    EXPECT_NE(log().find("up to " + std::to_string(files.rlim_max) + " open descriptors (was 1024)"),
              std::string::npos);
}

// With no room to raise the limit, a service out of descriptors still takes the waiting
// connections off its queue (and closes them), so it neither spins nor loses its clients.
TEST_F(DaemonE2ETest, AServiceOutOfDescriptorsClosesNewConnectionsAndKeepsItsClients) {
    ChildProcess::Options o = options();
    o.args = {"prlimit", "--nofile=64:64", QM_DAEMON_BINARY};
    ChildProcess& service = startService(o);
    ControlTestClient first(socketPath);
    ASSERT_TRUE(first.send(ipc::MessageType::Heartbeat));
    ASSERT_TRUE(first.receive());

    std::vector<std::unique_ptr<ConnectionHolder>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<ConnectionHolder>(socketPath, 40));
    }
    for (auto& holder : holders) {
        EXPECT_EQ(holder->opened(), 40);
    }
    EXPECT_LT(cpuShareOver(service.pid(), 2000ms), 0.5) << "the service waits, it does not spin";
    ASSERT_TRUE(first.send(ipc::MessageType::Heartbeat));
    EXPECT_TRUE(first.receive()) << "a client of before is still served";

    holders.clear();
    EXPECT_TRUE(eventually([&] { return answersWithin(socketPath); })) << "served again once descriptors are free";
    stop(service);
    EXPECT_NE(log().find("IPCServer: out of descriptors; closing new connections unanswered"), std::string::npos);
}

// A request written in two parts a little apart (a busy client, a loaded machine) was dropped
// with its connection.
TEST_F(DaemonE2ETest, ARequestWrittenInTwoPartsIsAnswered) {
    startService();
    ControlTestClient client(socketPath);
    const auto heartbeat = ipc::buildMessage(ipc::MessageType::Heartbeat);
    ASSERT_TRUE(client.sendRaw(heartbeat.data(), 10));
    std::this_thread::sleep_for(50ms); // the gap being staged, not a wait for anything
    ASSERT_TRUE(client.sendRaw(heartbeat.data() + 10, heartbeat.size - 10));
    const auto reply = client.receive();
    ASSERT_TRUE(reply) << "the connection was kept";
    EXPECT_EQ(reply->header().type, 0x104u);
}

struct SignalCase {
    const char* why;
    int signal;
};

class DaemonSignal : public DaemonE2ETest, public testing::WithParamInterface<SignalCase> {};

// The pid file stays as the lock (a starter may hold it open) and is only emptied.
TEST_P(DaemonSignal, EndsCleanlyRemovingRingAndSocketAndEmptyingThePidFile) {
    ChildProcess& service = startService();
    ASSERT_TRUE(service.signal(GetParam().signal));
    EXPECT_EQ(service.waitExit(), 0);
    EXPECT_FALSE(statOf(ringFile()).exists);
    EXPECT_FALSE(statOf(socketPath).exists);
    const StatInfo pid = statOf(pidFile());
    EXPECT_TRUE(pid.exists);
    EXPECT_EQ(pid.size, 0);
    const std::string text = log();
    EXPECT_LT(text.find("QuavermintDaemon shutting down"), text.find("QuavermintDaemon exited cleanly"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DaemonSignal, testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         test::caseName<SignalCase>);

TEST_F(DaemonE2ETest, ARingThatCannotBeCreatedEndsTheServiceWithStatus1) {
    // A shared-memory name may hold only its leading slash.
    EXPECT_EQ(launch(withEnv(options(), "QUAVERMINT_RING_NAME", "/no/such/ring")).waitExit(), 1);
    EXPECT_NE(log().find("Failed to create shared memory"), std::string::npos);
    EXPECT_FALSE(statOf(socketPath).exists);
}

TEST_F(DaemonE2ETest, ASocketThatCannotBeCreatedEndsTheServiceWithStatus1AndRemovesTheRing) {
    std::ofstream(root / "a-file") << "x"; // a missing folder would be made; a file stands in its way
    const std::string unusable = (root / "a-file" / "ctl").string();
    EXPECT_EQ(launch(withEnv(options(), "QUAVERMINT_CTL_SOCKET", unusable)).waitExit(), 1);
    EXPECT_NE(log().find("Failed to start IPC server at"), std::string::npos);
    EXPECT_FALSE(statOf(ringFile()).exists);
}

} // namespace
} // namespace quavermint
