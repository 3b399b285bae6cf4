/*
 * Exercises InstanceChannel, a Unix-domain socket through which a second start of the program
 * passes a message to the one already running. listen() gives a channel when no live instance
 * holds the path, null when one does, and throws when the folder belongs to someone else; send()
 * tells by its bool whether the message was handed over. Messages arrive through a callback, so
 * the tests guard what it collects with a mutex and either wait on a condition variable or destroy
 * the channel before reading.
 */
#include "platform/Workspace/InstanceChannel.hpp"

#include "platform/Paths/StandardPaths.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace instanceChannelTests {

using namespace std::chrono_literals;
using orvanta::platform::InstanceChannel;
using orvanta::testing::TempDir;

namespace {

// dir is declared before path because path is built from it, and members are initialised in that
// order. Channels are locals of the tests, so they are gone before the mutex and the vector their
// callbacks use.
class InstanceChannelTest : public ::testing::Test {
protected:
    std::unique_ptr<InstanceChannel> listen() {
        return InstanceChannel::listen(path, [this](std::string message) {
            {
                std::lock_guard lock(mutex);
                received.push_back(std::move(message));
            }
            arrived.notify_all();
        });
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate covers messages that came in before the wait began and spurious wake-ups;
        // after five seconds without enough messages the result is false.
        return arrived.wait_for(lock, 5s, [&] { return received.size() >= count; });
    }

