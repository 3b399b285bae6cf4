// The "orva" link scheme on Linux, end to end: the desktop entry registered
// with xdg-mime, xdg-open running it, `orvanta --open-url` handing the
// address to the running program, and the account manager finishing the
// sign-in from it.
#include "app/Account/AccountManager.hpp"

#include "core/AccountAPI.hpp"
#include "core/tests/FakeCrmServer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Keychain/KeychainBackend.hpp"
#include "platform/Workspace/InstanceChannel.hpp"
#include "platform/Workspace/Workspace.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace urlSchemeTests {

extern char** environ;

using namespace std::chrono_literals;
using orvanta::testing::TempDir;
namespace fs = std::filesystem;
namespace platform = orvanta::platform;

namespace {

// Tests run in the build folder, beside the built program.
fs::path desktopEntry() { return orvanta::testing::sourcePath("app/Resources/orvanta-url-handler.desktop"); }
std::string executable() { return fs::absolute("app/orvanta").string(); }

// Runs a program with `env` added to a small clean environment, its standard
// output into `output` and its errors into `errors` when given; its exit status.
int run(std::vector<std::string> args, const std::map<std::string, std::string>& env,
        const fs::path* output = nullptr, const fs::path* errors = nullptr) {
    std::vector<std::string> entries = {"PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errors) posix_spawn_file_actions_addopen(&actions, 2, errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's instance socket is scoped by its data folder: the programs
// started here get XDG_DATA_HOME=<home>/share, so their data folder is
// <home>/share/Orvanta.
class UrlSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        channel = platform::InstanceChannel::listen(socket, [this](std::string m) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
        });
        ASSERT_TRUE(channel);
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return messages;
    }

    // The program's own environment, plus `more`.
    std::map<std::string, std::string> programEnv(std::map<std::string, std::string> more = {}) const {
        more.emplace("XDG_RUNTIME_DIR", runtime.string());
        more.emplace("XDG_DATA_HOME", (home / "share").string());
        return more;
    }

    TempDir home;
    fs::path runtime = home / "runtime";
    orvanta::testing::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.string()};
    fs::path socket = platform::InstanceChannel::defaultPath(home / "share" / "Orvanta");
    std::unique_ptr<platform::InstanceChannel> channel;
    std::mutex mutex;
    std::vector<std::string> messages;
};

TEST_F(UrlSchemeTest, ProgramHandsTheAddressToTheRunningInstance) {
    const std::string url = "orva://auth?code=" + std::string(43, 'q');
    EXPECT_EQ(run({executable(), "--open-url", url}, programEnv()), 0);
    EXPECT_EQ(received(), std::vector<std::string>{url});
    // Another data folder is another instance: not this one.
    EXPECT_EQ(run({executable(), "--open-url", url}, {{"XDG_RUNTIME_DIR", runtime.string()},
                                                       {"XDG_DATA_HOME", (home / "elsewhere").string()}}),
              1);
    EXPECT_EQ(received(), std::vector<std::string>{url});
    // No running instance: the program says so and fails.
    channel.reset();
    EXPECT_EQ(run({executable(), "--open-url", url}, programEnv()), 1);
}

// Asked for help, the program prints its options and exits: no window, and
// no handing over to the instance already running.
TEST_F(UrlSchemeTest, HelpPrintsTheOptionsAndStartsNothing) {
    const fs::path output = home / "help.txt";
    EXPECT_EQ(run({executable(), "--help"}, programEnv({{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}),
                  &output),
              0);
    // Anything the program sent is in before this marker.
    ASSERT_TRUE(platform::InstanceChannel::send(socket, "repère"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(received(), std::vector<std::string>{"repère"});
    const std::string text = platform::files::readFile(output);
    for (const char* option : {"--version", "--open-url", "--selftest", "Modes de test"})
        EXPECT_NE(text.find(option), std::string::npos) << option << " in\n" << text;
}

// A mistyped option is an error with the help, exit status 2: the program
// neither starts nor asks the running one to come forward.
TEST_F(UrlSchemeTest, AnUnknownOptionPrintsTheErrorAndTheHelp) {
    const fs::path output = home / "out.txt";
    const fs::path errors = home / "errors.txt";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--verison"}, {"--open-url"}, {"-x"}, {"fichier.txt"}}) {
        std::vector<std::string> argv{executable()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(run(argv, programEnv({{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}), &output,
                      &errors),
                  2)
            << args.front();
        const std::string text = platform::files::readFile(errors);
        EXPECT_NE(text.find("orvanta : "), std::string::npos) << text;
        EXPECT_NE(text.find(args.front() == "--open-url" ? "attend une adresse" : args.front()), std::string::npos)
            << text;
        EXPECT_NE(text.find("Utilisation : orvanta"), std::string::npos) << text;
    }
    ASSERT_TRUE(platform::InstanceChannel::send(socket, "repère"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(received(), std::vector<std::string>{"repère"});
}

TEST_F(UrlSchemeTest, DesktopEntryRoutesOrvaLinksToTheProgramAndSignsIn) {
    // The entry as installed, its Exec pointing at the built program.
    std::string entry = platform::files::readFile(desktopEntry());
    ASSERT_NE(entry.find("MimeType=x-scheme-handler/orva;"), std::string::npos);
    entry = std::regex_replace(entry, std::regex("Exec=orvanta "), std::string("Exec=") + executable() + " ");
    orvanta::testing::writeFile(home / "share" / "applications" / "orvanta-url-handler.desktop", entry);
    const std::map<std::string, std::string> desktop = {
        {"HOME", home.path().string()},
        {"XDG_DATA_HOME", (home / "share").string()},
        {"XDG_DATA_DIRS", (home / "share").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"DISPLAY", ":0"},  // xdg-open only asks handlers when a display is named
    };
    ASSERT_EQ(run({"xdg-mime", "default", "orvanta-url-handler.desktop", "x-scheme-handler/orva"}, desktop), 0);

    // A sign-in waiting for its callback.
    orvanta::testing::FakeCrmServer site;
    site.script("POST /api/v1/auth/exchange", {{200, R"({"device_token":"tok","email":"a@b.c"})"}});
    platform::FakeWorkspace workspace;
    platform::ManualMainQueue main;
    platform::InMemoryKeychain keychain;
    orvanta::AccountManager::Environment env;
    env.workspace = &workspace;
    env.mainQueue = &main;
    env.keychain = &keychain;
    env.keychainService = "orvanta-tests";
    env.site = site.url("/");
    orvanta::AccountManager manager(platform::http::HttpClient::shared(), env);
    manager.startSignIn();

    const std::string url = "orva://auth?code=" + std::string(40, 'A') + "b-_";
    ASSERT_EQ(run({"xdg-open", url}, desktop), 0);
    ASSERT_TRUE(main.runUntil([&] { return !received().empty(); }, 10s));
    ASSERT_EQ(received(), std::vector<std::string>{url});

    // What the program does with each address it is handed.
    const std::string handed = received().front();
    ASSERT_TRUE(orvanta::AccountAPI::code(handed));
    manager.handle(handed);
    ASSERT_TRUE(main.runUntil([&] { return !manager.busy(); }, 10s));
    EXPECT_TRUE(manager.isSignedIn());
    EXPECT_EQ(manager.message(), "✓ Connecté");
}

}  // namespace

}  // namespace urlSchemeTests
