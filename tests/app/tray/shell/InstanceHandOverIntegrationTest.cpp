/*
 * Runs the hand-over from a second launch to a first over a real Unix socket in a temporary
 * folder. announceToRunningInstance() plays the second launch and InstanceHandOverListener the
 * first, whose callback ends in onHandOver(). That counts under the mutex and wakes
 * waitForHandOvers(), so the tests wait for a count and not for a fixed time.
 */
#include "app/tray/shell/InstanceHandOver.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

namespace quavermint {
namespace {

using namespace std::chrono_literals;

class InstanceHandOverTest : public testing::Test {
protected:
    void onHandOver()
    {
        std::lock_guard guard(mutex);
        ++handOvers;
        changed.notify_all();
    }
    bool waitForHandOvers(int count)
    {
        std::unique_lock guard(mutex);
        // The predicate is checked before the first sleep, so a hand-over that arrived before this
        // call is not missed. The 20 seconds are only an upper bound, after which the result is
        // false.
        return changed.wait_for(guard, 20s, [&] { return handOvers >= count; });
    }

    test::TempDir dir{"qm-instance"};
    std::filesystem::path socket = dir / ".tray.sock";
    std::mutex mutex;
    std::condition_variable changed;
    int handOvers = 0;
};

TEST_F(InstanceHandOverTest, EachSecondLaunchReachesTheFirstOnce)
{
    InstanceHandOverListener listener(socket, [this] { onHandOver(); });
    ASSERT_TRUE(listener.isListening());
    struct stat info{};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_TRUE(announceToRunningInstance(socket));
    EXPECT_TRUE(waitForHandOvers(1));
    EXPECT_TRUE(announceToRunningInstance(socket));
    EXPECT_TRUE(waitForHandOvers(2));
    // The wait is satisfied by two or more, so the exact count is checked separately, under the
    // lock because the listener is still alive.
    std::lock_guard guard(mutex);
    EXPECT_EQ(handOvers, 2);
}

TEST_F(InstanceHandOverTest, NoFirstInstanceMeansNobodyTookIt)
{
    EXPECT_FALSE(announceToRunningInstance(socket));
    // Now the path exists but nothing can accept a connection on it, which must give the same
    // answer as no file.
    std::ofstream(socket) << "not a socket";
    EXPECT_FALSE(announceToRunningInstance(socket));
}

TEST_F(InstanceHandOverTest, AStaleSocketIsReplacedAndRemovedAtTheEnd)
{
    std::ofstream(socket) << "left over";
    {
        // The inner scope destroys the listener before the checks below, which are about what it
        // leaves behind.
        InstanceHandOverListener listener(socket, [this] { onHandOver(); });
        ASSERT_TRUE(listener.isListening());
        EXPECT_TRUE(announceToRunningInstance(socket));
        EXPECT_TRUE(waitForHandOvers(1));
    }
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(announceToRunningInstance(socket));
}

TEST_F(InstanceHandOverTest, OtherTextOrASilentPeerDoesNotCount)
{
    InstanceHandOverListener listener(socket, [this] { onHandOver(); });
    ASSERT_TRUE(listener.isListening());
    // The empty text writes nothing, so that peer connects and closes without a word.
    for (const char* text : {"open sesame\n", ""}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        (void)!::write(fd, text, std::strlen(text));
        ::close(fd);
    }
    // A real hand-over after them is still served, and it is the only one counted.
    EXPECT_TRUE(announceToRunningInstance(socket));
    EXPECT_TRUE(waitForHandOvers(1));
    std::lock_guard guard(mutex);
    EXPECT_EQ(handOvers, 1);
}

TEST_F(InstanceHandOverTest, PathTooLongForASocketListensNowhere)
{
    // Two hundred characters exceed sun_path, which holds 108 bytes on Linux, so neither side can
    // form the address.
    const auto longPath = dir / std::string(200, 'x');
    InstanceHandOverListener listener(longPath, [] {});
    EXPECT_FALSE(listener.isListening());
    EXPECT_FALSE(announceToRunningInstance(longPath));
}

} // namespace
} // namespace quavermint
