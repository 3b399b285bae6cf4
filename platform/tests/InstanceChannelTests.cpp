#include "platform/Workspace/InstanceChannel.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace instanceChannelTests {

using namespace std::chrono_literals;
using orvanta::platform::InstanceChannel;
using orvanta::testing::TempDir;

namespace {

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
        return arrived.wait_for(lock, 5s, [&] { return received.size() >= count; });
    }

    TempDir dir;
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

    EXPECT_EQ(InstanceChannel::listen(path, [](std::string) {}), nullptr);
    EXPECT_TRUE(InstanceChannel::send(path, "orva://auth?code=abc"));
    EXPECT_TRUE(InstanceChannel::send(path, "deuxième"));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(received, (std::vector<std::string>{"orva://auth?code=abc", "deuxième"}));

    EXPECT_FALSE(InstanceChannel::send(path, "deux\nlignes"));
    EXPECT_FALSE(InstanceChannel::send(path, std::string(InstanceChannel::maxMessageBytes, 'x')));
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
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, nobody listens
    ASSERT_TRUE(std::filesystem::exists(path));

    auto primary = listen();
    ASSERT_TRUE(primary);
    EXPECT_TRUE(InstanceChannel::send(path, "bonjour"));
    ASSERT_TRUE(waitFor(1));
}

TEST_F(InstanceChannelTest, DefaultPathIsInTheUsersRuntimeFolder) {
    orvanta::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(InstanceChannel::defaultPath(), dir / "orvanta" / "instance.sock");
    orvanta::testing::ScopedEnv none("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(InstanceChannel::defaultPath(),
              std::filesystem::path("/tmp") / ("orvanta-" + std::to_string(::getuid())) / "instance.sock");
}

}  // namespace

}  // namespace instanceChannelTests
