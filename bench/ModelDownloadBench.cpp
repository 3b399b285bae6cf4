// A 1 GiB model file from a model hub on 127.0.0.1 (in this process) through
// the speech package's download stack, with the connection dropped twice on
// the way: throughput and peak resident memory, which must not grow with the
// number of drops.
//   build/bench/bench/model_download_bench            (runs 0 and 2 drops, each in a fresh process)
//   build/bench/bench/model_download_bench --drops N [--mib M]
// Two figures per run: the whole ModelHub::download (listing, the digest the
// hub publishes, transfer, resumes after the drops with the package's
// back-off of 1 s then 2 s, SHA-256 check, move into place) and the transfer
// alone (FileDownloader without back-off).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/FileDownloader.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nimbrel::testsupport::FakeHub;

long kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

int runChild(const char* self, int drops, int mib) {
    std::vector<std::string> args{self, "--drops", std::to_string(drops), "--mib", std::to_string(mib)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return 1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int drops = -1;
    int mib = 1024;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--drops") drops = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--mib") mib = std::atoi(argv[i + 1]);
    }
    if (drops < 0) {
        int failed = 0;
        for (int d : {0, 2}) failed |= runChild("/proc/self/exe", d, mib);
        return failed;
    }

    nimbrel::AppLogger::setMinimumLevel(nimbrel::AppLogger::Level::error);
    const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
    FakeHub hub;
    ::setenv("REGISTRY_URL", hub.baseURL().c_str(), 1);
    const std::string repo = "Halvena/silero-vad-coreml";
    const std::string path = "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx";
    hub.add(repo, "main", path, FakeHub::generated(size, 42));
    const fs::path root = fs::temp_directory_path() / ("model-download-bench-" + std::to_string(::getpid()));

    auto dropFaults = [&] {
        for (int d = 1; d <= drops; ++d)
            hub.queueFault(path, FakeHub::Fault{.dropAfter = size * static_cast<std::uint64_t>(d) / (drops + 2)});
    };
    const long rssStart = kib("VmRSS:");

    // The whole download, listing included (the hub hashes its file for the
    // listing first); the package makes 4 attempts, so at most 3 drops.
    double whole = 0;
    double waits = 0;
    const bool endToEnd = drops <= 3;
    if (endToEnd) {
        (void)nimbrel::HFTreeLister::listTree(repo, "main", "", [](const std::string&, bool) { return true; },
                                              nimbrel::HFTreeLister::fetch(nimbrel::HubHTTPClient::session()));
        dropFaults();
        const auto started = Clock::now();
        nimbrel::ModelHub::download(nimbrel::Repo::vad, root);
        whole = std::chrono::duration<double>(Clock::now() - started).count();
        for (int d = 0; d < drops; ++d) waits += 1 << d;
        fs::remove_all(root);
    }

    // The transfer alone.
    dropFaults();
    fs::create_directories(root);
    orvanta::platform::http::Request request;
    request.url = hub.baseURL() + "/" + repo + "/resolve/main/" + path;
    const auto started = Clock::now();
    nimbrel::FileDownloader::download(request, path, static_cast<std::int64_t>(size), root / "file.partial", {}, drops + 1,
                                      0.0, nimbrel::DownloadConfig::defaultConfig());
    const double transfer = std::chrono::duration<double>(Clock::now() - started).count();
    fs::remove_all(root);

    const double gib = static_cast<double>(size) / (1 << 30);
    std::printf("drops=%d size=%d MiB\n", drops, mib);
    if (endToEnd)
        std::printf("  ModelHub::download : %6.2f s  %7.1f MiB/s  (%.0f s of that is back-off between attempts: %7.1f MiB/s without)\n",
                    whole, mib / whole, waits, mib / std::max(whole - waits, 1e-9));
    std::printf("  transfer alone     : %6.2f s  %7.1f MiB/s\n", transfer, mib / transfer);
    std::printf("  resident memory    : start %ld KiB, peak %ld KiB (%.1f GiB moved)\n", rssStart, kib("VmHWM:"),
                (endToEnd ? 2 : 1) * gib);
    return 0;
}
