/*
 * Serves repositories kept in memory over real HTTP and records what the client asked. A test
 * fills a hub with put(), sets knobs for the failure it wants and points a HubApi at endpoint();
 * each request then goes through answer(), which logs it, applies a scripted status if there is
 * one, and otherwise passes it on as a listing or a file. The request handler holds the mutex from
 * start to end, and put() and the log readers take it too. The free helpers supply repeatable
 * content, digests and a connected network.
 */
#pragma once

// A fake model hub on 127.0.0.1 for the hub client's tests: repository
// listings, HEAD metadata headers, file bodies with etags and ranges,
// redirects, and the failures a real hub or network shows.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "pellomar/Hub/Downloader.hpp"
#include "pellomar/Hub/HubApi.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Network/FakeNetworkPathMonitor.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace pellomar::testing {

inline std::string sha256Hex(const std::string& bytes) {
    auto digest = orvanta::platform::crypto::sha256(bytes);
    return orvanta::platform::crypto::hexEncode(orvanta::platform::crypto::ByteView(digest.data(), digest.size()));
}

// The same size and seed give the same bytes on each run; another seed gives other content of the
// same length, and so another default etag.
inline std::string randomBytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Reads a downloader's states until a terminal one; returns them all.
inline std::vector<hub::Downloader::DownloadState> follow(hub::BroadcastStream<hub::Downloader::DownloadState>& states) {
    std::vector<hub::Downloader::DownloadState> seen;
    while (auto s = states.next()) {
        seen.push_back(*s);
        if (std::holds_alternative<hub::Downloader::Completed>(*s) || std::holds_alternative<hub::Downloader::Failed>(*s))
            break;
    }
    return seen;
}

inline const std::string kCommitA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kCommitB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// The shared network monitor of a test process runs on a fake network that
// starts connected, so no test depends on the machine's routes.
inline std::shared_ptr<orvanta::platform::network::FakeNetwork> fakeNetwork() {
    // Made once per process and then shared, so a change of path in one test is visible to the
    // next until it is set back. The factory holds its own reference, which keeps the network
    // alive.
    static auto network = [] {
        auto made = std::make_shared<orvanta::platform::network::FakeNetwork>();
        hub::NetworkMonitor::setPathMonitorFactory([made] { return made->makeMonitor(); });
        return made;
    }();
    return network;
}

// With content alone, a file is served at kCommitA with an ETag derived from that content, so
// changing the content also changes the etag.
struct FakeFile {
    std::string content;
    std::string commit = kCommitA;
    // The etag header value as sent; by default the quoted SHA-256 of the content.
    std::optional<std::string> etag;
    bool sendCommit = true;
    bool linkedHeaders = false;  // X-Linked-Etag / X-Linked-Size instead of ETag / Content-Length
    std::optional<std::string> sizeHeader;  // X-Linked-Size text, overriding the real size
};

class FakeHub {
public:
    struct Seen {
        std::string method;
        std::string target;
        std::string authorization;
        std::string range;
    };

    FakeHub() {
        fakeNetwork();
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        // httplib also gives HEAD requests to this handler, so file() tells the two apart by
        // req.method.
        server.server().Get(".*", handler);
        server.start();
    }

    std::string endpoint() const { return server.origin(); }