    TempDir dir;
    // The run folder does not exist yet, so listen() has to create it.
    std::filesystem::path path = dir / "run" / "instance.sock";
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> received;
};

TEST_F(InstanceChannelTest, SecondStartHandsItsMessageToTheFirst) {
    auto primary = listen();
    ASSERT_TRUE(primary);
    struct stat info {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Null means a live instance already holds this path, which tells a second start to send
    // instead.
    EXPECT_EQ(InstanceChannel::listen(path, [](std::string) {}), nullptr);
    EXPECT_TRUE(InstanceChannel::send(path, "orva://auth?code=abc"));
    EXPECT_TRUE(InstanceChannel::send(path, "deuxième"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(received, (std::vector<std::string>{"orva://auth?code=abc", "deuxième"}));

    // A line break inside the message is refused, and so is a text of exactly maxMessageBytes: the
    // longest one accepted is shorter than the constant.
    EXPECT_FALSE(InstanceChannel::send(path, "deux\nlignes"));
    EXPECT_FALSE(InstanceChannel::send(path, std::string(InstanceChannel::maxMessageBytes, 'x')));
    // Destroying the channel removes the socket file, so a later send finds nobody and returns
    // false.
    primary.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(InstanceChannel::send(path, "personne"));
}

TEST_F(InstanceChannelTest, SocketOfADeadInstanceIsReplaced) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // bind() creates the socket file and closing the descriptor does not delete it, which is the
    // state a crashed instance leaves behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::exists(path));

    auto primary = listen();
    ASSERT_TRUE(primary);
    EXPECT_TRUE(InstanceChannel::send(path, "bonjour"));
    ASSERT_TRUE(waitFor(1));
}

TEST_F(InstanceChannelTest, OneSocketPerDataFolderInTheUsersRuntimeFolder) {
    const auto home = dir / "home" / ".local" / "share" / "Orvanta";
    // This folder is never created, yet defaultPath() must give it a path of its own.
    const auto other = dir / "other" / ".local" / "share" / "Orvanta";
    std::filesystem::create_directories(home);
    std::filesystem::create_directory_symlink(home, dir / "link");

    orvanta::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const auto own = InstanceChannel::defaultPath(home);
    EXPECT_EQ(own.parent_path(), dir / "orvanta");
    EXPECT_TRUE(own.filename().string().starts_with("instance-")) << own;
    EXPECT_EQ(own.extension(), ".sock");
    // The same folder however it is written; another home's folder apart.
    for (const auto& same : {home / "", dir / "home" / "." / ".local" / "share" / "Orvanta", dir / "link"})
        EXPECT_EQ(InstanceChannel::defaultPath(same), own) << same;
    EXPECT_NE(InstanceChannel::defaultPath(other), own);

    // Without a runtime folder, the user's own cache folder, scoped the same
    // way: no other user can make it first. However deep either folder is,
    // the socket stays in it (never in a folder under /tmp).
    const std::string deepCache = "/cache/" + std::string(120, 'c');
    const std::optional<std::string> unset;
    struct Case {
        std::optional<std::string> runtime;
        std::optional<std::string> cache;
        std::filesystem::path folder;
    };
    // An unset or relative XDG_RUNTIME_DIR falls back to XDG_CACHE_HOME, and with neither to
    // .cache under the home folder. An absolute runtime folder wins even when it is too long for a
    // socket address, as in the third row.
    const std::vector<Case> cases = {
        {unset, (dir / "cache").string(), dir / "cache" / "orvanta"},
        {"relative/run", (dir / "cache").string(), dir / "cache" / "orvanta"},
        {"/run/" + std::string(120, 'r'), (dir / "cache").string(), "/run/" + std::string(120, 'r') + "/orvanta"},
        {unset, unset, orvanta::platform::StandardPaths::home() / ".cache" / "orvanta"},
        {unset, deepCache, std::filesystem::path(deepCache) / "orvanta"},
    };
    for (const Case& c : cases) {
        orvanta::testing::ScopedEnv changed("XDG_RUNTIME_DIR", c.runtime);
        orvanta::testing::ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        const auto path = InstanceChannel::defaultPath(home);
        EXPECT_EQ(path.parent_path(), c.folder) << c.runtime.value_or("(unset)") << " " << c.cache.value_or("(unset)");
        // The file name depends on the data folder alone, so it stays the same while the
        // surrounding folder changes.
        EXPECT_EQ(path.filename(), own.filename());
        EXPECT_NE(InstanceChannel::defaultPath(other), path);
    }
}

// A cache folder deeper than a socket address holds: the channel still lives
// in it, links get through, and a second start finds the first.
TEST_F(InstanceChannelTest, AFolderTooDeepForASocketAddressStillCarriesLinks) {
    orvanta::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // Two names of 100 characters each stay within the usual limit of 255 for one file name, while
    // the whole path outgrows a socket address.
    const auto deep = dir / std::string(100, 'd') / std::string(100, 'e');
    orvanta::testing::ScopedEnv cache("XDG_CACHE_HOME", deep.string());
    const auto socket = InstanceChannel::defaultPath(dir / "data");
    ASSERT_EQ(socket.parent_path(), deep / "orvanta");
    // Guards the premise: if the path fitted a socket address, the test would pass without trying
    // the long case.
    ASSERT_GT(socket.string().size(), sizeof(sockaddr_un::sun_path));
    std::vector<std::string> got;
    std::mutex lock;
    auto channel = InstanceChannel::listen(socket, [&](std::string m) { std::lock_guard g(lock); got.push_back(m); });
    ASSERT_TRUE(channel);
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    EXPECT_EQ(InstanceChannel::listen(socket, [](std::string) {}), nullptr);
    EXPECT_TRUE(InstanceChannel::send(socket, "orva://auth?code=2"));
    // Nothing waits for the message here. The check below relies on the destructor delivering what
    // was already accepted and ending the callbacks, which is also why got is read without the
    // lock.
    channel.reset();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(InstanceChannel::send(socket, "personne"));
    EXPECT_EQ(got, std::vector<std::string>{"orva://auth?code=2"});
}

// No runtime folder: the socket's folder is made, owner-only, in the
// user's cache folder (missing parents included), and links get through.
TEST_F(InstanceChannelTest, WithoutARuntimeFolderTheChannelLivesInTheUsersCache) {
    orvanta::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    orvanta::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir / "new" / "cache").string());
    const auto socket = InstanceChannel::defaultPath(dir / "data");
    ASSERT_EQ(socket.parent_path(), dir / "new" / "cache" / "orvanta");
    std::vector<std::string> got;
    std::mutex lock;
    auto channel = InstanceChannel::listen(socket, [&](std::string m) { std::lock_guard g(lock); got.push_back(m); });
    ASSERT_TRUE(channel);
    struct stat info {};
    // lstat() looks at the entry itself and would not follow a link put in the folder's place.
    ASSERT_EQ(::lstat(socket.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_TRUE(InstanceChannel::send(socket, "orva://auth?code=1"));
    channel.reset();
    EXPECT_EQ(got, std::vector<std::string>{"orva://auth?code=1"});
}

// Two homes of one user: each start reaches the instance of its own data
// folder, never the other's.
TEST_F(InstanceChannelTest, TwoDataFoldersRunTwoInstances) {
    orvanta::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const auto first = InstanceChannel::defaultPath(dir / "a");
    const auto second = InstanceChannel::defaultPath(dir / "b");
    std::vector<std::string> a, b;
    std::mutex lock;
    auto one = InstanceChannel::listen(first, [&](std::string m) { std::lock_guard g(lock); a.push_back(m); });
    auto two = InstanceChannel::listen(second, [&](std::string m) { std::lock_guard g(lock); b.push_back(m); });
    ASSERT_TRUE(one);
    ASSERT_TRUE(two) << "the second data folder found the first one's instance";
    EXPECT_TRUE(InstanceChannel::send(first, "pour a"));
    EXPECT_TRUE(InstanceChannel::send(second, "pour b"));
    // Both channels are destroyed before the vectors are compared, so a message delivered to the
    // wrong one would show up as an extra entry.
    one.reset();
    two.reset();
    EXPECT_EQ(a, std::vector<std::string>{"pour a"});
    EXPECT_EQ(b, std::vector<std::string>{"pour b"});
}

// Another user who makes the folder, or a socket in it, first: listening
// refuses the folder, and a sign-in link is never handed to that user.
TEST_F(InstanceChannelTest, AnotherUsersFolderOrListenerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t nobody = 65534;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::chown(path.parent_path().c_str(), nobody, nobody), 0);
    // Root could write to the folder whoever owns it, so the throw has to come from a check of the
    // folder and not from a denied write.
    EXPECT_THROW(listen(), std::system_error);

    // Their listener, bound where ours is expected.
    int ready[2];
    // The child writes to this pipe once it listens, so the parent cannot send too early.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(10);
        // The group goes first, as a process that has given up root may no longer change it. Both
        // precede listen() because on Linux a connecting peer is shown the credentials held when
        // listen() was called.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(11);
        if (::listen(fd, 4) != 0) ::_exit(12);
        [[maybe_unused]] const auto told = ::write(ready[1], "r", 1);
        pollfd p{fd, POLLIN, 0};
        // If nobody connects within five seconds the child exits with 13, so the final 0 also
        // proves that send() did reach this listener.
        if (::poll(&p, 1, 5000) <= 0) ::_exit(13);
        const int client = ::accept(fd, nullptr, nullptr);
        // The listener answers without having read anything, and send() must still return false.
        [[maybe_unused]] const auto answered = ::send(client, "ok\n", 3, MSG_NOSIGNAL);
        pollfd c{client, POLLIN, 0};
        char got = 0;
        // 0: the sender hung up without a byte.
        ::_exit(::poll(&c, 1, 2000) > 0 && ::recv(client, &got, 1, 0) == 1 ? 1 : 0);
    }
    ::close(ready[1]);
    char r = 0;
    // The parent's own write end is closed by now, so if the child exits before it listens the
    // read returns 0 and the assertion fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    EXPECT_FALSE(InstanceChannel::send(path, "orva://auth?code=secret"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's listener read the message";
}

}  // namespace

}  // namespace instanceChannelTests
