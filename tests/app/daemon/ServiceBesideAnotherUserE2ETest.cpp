// The service as a user runs it on a machine shared with another local user, who got to the
// shared folders first. Real processes of two users; /tmp and /dev/shm are the test's own
// (TwoUserMachine), so the machine's real names are never touched.
#include "service/RunningServiceProbe.h"
#include "support/ChildProcess.h"
#include "support/Eventually.h"
#include "support/FileMode.h"
#include "support/FileText.h"
#include "support/TwoUserMachine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

namespace quavermint {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr std::size_t kRingBytes = 786688;

struct Identity {
    bool exists = false;
    ino_t inode = 0;
    uid_t owner = 0;
};

Identity identityOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? Identity{true, info.st_ino, info.st_uid} : Identity{};
}

// What another user leaves behind: a socket bound at `path` (the listener is gone, the name stays).
int bindSocketAt(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    return result == 0 ? 0 : 1;
}

int makeFile(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    const bool made = fd >= 0 && ::fchmod(fd, 0666) == 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return made ? 0 : 1;
}

int makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 && ::chmod(path.c_str(), 0777) == 0 ? 0 : 1;
}

class ServiceBesideAnotherUser : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = test::TwoUserMachine::unavailableReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        machine = std::make_unique<test::TwoUserMachine>();
    }

    ~ServiceBesideAnotherUser() override {
        if (service) {
            service->signal(SIGKILL);
        }
    }

    // The service started as the user; its log and standard error are the test's.
    test::ChildProcess& start(test::ChildProcess::Options options) {
        service = std::make_unique<test::ChildProcess>(std::move(options));
        return *service;
    }
    test::ChildProcess& start() { return start(machine->programOptions(QM_DAEMON_BINARY)); }

    // True once the service answers the user on `socket` (only its own user is served).
    bool answersTheUser(const fs::path& socket) const {
        return test::eventually([&] {
            return !service->running() ||
                   machine->asUser([path = socket.string()] { return serviceAnswersAt(path, 200) ? 0 : 1; }) == 0;
        }) && service->running();
    }

    void stop() {
        service->signal(SIGTERM);
        EXPECT_EQ(service->waitExit(), 0);
    }

    fs::path supportFolder() const { return machine->home() / "Library" / "Application Support" / "Quavermint"; }
    std::string log() const { return test::readFile(supportFolder() / "Logs" / "quavermint-daemon.log"); }
    std::string uid() const { return std::to_string(machine->uid()); }

    std::unique_ptr<test::TwoUserMachine> machine;
    std::unique_ptr<test::ChildProcess> service;
};

// Another user's socket, ring and run folder at the names the service used to take for itself.
TEST_F(ServiceBesideAnotherUser, TheOtherUsersFilesAtTheOldFixedNamesNoLongerStopTheService) {
    const fs::path oldSocket = machine->tmp() / "com.quavermint.ctl";
    const fs::path oldRing = machine->shm() / "com.quavermint.audio";
    const fs::path oldRunFolder = machine->tmp() / "Quavermint";
    ASSERT_EQ(machine->asOtherUser([&] {
        return bindSocketAt(oldSocket.string()) | makeFile(oldRing.string(), kRingBytes) |
               makeFolder(oldRunFolder.string());
    }), 0);
    const Identity socketBefore = identityOf(oldSocket);
    const Identity ringBefore = identityOf(oldRing);

    test::ChildProcess& daemon = start();
    const fs::path socket = machine->runtimeDir() / "com.quavermint.ctl";
    ASSERT_TRUE(answersTheUser(socket)) << "the service came up and serves its user";

    const fs::path ring = machine->shm() / ("com.quavermint.audio-" + uid());
    EXPECT_EQ(identityOf(ring).owner, machine->uid());
    EXPECT_EQ(test::modeOf(ring), 0600u);
    EXPECT_EQ(test::modeOf(socket) & 0777, 0600u);
    const fs::path runFolder = machine->runtimeDir() / "Quavermint";
    EXPECT_EQ(test::modeOf(runFolder), 0700u);
    EXPECT_EQ(test::readFile(runFolder / "quavermint-daemon.pid"), std::to_string(daemon.pid()) + "\n")
        << "the service holds its single-instance lock";

    EXPECT_EQ(identityOf(oldSocket).inode, socketBefore.inode) << "the other user's files stay as they were";
    EXPECT_EQ(identityOf(oldRing).inode, ringBefore.inode);
    EXPECT_EQ(identityOf(oldRunFolder).owner, machine->otherUid());
    EXPECT_TRUE(fs::is_empty(oldRunFolder));
    stop();
}

