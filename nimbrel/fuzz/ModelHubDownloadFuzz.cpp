// Reads arbitrary bytes as the hub's listing pages of one model download:
// a byte that picks the repository, a flags byte, then one page per listing
// request, separated by NUL bytes; a page's first line is its "Link" header,
// the rest its body. Files are served with as many bytes as their listed
// size. The whole download runs (listing, include rules, completion from the
// repository root, adoption of an old untagged folder, fetches) into a
// private folder: it fails only with the download stack's own errors (and
// the JSON reader's for a listing that is not JSON), and nothing is ever
// written outside the models folder. A retry would wait seconds, so the
// first one ends the run as a cancellation.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/FakeHttpClient.hpp"
#include "platform/Http/Url.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;

constexpr std::string_view kBase = "https://hub.example";
constexpr std::size_t kMostRequests = 64;
constexpr std::int64_t kMostServedBytes = 65536;

// Turns the first retry into a stop.
class StopOnRetry final : public nimbrel::AppLogger::SystemLog {
public:
    std::stop_source* stop = nullptr;
    bool isEnabled(nimbrel::AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, nimbrel::AppLogger::LogType, const std::string& message) override {
        if (stop && message.find("Retrying in") != std::string::npos) stop->request_stop();
    }
};

std::vector<std::string_view> pages(std::string_view input) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto end = input.find('\0', start);
        out.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// The listed sizes by the path as it appears in a file request.
std::map<std::string, std::int64_t> listedSizes(const std::vector<std::string_view>& all) {
    std::map<std::string, std::int64_t> sizes;
    for (const auto page : all) {
        const auto newline = page.find('\n');
        if (newline == std::string_view::npos) continue;
        const auto json = nlohmann::json::parse(page.substr(newline + 1), nullptr, false);
        if (!json.is_array()) continue;
        for (const auto& entry : json) {
            if (!entry.is_object()) continue;
            const auto path = entry.find("path");
            const auto size = entry.find("size");
            if (path == entry.end() || !path->is_string() || size == entry.end() || !size->is_number_integer()) continue;
            const auto bytes = size->get<std::int64_t>();
            if (bytes >= 1 && bytes <= kMostServedBytes) sizes[http::percentEncodedPath(path->get<std::string>())] = bytes;
        }
    }
    return sizes;
}

void fill(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Nothing but the folders on the way down to the models root, and whatever is inside it.
bool onlyUnder(const fs::path& scratch, const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        const auto relative = entry.path().lexically_relative(root);
        const bool inside = !relative.empty() && *relative.begin() != "..";
        const bool onTheWay = entry.is_directory() && !root.lexically_relative(entry.path()).empty() &&
                              *root.lexically_relative(entry.path()).begin() != "..";
        if (!inside && !onTheWay) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const auto log = [] {
        nimbrel::AppLogger::setMirrorsToConsole(false);
        nimbrel::ModelRegistry::setBaseURL(std::string(kBase));
        auto made = std::make_shared<StopOnRetry>();
        nimbrel::AppLogger::setSystemLog(made);
        return made;
    }();
    if (size < 2) return 0;
    const auto& repos = nimbrel::allRepos();
    const std::uint8_t flags = data[1];
    const nimbrel::Repo repo = flags & 1 ? nimbrel::Repo::diarizer : repos[data[0] % repos.size()];
    const auto input = pages(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    const auto sizes = listedSizes(input);

    scratch.clear();
    // Deep enough that a listed path climbing out of the model folder lands in sight.
    const fs::path root = scratch / "a" / "b" / "c" / "models";
    fs::create_directories(root);
    const fs::path folder = nimbrel::ModelHub::modelFolder(repo, root);
    if (flags & 2) {
        // An old folder without a revision marker, as earlier versions left it.
        fill(folder / "Segmentation.mlmodelc" / "model.onnx", "onnx");
        fill(folder / "config.json", "{}");
        fill(folder / "notes.txt", "old");
    }

    std::size_t requests = 0;
    std::size_t nextPage = 0;
    http::FakeHttpClient client;
    client.fallback([&](const http::Request& request) {
        http::Response response;
        if (++requests > kMostRequests) {
            response.status = 503;
            return response;
        }
        const auto url = http::parseHttpUrl(request.url);
        const std::string path = url ? url->path : std::string();
        if (path.starts_with("/api/models/")) {
            const std::string_view page = nextPage < input.size() ? input[nextPage++] : std::string_view("\n[]");
            const auto newline = page.find('\n');
            response.status = 200;
            if (newline != std::string_view::npos && newline > 0)
                response.headers.set("Link", std::string(page.substr(0, newline)));
            response.body = std::string(newline == std::string_view::npos ? page : page.substr(newline + 1));
            return response;
        }
        // ".../resolve/<revision>/<file path>"
        const auto resolve = path.find("/resolve/");
        const auto file = resolve == std::string::npos ? std::string::npos : path.find('/', resolve + 9);
        const auto listed = file == std::string::npos ? sizes.end() : sizes.find(path.substr(file + 1));
        response.status = listed == sizes.end() ? 404 : 200;
        if (listed != sizes.end()) response.body.assign(static_cast<std::size_t>(listed->second), 'w');
        return response;
    });

    std::stop_source stop;
    log->stop = &stop;
    nimbrel::DownloadConfig config;
    config.minStallBytes = 0;
    try {
        nimbrel::ModelHub::download(repo, root, std::nullopt, {}, config, {}, &client, stop.get_token());
    } catch (const nimbrel::DownloadError&) {
    } catch (const http::HttpError&) {
    } catch (const orvanta::platform::CancellationError&) {
    } catch (const nlohmann::json::parse_error&) {
        // A listing that is not JSON fails with the JSON reader's error, as
        // the listing's contract says; a number past the double range is
        // that reader's out_of_range.
    } catch (const nlohmann::json::out_of_range&) {
    }
    log->stop = nullptr;
    if (!onlyUnder(scratch.path(), root)) std::abort();
    return 0;
}