    // Adds a file to a repository ("models/owner/name", "datasets/owner/name"…).
    void put(const std::string& repo, const std::string& name, FakeFile file) {
        std::lock_guard lock(mutex);
        auto& files = repos[repo];
        // A known name is replaced in place, so names stay unique and the listing keeps the order
        // in which files were first added.
        for (auto& [n, f] : files)
            if (n == name) {
                f = std::move(file);
                return;
            }
        files.emplace_back(name, std::move(file));
    }
    void put(const std::string& repo, const std::string& name, const std::string& content) {
        put(repo, name, FakeFile{content});
    }
    // Extra names in the listing (unsafe or duplicate ones).
    void listExtra(const std::string& repo, const std::string& name) {
        std::lock_guard lock(mutex);
        // Appears in the listing only: asking for the file itself gives 404 unless it was also
        // put(). The repository must exist through put() for its generated listing to be served.
        extraNames[repo].push_back(name);
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex);
        return requests;
    }
    // seen() takes the mutex, which is not recursive, so this must not be called with it held.
    std::size_t count(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& s : seen()) n += s.method == method;
        return n;
    }
    void clearSeen() {
        std::lock_guard lock(mutex);
        requests.clear();
    }

    // Knobs, read under the mutex.
    std::optional<std::size_t> dropNextGetAfter;     // the next file GET closes after this many bytes
    // Falls by one with each cut GET, and at 0 the knob above is reset. It stays at 0, so a later
    // round has to set both.
    int dropCount = 1;                               // how many GETs in a row drop
    bool ignoreRange = false;                        // file GETs answer 200 with the whole file
    std::map<std::string, int> statusForPath;        // decoded path → status (any method)
    std::map<std::string, std::string> headersForStatus;  // extra headers with such a status
    std::optional<std::string> redirectGetsTo;       // file GETs answer 302 to this origin + same path
    std::optional<std::string> headRedirectTo;       // file HEADs answer 302 to this Location
    // The address must still have the shape of a listing, but the repository need not exist.
    std::string listingBody;                         // when set, the listing answers it as it is
    mutable std::mutex mutex;

    orvanta::testing::LocalHttpServer server;

