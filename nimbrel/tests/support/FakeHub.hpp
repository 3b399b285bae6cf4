#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/LocalHttpServer.hpp"

namespace nimbrel::testsupport {

// A model hub on 127.0.0.1 for tests and benchmarks: tree listings (with
// large-file digests or git blob ids, paging links that keep the request's
// parameters, the whole sub-tree for "recursive=true") and file resolution
// (ETags, ranges, If-Range), plus faults queued per path: any status with
// headers and body (429 with Retry-After, HTML pages…), connections dropped
// after some bytes, bodies that stall. File contents may be generated, so a
// gigabyte file costs no memory.
class FakeHub {
public:
    struct File {
        std::uint64_t size = 0;
        // Writes `length` bytes of the content starting at `offset` into `out`.
        std::function<void(std::uint64_t offset, char* out, std::size_t length)> bytes;
        enum class Id { lfs, gitBlob, none } id = Id::lfs;
        std::optional<std::string> listedOid;   // listed instead of the true identifier
        std::optional<std::int64_t> listedSize;  // listed instead of the true size
        bool listSize = true;
        std::string etag = "\"v1\"";
        std::optional<std::string> lastModified;
        std::string contentType = "application/octet-stream";
        bool honoursRange = true;
    };
    static File text(std::string content);
    // Deterministic pseudo-random bytes.
    static File generated(std::uint64_t size, std::uint64_t seed = 1);
    // The content of a file, read back whole (for small files).
    static std::string contentOf(const File& file);

    struct Fault {
        int status = 0;  // 0: serve the file, but with the faults below
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::string contentType = "text/plain";
        std::optional<std::uint64_t> dropAfter;   // bytes of the body, then the connection closes
        std::optional<std::uint64_t> stallAfter;  // bytes of the body, then nothing more
    };

    struct Seen {
        std::string path;   // decoded
        std::string query;  // as sent
        std::string range;
        std::string ifRange;
        std::optional<std::string> authorization;
    };

    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    std::string baseURL() const { return server_.origin(); }
    orvanta::testing::LocalHttpServer& server() { return server_; }

    void add(const std::string& repo, const std::string& revision, const std::string& path, File file);
    void remove(const std::string& repo, const std::string& revision, const std::string& path);
    // Extra raw entries listed in a folder (unsafe names, odd types…).
    void addRawEntry(const std::string& repo, const std::string& revision, const std::string& folder, std::string json);
    // Listing pages of this many entries, linked by "Link: <…>; rel="next""; 0: one page.
    void setPageSize(std::size_t entries);
    // The last page links back to the first one.
    void setRepeatingCursor(bool repeat);
    // Faults served, in order, for the next requests of a file path, or of a
    // listed folder ("tree:" + folder, "tree:" for the root).
    void queueFault(const std::string& key, Fault fault);

    std::vector<Seen> requests() const;
    std::size_t countRequests(const std::function<bool(const Seen&)>& predicate) const;
    void clearRequests();

    static std::string sha256Hex(const File& file);
    static std::string gitBlobHex(const File& file);

private:
    struct Repo;
    void serveTree(const httplib::Request& req, httplib::Response& res);
    void serveFile(const httplib::Request& req, httplib::Response& res);
    std::optional<Fault> takeFault(const std::string& key);
    void note(const httplib::Request& req);

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, File>> files_;  // "repo@revision" → path → file
    std::map<std::string, std::vector<std::string>> rawEntries_;  // "repo@revision:folder" → JSON objects
    std::map<std::string, std::deque<Fault>> faults_;
    std::map<std::string, std::pair<std::string, std::string>> digests_;  // "repo@revision/path" → sha256, git blob
    std::vector<Seen> seen_;
    std::size_t pageSize_ = 0;
    bool repeatingCursor_ = false;
    orvanta::testing::LocalHttpServer server_;
};

}  // namespace nimbrel::testsupport
