// Reads arbitrary bytes as the hub's answers to one model file download:
// a flags byte, the bytes of a partial file left by an earlier attempt, then
// up to two answers (status line, header lines, a blank line, the body),
// all separated by NUL bytes. The downloader runs two attempts without
// waiting between them. It fails only with its own errors or the HTTP
// client's, and a file it hands back is what the last answer makes of the
// partial file: appended to it for a 206, in its place otherwise, never a
// splice of two versions. The small-file fetch reads the same answers.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/FileDownloader.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/FakeHttpClient.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

namespace http = orvanta::platform::http;
using nimbrel::DownloadError;
using nimbrel::FileDownloader;

std::vector<std::string_view> split(std::string_view input, std::size_t most) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto end = out.size() + 1 == most ? std::string_view::npos : input.find('\0', start);
        out.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

http::Response answerFrom(std::string_view text) {
    http::Response response;
    const auto line = [&]() {
        const auto end = text.find('\n');
        std::string_view first = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (first.ends_with('\r')) first.remove_suffix(1);
        return first;
    };
    const auto status = line();
    std::from_chars(status.data(), status.data() + status.size(), response.status);
    for (auto header = line(); !header.empty(); header = line()) {
        const auto colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = header.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        response.headers.add(std::string(header.substr(0, colon)), std::string(value));
    }
    response.body = std::string(text);
    return response;
}

std::string sha256Hex(std::string_view bytes) {
    const auto digest = orvanta::platform::crypto::sha256(bytes);
    return orvanta::platform::crypto::hexEncode(digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const bool quiet = [] {
        nimbrel::AppLogger::setMirrorsToConsole(false);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t sizeByte = data[1];
    const auto parts = split(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), 4);
    const std::string_view partialBytes = parts[0];
    std::vector<http::Response> answers;
    for (std::size_t i = 1; i < parts.size(); ++i) answers.push_back(answerFrom(parts[i]));
    if (answers.empty()) return 0;

    scratch.clear();
    const auto partial = scratch / "weight.bin.partial";
    if (flags & 1) {
        std::ofstream(partial, std::ios::binary).write(partialBytes.data(), static_cast<std::streamsize>(partialBytes.size()));
        if (flags & 2) std::ofstream(FileDownloader::validatorFile(partial)) << "\"etag-1\"";
    }

    // What each request found in the partial file, and which answer it got.
    struct Served {
        std::string before;
        std::size_t answer;
    };
    std::vector<Served> served;
    http::FakeHttpClient client;
    client.setChunkSize(flags & 4 ? 3 : 0);
    client.fallback([&](const http::Request&) {
        const std::size_t next = std::min(served.size(), answers.size() - 1);
        served.push_back({orvanta::platform::files::readFileIfExists(partial).value_or(""), next});
        return answers[next];
    });

    // The listed size and content identifier: none, the first answer's, or another.
    const std::string firstContent =
        (answers[0].status == 206 && (flags & 1) ? std::string(partialBytes) : std::string()) + answers[0].body;
    const std::int64_t expectedSize = flags & 8 ? static_cast<std::int64_t>(firstContent.size())
                                                : (sizeByte < 2 ? sizeByte - 1 : sizeByte);
    std::optional<nimbrel::RemoteFile::ContentID> content;
    if (flags & 16) {
        using Kind = nimbrel::RemoteFile::ContentID::Kind;
        content = nimbrel::RemoteFile::ContentID{Kind::lfsSHA256, flags & 32 ? sha256Hex(firstContent) : std::string(64, 'a')};
    }

    http::Request request;
    request.url = "https://hub.example/Halvena/models/resolve/main/Encoder.mlmodelc/weights/weight.bin";
    nimbrel::DownloadConfig config;
    config.minStallBytes = 0;
    const auto noWait = [](std::chrono::nanoseconds, const std::stop_token&) {};
    try {
        const auto file = FileDownloader::download(request, "Encoder.mlmodelc/weights/weight.bin", expectedSize, partial, {},
                                                   2, 0.0, config, &client, {}, content, noWait);
        if (file != partial) std::abort();
        const std::string got = orvanta::platform::files::readFile(file);
        if (got.empty() || (expectedSize >= 1 && static_cast<std::int64_t>(got.size()) != expectedSize)) std::abort();
        if (orvanta::platform::files::readFileIfExists(FileDownloader::validatorFile(partial))) std::abort();
        if (served.empty()) {
            if (got != partialBytes) std::abort();
        } else {
            const auto& last = served.back();
            const auto& answer = answers[last.answer];
            if (got != (answer.status == 206 ? last.before : std::string()) + answer.body) std::abort();
        }
    } catch (const DownloadError&) {
    } catch (const http::HttpError&) {
    }

    served.clear();
    try {
        const std::string body = FileDownloader::fetchData("https://hub.example/Halvena/models/resolve/main/config.json",
                                                           "config.json", 2, 0.0, &client, {}, noWait);
        if (body.empty() || body != answers[served.back().answer].body) std::abort();
    } catch (const DownloadError&) {
    } catch (const http::HttpError&) {
    }
    return 0;
}