private:
    static std::string decode(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Turns %20 into a space, also at the very end of the text. A % with fewer than two
            // characters after it is copied as it is, and a plus sign is left alone.
            if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    // /o/n/resolve/main/a.json?x=1 gives o, n, resolve, main and a.json: the query is cut and the
    // search starts after the leading slash. Parts stay encoded, so a %2F inside a name does not
    // split it.
    static std::vector<std::string> segments(std::string_view target) {
        target = target.substr(0, target.find('?'));
        std::vector<std::string> out;
        std::size_t start = 1;
        while (start <= target.size()) {
            auto slash = target.find('/', start);
            out.emplace_back(
                target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        return out;
    }
    static std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to, bool decoded) {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) out += '/';
            out += decoded ? decode(parts[i]) : parts[i];
        }
        return out;
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        // Held while listing() and file() run, so neither may call a member that locks, such as
        // seen() or count().
        std::lock_guard lock(mutex);
        requests.push_back(
            {req.method, req.target, req.get_header_value("Authorization"), req.get_header_value("Range")});
        const std::string path = decode(req.target.substr(0, req.target.find('?')));
        if (auto status = statusForPath.find(path); status != statusForPath.end()) {
            res.status = status->second;
            for (const auto& [k, v] : headersForStatus) res.set_header(k, v);
            return;
        }
        auto parts = segments(req.target);
        if (!parts.empty() && parts[0] == "api") return listing(parts, res);
        // A file address needs a revision and at least one name part after resolve:
        // /o/n/resolve/main alone ends in 404. The revision itself is not compared with anything.
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (parts[k] == "resolve" && k + 2 < parts.size()) return file(req, parts, k, res);
        res.status = 404;
    }

    void listing(const std::vector<std::string>& parts, httplib::Response& res) {
        std::size_t r = 0;
        for (std::size_t k = 0; k < parts.size(); ++k)
            if (parts[k] == "revision") r = k;
        // For /api/models/o/n/revision/main, r is 4 and the repository name is parts 2 and 3,
        // giving models/o/n. Below 3 there is no room for a kind and a name, and r stays 0 when
        // revision is missing.
        if (r < 3) {
            res.status = 404;
            return;
        }
        if (!listingBody.empty()) {
            res.set_content(listingBody, "application/json");
            return;
        }
        const std::string repo = parts[1] + "/" + join(parts, 2, r, true);
        auto found = repos.find(repo);
        if (found == repos.end()) {
            res.status = 404;
            return;
        }
        std::string body = R"({"id":")" + repo + R"(","siblings":[)";
        bool first = true;
        auto add = [&](const std::string& name) {
            body += (first ? "" : ",") + std::string(R"({"rfilename":")") + name + "\"}";
            first = false;
        };
        for (const auto& [name, f] : found->second) add(name);
        for (const auto& name : extraNames[repo]) add(name);
        body += "]}";
        res.set_content(body, "application/json");
    }

    void file(const httplib::Request& req, const std::vector<std::string>& parts, std::size_t k,
              httplib::Response& res) {
        std::string repo;
        // Models have no prefix in their file addresses: /o/n/resolve/main/sub/a.json is looked up
        // as models/o/n with the name sub/a.json, while datasets and spaces keep their first part.
        if (parts[0] == "datasets" || parts[0] == "spaces") {
            repo = parts[0] + "/" + join(parts, 1, k, true);
        } else {
            repo = "models/" + join(parts, 0, k, true);
        }
        const std::string name = join(parts, k + 2, parts.size(), true);
        auto found = repos.find(repo);
        const FakeFile* f = nullptr;
        if (found != repos.end())
            for (const auto& [n, candidate] : found->second)
                if (n == name) f = &candidate;
        if (!f) {
            res.status = 404;
            return;
        }
        const bool head = req.method == "HEAD";
        // No return here, unlike for a redirected GET, so that the metadata headers below go out
        // with the 302.
        if (head && headRedirectTo) {
            res.status = 302;
            res.set_header("Location", *headRedirectTo);
        }
        if (!head && redirectGetsTo) {
            res.status = 302;
            res.set_header("Location", *redirectGetsTo + req.target);
            return;
        }
        const std::string etag = f->etag.value_or("\"" + sha256Hex(f->content) + "\"");
        if (f->sendCommit) res.set_header("X-Repo-Commit", f->commit);
        res.set_header(f->linkedHeaders ? "X-Linked-Etag" : "ETag", etag);
        if (f->linkedHeaders || f->sizeHeader)
            res.set_header("X-Linked-Size", f->sizeHeader.value_or(std::to_string(f->content.size())));
        if (head) {
            // httplib takes Content-Length from this body but does not send the bytes for a HEAD.
            // A redirect gets no body, so its Content-Length does not give the file's size.
            if (!headRedirectTo) res.set_content(f->content, "application/octet-stream");
            return;
        }
        // The providers below run after this method has returned and released the mutex, so they
        // share a copy that a later put() cannot change.
        auto content = std::make_shared<std::string>(f->content);
        if (!req.ranges.empty() && req.ranges[0].first >= static_cast<ssize_t>(content->size()) && !ignoreRange) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(content->size()));
            return;
        }
        if (dropNextGetAfter && dropCount > 0) {
            const std::size_t drop = *dropNextGetAfter;
            if (--dropCount == 0) dropNextGetAfter.reset();
            // httplib serves the asked range of a sized body; offsets are in the whole file.
            const std::size_t limit = (req.ranges.empty() ? 0 : static_cast<std::size_t>(req.ranges[0].first)) + drop;
            // A request from byte 100 with a drop of 50 stops at offset 150 of the file.
            res.set_content_provider(content->size(), "application/octet-stream",
                                     [content, limit](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (offset >= limit) return false;  // closes the connection mid-body
                                         const std::size_t piece = std::min(limit - offset, length);
                                         sink.write(content->data() + offset, piece);
                                         // False after a shortened piece closes the connection at
                                         // once; after a full piece httplib goes on to ask for the
                                         // next.
                                         return piece == length;
                                     });
            return;
        }
        if (ignoreRange) {
            res.status = 200;
            // Chunked, so no Content-Length goes out; the first call writes the whole content and
            // done() ends the body.
            res.set_chunked_content_provider("application/octet-stream",
                                             [content](size_t offset, httplib::DataSink& sink) {
                                                 if (offset < content->size())
                                                     sink.write(content->data() + offset, content->size() - offset);
                                                 sink.done();
                                                 return true;
                                             });
            return;
        }
        // httplib answers a Range itself (206 with the slice).
        res.set_content(*content, "application/octet-stream");
    }

    std::map<std::string, std::vector<std::pair<std::string, FakeFile>>> repos;
    std::map<std::string, std::vector<std::string>> extraNames;
    std::vector<Seen> requests;
};

}  // namespace pellomar::testing
