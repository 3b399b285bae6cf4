#pragma once

// Small helpers shared by the benchmark drivers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orvanta::bench {

// Runs the registered benchmarks with their runs interleaved at random, so
// that other work on the machine weighs on every side of a comparison alike.
inline int runInterleaved(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Runs a program (absolute path first) and waits; throws when it cannot
// start or fails.
inline void runProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// A program kept running beside the benchmark (found on PATH), answering each
// line it is sent with one line: a peer that pays its start-up once, not on
// every measure. Its input closes, and it is waited for, when this goes.
class LinePeer {
public:
    explicit LinePeer(std::vector<std::string> args) {
        std::signal(SIGPIPE, SIG_IGN);  // a peer that died shows as a failed write
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            throw std::runtime_error("no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = ::fdopen(out[0], "r");
        if (failed != 0 || fromPeer_ == nullptr) {
            if (fromPeer_ == nullptr) ::close(out[0]);
            finish();
            throw std::runtime_error("cannot start " + args[0]);
        }
    }
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;
    ~LinePeer() { finish(); }

    // The next line the peer prints, without its end; throws once it has ended.
    std::string readLine() {
        std::string line;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, fromPeer_) != nullptr) {
            line += buffer;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                return line;
            }
        }
        throw std::runtime_error("the peer ended");
    }

    std::string ask(const std::string& line) {
        const std::string sent = line + "\n";
        if (::write(toPeer_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) throw std::runtime_error("the peer ended");
        return readLine();
    }

private:
    void finish() {
        if (toPeer_ >= 0) ::close(toPeer_);
        toPeer_ = -1;
        if (fromPeer_ != nullptr) std::fclose(fromPeer_);
        fromPeer_ = nullptr;
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0) {
            }
        }
        pid_ = 0;
    }

    pid_t pid_ = 0;
    int toPeer_ = -1;
    FILE* fromPeer_ = nullptr;
};

}  // namespace orvanta::bench