// Without a runtime folder the names live in /tmp/quavermint-<uid>, which the service makes itself.
TEST_F(ServiceBesideAnotherUser, WithoutARuntimeFolderItMakesAPrivateFolderOfItsOwnInTmp) {
    test::ChildProcess::Options options = machine->programOptions(QM_DAEMON_BINARY);
    std::erase_if(options.env, [](const auto& pair) { return pair.first == "XDG_RUNTIME_DIR"; });
    options.unsetEnv.push_back("XDG_RUNTIME_DIR");
    start(std::move(options));

    const fs::path folder = machine->tmp() / ("quavermint-" + uid());
    ASSERT_TRUE(answersTheUser(folder / "com.quavermint.ctl"));
    EXPECT_EQ(identityOf(folder).owner, machine->uid());
    EXPECT_EQ(test::modeOf(folder), 0700u);
    EXPECT_TRUE(fs::exists(folder / "Quavermint" / "quavermint-daemon.pid"));
    stop();
}

// ... and when another user made that folder first, the service says so and stops.
TEST_F(ServiceBesideAnotherUser, WithoutARuntimeFolderASquattedFolderIsRefusedByName) {
    const fs::path folder = machine->tmp() / ("quavermint-" + uid());
    ASSERT_EQ(machine->asOtherUser([&] { return makeFolder(folder.string()); }), 0);
    test::ChildProcess::Options options = machine->programOptions(QM_DAEMON_BINARY);
    std::erase_if(options.env, [](const auto& pair) { return pair.first == "XDG_RUNTIME_DIR"; });
    options.unsetEnv.push_back("XDG_RUNTIME_DIR");

    EXPECT_EQ(start(std::move(options)).waitExit(), 1);
    EXPECT_THAT(log(), HasSubstr("/tmp/quavermint-" + uid() + " is not a private folder of ours: another user"));
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing of ours in the other user's folder";
}

TEST_F(ServiceBesideAnotherUser, ARingNameAnotherUserTookIsNamedInTheError) {
    const fs::path ring = machine->shm() / ("com.quavermint.audio-" + uid());
    ASSERT_EQ(machine->asOtherUser([&] { return makeFile(ring.string(), kRingBytes); }), 0);

    EXPECT_EQ(start().waitExit(), 1);
    EXPECT_THAT(log(), HasSubstr("/dev/shm/com.quavermint.audio-" + uid() + " belongs to another user"));
    EXPECT_EQ(identityOf(ring).owner, machine->otherUid());
}

// The logs name hosts and take paths: nothing the service keeps is open to another user.
TEST_F(ServiceBesideAnotherUser, EverythingTheServiceKeepsIsTheUsersOnly) {
    ASSERT_EQ(::chmod(machine->home().c_str(), 0755), 0); // a home others may look into
    start();
    ASSERT_TRUE(answersTheUser(machine->runtimeDir() / "com.quavermint.ctl"));
    stop();

    ASSERT_TRUE(fs::is_directory(supportFolder()));
    EXPECT_EQ(test::modeOf(supportFolder()), 0700u);
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(supportFolder())) {
        if (entry.is_directory()) {
            continue;
        }
        ++files;
        EXPECT_EQ(test::modeOf(entry.path()), 0600u) << entry.path();
    }
    EXPECT_GT(files, 0);
    EXPECT_EQ(test::modeOf(machine->runtimeDir() / "Quavermint" / "quavermint-daemon.pid"), 0600u);
}

// An empty or relative HOME would put the logs wherever the service was started, a shared folder
// perhaps: it counts as unset, and the folder under /tmp is the user's own.
class ServiceWithUnusableHome : public ServiceBesideAnotherUser, public testing::WithParamInterface<const char*> {};

TEST_P(ServiceWithUnusableHome, WritesNothingIntoTheWorkingFolder) {
    const fs::path working = machine->root() / "shared-work";
    machine->makeUsersFolder(working, 0777);
    test::ChildProcess::Options options = machine->programOptions(QM_DAEMON_BINARY, {}, working);
    std::erase_if(options.env, [](const auto& pair) { return pair.first == "HOME"; });
    options.env.emplace_back("HOME", GetParam());
    start(std::move(options));
    ASSERT_TRUE(answersTheUser(machine->runtimeDir() / "com.quavermint.ctl"));
    stop();

    EXPECT_TRUE(fs::is_empty(working)) << "HOME=\"" << GetParam() << "\"";
    const fs::path library = machine->tmp() / "Library";
    EXPECT_EQ(identityOf(library).owner, machine->uid());
    EXPECT_EQ(test::modeOf(library), 0700u);
    EXPECT_TRUE(fs::exists(library / "Application Support" / "Quavermint" / "Logs" / "quavermint-daemon.log"));
}

INSTANTIATE_TEST_SUITE_P(Homes, ServiceWithUnusableHome, testing::Values("", "home"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return *info.param == '\0' ? std::string("empty") : std::string("relative");
                         });

} // namespace
} // namespace quavermint
