/*
 * Runs PulseAudio, Xvfb and other helper programs as children for as long as their owning objects
 * live. Everything is started by one fork-and-exec helper, which gives each child its own process
 * group, and long-lived children are ended by one stop helper that signals that group. The two
 * servers are ready when their constructors return: each waits for its socket to appear, and the
 * sound server must also answer a pactl call. Both point environment variables of this process at
 * themselves, so two of a kind alive at once would compete for them.
 */
#include "platform/tests/support/PrivateSoundServer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>


namespace orvanta::testing {

namespace {

// Returns as soon as the fork is done, so a program that cannot be executed is not reported here:
// it shows up as a child that exits with 127. The variables in `env` are set in the child only, on
// top of the inherited ones.
pid_t spawnProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                   bool quiet) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        setpgid(0, 0);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (quiet) {
            FILE* null = std::fopen("/dev/null", "w");
            if (null) {
                dup2(fileno(null), 1);
                dup2(fileno(null), 2);
            }
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// Asks the group to end, polls for up to about 2 seconds (100 x 20 ms), then kills it. The child
// is reaped either way, so no zombie stays behind. A pid of 0 or less is ignored, as kill would
// take it for another target.
void stopProgram(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

PrivateSoundServer::PrivateSoundServer() {
    const auto root = dir_.path();
    std::filesystem::create_directories(root / "run");
    std::filesystem::create_directories(root / "state");
    const std::string socket = (root / "native").string();
    {
        // The inner scope closes the file, so its text is on disk before the server reads it.
        std::ofstream script(root / "server.pa");
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
               << "load-module module-null-sink sink_name=test_sink rate=48000 channels=2\n"
               << "load-module module-null-source source_name=test_mic rate=44100 channels=1\n"
               << "set-default-sink test_sink\n"
               << "set-default-source test_mic\n";
    }
    const std::string home = root.string();
    // `-n` skips the default startup script, so only the modules above are loaded.
    // `--daemonize=no` keeps the server in the process whose pid is stored, and the idle time of
    // -1 keeps it up without clients.
    pid_ = spawnProgram({"pulseaudio", "-n", "-F", (root / "server.pa").string(), "--daemonize=no", "--system=false",
                         "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                         "--log-level=error"},
                        {{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"PULSE_RUNTIME_PATH", (root / "run").string()},
                         {"PULSE_STATE_PATH", (root / "state").string()}, {"DISPLAY", ""}},
                        true);
    address_ = "unix:" + socket;
    serverEnv_ = std::make_unique<ScopedEnv>("PULSE_SERVER", address_);
    // Generous: the server starts slowly on a loaded machine.
    for (int i = 0; i < 2400; ++i) {
        // The socket can exist before the server answers, so a failed pactl only means another
        // try. The pauses add up to 60 seconds.
        if (std::filesystem::exists(socket)) {
            try {
                pactl({"info"});
                return;
            } catch (const std::exception&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stopProgram(pid_);
    throw std::runtime_error("PrivateSoundServer: pulseaudio did not start");
}

PrivateSoundServer::~PrivateSoundServer() {
    // The variable goes back first, so nothing new is sent to a server that is stopping. `dir_` is
    // a member and outlives this body, so the server's files stay until it has ended.
    serverEnv_.reset();
    stopProgram(pid_);
}

void PrivateSoundServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"pactl", "--server=" + address_};
    all.insert(all.end(), args.begin(), args.end());
    pid_t pid = spawnProgram(all, {}, true);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("pactl failed");
}

ChildProgram::ChildProgram(const std::vector<std::string>& args) : pid_(spawnProgram(args, {}, true)) {}

ChildProgram::~ChildProgram() { stopProgram(pid_); }

// Gives -1 when a signal ended the program. Clearing `pid_` keeps the destructor from signalling a
// pid that has been reaped and may belong to another process by then.
int ChildProgram::wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrivateDisplay::PrivateDisplay(int width, int height) {
    // A display number unlikely to be taken; skip those with a lock file or a
    // socket (servers started with -nolock leave no lock file).
    int number = 90 + static_cast<int>(getpid() % 400);
    while (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    name_.assign(1, ':');
    name_ += std::to_string(number);
    pid_ = spawnProgram({"Xvfb", name_, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                         "-nolisten", "tcp", "-ac", "-noreset"},
                        {}, true);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    // Waits up to 60 seconds; the check after the loop tells a ready server from a timeout.
    for (int i = 0; i < 2400 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!std::filesystem::exists(socket)) {
        stopProgram(pid_);
        throw std::runtime_error("PrivateDisplay: Xvfb did not start");
    }
    // Set only once the server is up, so a failed start leaves the environment as it was.
    display_ = std::make_unique<ScopedEnv>("DISPLAY", name_);
    wayland_ = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
    session_ = std::make_unique<ScopedEnv>("XDG_SESSION_TYPE", std::nullopt);
}

PrivateDisplay::~PrivateDisplay() {
    display_.reset();
    wayland_.reset();
    session_.reset();
    stopProgram(pid_);
}

}  // namespace orvanta::testing
