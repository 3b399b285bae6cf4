/*
 * Answers HTTP requests as an in-memory model hub: paged JSON folder listings under /api/models/
 * and file bodies, whole or from an offset, under /resolve/. A file is a size and a function that
 * writes any slice of its content, so large ones need not be held in memory. A request is noted
 * first, then a fault queued for its key is taken, and only then are the stored files looked up.
 * File bodies are streamed after mutex_ is released.
 */
#include "nimbrel/tests/support/FakeHub.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace nimbrel::testsupport {

namespace {

std::string hex(const unsigned char* digest, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0xF];
    }
    return out;
}

// Reads through file.bytes in blocks of up to 1 MiB, so a generated file is hashed without being
// built whole. An empty file hashes the prefix alone.
std::string digestOf(const FakeHub::File& file, const EVP_MD* md, const std::string& prefix) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t at = 0; at < file.size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - at));
        file.bytes(at, buffer.data(), n);
        EVP_DigestUpdate(ctx, buffer.data(), n);
        at += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return hex(digest, length);
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// The closure owns the string. Slices are not checked against it, so readers must keep offset +
// length within file.size.
FakeHub::File FakeHub::text(std::string content) {
    File file;
    file.size = content.size();
    file.bytes = [content = std::move(content)](std::uint64_t offset, char* out, std::size_t length) {
        std::memcpy(out, content.data() + offset, length);
    };
    return file;
}

// The content depends only on position and seed, so a slice read in blocks of any size equals the
// same bytes of the whole file.
FakeHub::File FakeHub::generated(std::uint64_t size, std::uint64_t seed) {
    File file;
    file.size = size;
    file.bytes = [seed](std::uint64_t offset, char* out, std::size_t length) {
        for (std::size_t i = 0; i < length;) {
            const std::uint64_t at = offset + i;
            // Blocks of 8 bytes are numbered from 1, because block 0 would multiply to zero and
            // leave only the seed.
            std::uint64_t word = (at / 8 + 1) * 0x9E3779B97F4A7C15ull ^ seed;
            word ^= word >> 29;
            // A slice may begin or end inside a word: offset 13 with length 10 takes 3 bytes from
            // position 5 of word 1, then 7 bytes of word 2.
            const std::size_t skip = at % 8;
            const std::size_t take = std::min<std::size_t>(8 - skip, length - i);
            std::memcpy(out + i, reinterpret_cast<const char*>(&word) + skip, take);
            i += take;
        }
    };
    return file;
}

std::string FakeHub::contentOf(const File& file) {
    std::string out(file.size, '\0');
    if (file.size) file.bytes(0, out.data(), out.size());
    return out;
}

std::string FakeHub::sha256Hex(const File& file) { return digestOf(file, EVP_sha256(), ""); }
// Git hashes "blob ", the decimal size, a zero byte and then the content. The zero is built as a
// one-character string because appending it as a literal would add nothing.
std::string FakeHub::gitBlobHex(const File& file) {
    return digestOf(file, EVP_sha1(), "blob " + std::to_string(file.size) + std::string(1, '\0'));
}

FakeHub::FakeHub() {
    auto& s = server_.server();
    s.Get(R"(/api/models/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serveTree(req, res); });
    s.Get(R"(/(.+)/resolve/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
    server_.start();
}

// The handlers reach the members through this, so the server is stopped here, before any member is
// destroyed.
FakeHub::~FakeHub() { server_.stop(); }

// Replaces a file at the same path; emplace alone would keep the old one. The cached digests must
// go too, or listings would report the old content's ids.
void FakeHub::add(const std::string& repo, const std::string& revision, const std::string& path, File file) {
    std::lock_guard lock(mutex_);
    auto& folder = files_[repo + "@" + revision];
    folder.erase(path);
    folder.emplace(path, std::move(file));
    digests_.erase(repo + "@" + revision + "/" + path);
}

void FakeHub::remove(const std::string& repo, const std::string& revision, const std::string& path) {
    std::lock_guard lock(mutex_);
    files_[repo + "@" + revision].erase(path);
    digests_.erase(repo + "@" + revision + "/" + path);
}

// The JSON goes out as given, neither parsed nor escaped. It shows only when exactly this folder
// is listed, not in a recursive listing of a parent, and the revision must already be known.
void FakeHub::addRawEntry(const std::string& repo, const std::string& revision, const std::string& folder,
                          std::string json) {
    std::lock_guard lock(mutex_);
    rawEntries_[repo + "@" + revision + ":" + folder].push_back(std::move(json));
}

void FakeHub::setPageSize(std::size_t entries) {
    std::lock_guard lock(mutex_);
    pageSize_ = entries;
}

void FakeHub::setRepeatingCursor(bool repeat) {
    std::lock_guard lock(mutex_);
    repeatingCursor_ = repeat;
}

// The key is a file's path within its repo, or "tree:" and the folder for a listing; repo and
// revision play no part. Faults of one key are used up in the order queued, one per request.
void FakeHub::queueFault(const std::string& key, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[key].push_back(std::move(fault));
}

std::optional<FakeHub::Fault> FakeHub::takeFault(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.empty()) return std::nullopt;
    Fault fault = std::move(it->second.front());
    it->second.pop_front();
    return fault;
}

std::vector<FakeHub::Seen> FakeHub::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t FakeHub::countRequests(const std::function<bool(const Seen&)>& predicate) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(seen_.begin(), seen_.end(), predicate));
}

void FakeHub::clearRequests() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

void FakeHub::note(const httplib::Request& req) {
    Seen seen;
    seen.path = req.path;
    const auto question = req.target.find('?');
    if (question != std::string::npos) seen.query = req.target.substr(question + 1);
    seen.range = req.get_header_value("Range");
    seen.ifRange = req.get_header_value("If-Range");
    if (req.has_header("Authorization")) seen.authorization = req.get_header_value("Authorization");
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(seen));
}

namespace {

void serveFault(const FakeHub::Fault& fault, httplib::Response& res) {
    res.status = fault.status;
    for (const auto& [name, value] : fault.headers) res.set_header(name, value);
    res.set_content(fault.body, fault.contentType);
}

}  // namespace

void FakeHub::serveTree(const httplib::Request& req, httplib::Response& res) {
    note(req);
    const std::string rest = req.matches[1];
    const auto tree = rest.find("/tree/");
    if (tree == std::string::npos) {
        res.status = 404;
        return;
    }
    // "org/model/tree/main/voices/fr" gives the repo "org/model", the revision "main" and the
    // folder "voices/fr". The revision ends at the first slash.
    const std::string repo = rest.substr(0, tree);
    std::string after = rest.substr(tree + 6);
    const auto slash = after.find('/');
    const std::string revision = after.substr(0, slash);
    const std::string folder = slash == std::string::npos ? "" : after.substr(slash + 1);
    // Taken before the lookup, so a fault also answers for a repo that was never added.
    if (auto fault = takeFault("tree:" + folder)) return serveFault(*fault, res);
    const bool recursive = req.get_param_value("recursive") == "true";
    // Paging links keep the request's other parameters (recursive, limit).
    std::string carried;
    if (const auto question = req.target.find('?'); question != std::string::npos) {
        std::string_view query = std::string_view(req.target).substr(question + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view param = query.substr(0, amp);
            // The old cursor is dropped because the link adds its own:
            // "recursive=true&cursor=1&limit=2" becomes "recursive=true&limit=2&", ready for
            // "cursor=2".
            if (!param.starts_with("cursor=")) carried += std::string(param) + "&";
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        }
    }

    std::vector<std::string> entries;
    {
        std::lock_guard lock(mutex_);
        const auto found = files_.find(repo + "@" + revision);
        if (found == files_.end()) {
            res.status = 404;
            res.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        // The trailing slash keeps the folder "voices" from matching "voices2/a.bin".
        const std::string prefix = folder.empty() ? "" : folder + "/";
        std::set<std::string> folders;
        auto listFolder = [&](const std::string& dir) {
            if (folders.insert(dir).second)
                entries.push_back(R"({"type":"directory","path":)" + jsonString(dir) +
                                  R"(,"oid":"0000000000000000000000000000000000000000","size":0})");
        };
        for (const auto& [path, file] : found->second) {
            if (!path.starts_with(prefix)) continue;
            const std::string tail = path.substr(prefix.size());
            auto cut = tail.find('/');
            // Without recursive, a deeper path shows only as its first folder below the one asked
            // for: at the root, "a/b/c.bin" gives "a". The set in listFolder keeps folders shared
            // by several files from repeating.
            if (cut != std::string::npos && !recursive) {
                listFolder(prefix + tail.substr(0, cut));
                continue;
            }
            // Recursive: every folder on the way, then the file itself.
            for (; cut != std::string::npos; cut = tail.find('/', cut + 1)) listFolder(prefix + tail.substr(0, cut));
            // Hashing reads the whole file, so digests are computed at the first listing that
            // needs them and kept until add or remove drops them. An empty first string means not
            // yet computed.
            auto& digests = digests_[repo + "@" + revision + "/" + path];
            if (digests.first.empty() && file.id != File::Id::none) {
                digests.first = sha256Hex(file);
                digests.second = gitBlobHex(file);
            }
            std::string entry = R"({"type":"file","path":)" + jsonString(path);
            // listedSize and listedOid let the listing disagree with the real content; the size
            // inside the lfs object stays the real one.
            if (file.listSize)
                entry += R"(,"size":)" + std::to_string(file.listedSize.value_or(static_cast<std::int64_t>(file.size)));
            if (file.id == File::Id::lfs) {
                entry += R"(,"oid":"1111111111111111111111111111111111111111","lfs":{"oid":")" +
                         file.listedOid.value_or(digests.first) + R"(","size":)" + std::to_string(file.size) + "}";
            } else if (file.id == File::Id::gitBlob) {
                entry += R"(,"oid":")" + file.listedOid.value_or(digests.second) + "\"";
            }
            entries.push_back(entry + "}");
        }
        if (auto raw = rawEntries_.find(repo + "@" + revision + ":" + folder); raw != rawEntries_.end())
            entries.insert(entries.end(), raw->second.begin(), raw->second.end());
    }

    std::size_t page = 0;
    if (req.has_param("cursor")) page = static_cast<std::size_t>(std::stoul(req.get_param_value("cursor")));
    std::size_t size = pageSize_ == 0 ? std::max<std::size_t>(entries.size(), 1) : pageSize_;
    // The cursor is a page index from 0. With 5 entries and a page size of 2, cursor 2 gives the
    // last entry alone, and a cursor past the end gives an empty page.
    const std::size_t first = std::min(page * size, entries.size());
    const std::size_t last = std::min(first + size, entries.size());
    std::string body = "[";
    for (std::size_t i = first; i < last; ++i) body += (i > first ? "," : "") + entries[i];
    body += "]";
    const std::string self = server_.origin() + "/api/models/" + rest;
    // The repeating link carries no cursor and so leads back to page 0. It needs page > 0, so a
    // listing that fits on one page still ends.
    if (last < entries.size())
        res.set_header("Link", "<" + self + "?" + carried + "cursor=" + std::to_string(page + 1) + ">; rel=\"next\"");
    else if (repeatingCursor_ && page > 0)
        res.set_header("Link", "<" + self + (carried.empty() ? "" : "?" + carried.substr(0, carried.size() - 1)) +
                                   ">; rel=\"next\"");
    res.set_content(body, "application/json");
}

void FakeHub::serveFile(const httplib::Request& req, httplib::Response& res) {
    note(req);
    const std::string repo = req.matches[1];
    const std::string rest = req.matches[2];
    const auto slash = rest.find('/');
    const std::string revision = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    std::optional<Fault> fault = takeFault(path);
    // A fault with a status replaces the whole answer; status 0 keeps the normal answer and can
    // only cut or stall its body below.
    if (fault && fault->status != 0) return serveFault(*fault, res);

    File file;
    {
        std::lock_guard lock(mutex_);
        const auto repoFiles = files_.find(repo + "@" + revision);
        const auto found = repoFiles == files_.end() ? nullptr : &repoFiles->second;
        if (!found || !found->contains(path)) {
            res.status = 404;
            res.set_content("Entry not found", "text/plain");
            return;
        }
        // Copied so that the body can be streamed without the lock, unaffected by a later add or
        // remove of this path.
        file = found->at(path);
    }
    res.set_header("ETag", file.etag);
    if (file.lastModified) res.set_header("Last-Modified", *file.lastModified);

    std::uint64_t start = 0;
    const std::string range = req.get_header_value("Range");
    const std::string ifRange = req.get_header_value("If-Range");
    // If-Range must equal the ETag or Last-Modified exactly; otherwise the range is ignored and
    // the whole file goes out with 200.
    const bool ranged = !range.empty() && file.honoursRange && (ifRange.empty() || ifRange == file.etag ||
                                                                (file.lastModified && ifRange == *file.lastModified));
    if (ranged && range.starts_with("bytes=")) {
        // Only the start is read, and the body runs to the end of the file: with 1000 bytes,
        // "bytes=400-" gives "bytes 400-999/1000" and a total of 600. A start equal to the size
        // already gives 416.
        start = std::stoull(range.substr(6));
        if (start >= file.size) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(file.size));
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(file.size - 1) + "/" +
                                            std::to_string(file.size));
    } else {
        res.status = 200;
    }
    const std::uint64_t total = file.size - start;
    const auto drop = fault ? fault->dropAfter : std::nullopt;
    const auto stall = fault ? fault->stallAfter : std::nullopt;
    // The library calls the provider after serveFile has returned, so it owns its file and buffer.
    // sent lives across calls, so a further call goes on where the last one stopped.
    auto provider = [this, file, start, total, drop, stall, sent = std::uint64_t{0},
                     buffer = std::vector<char>(256 * 1024)](httplib::DataSink& sink) mutable {
        // Drop and stall count bytes of this body, not file positions: of a total of 600, a drop
        // after 250 sends 250. With both set, the smaller is the limit and the stall decides the
        // ending.
        std::uint64_t limit = total;
        if (drop) limit = std::min(limit, *drop);
        if (stall) limit = std::min(limit, *stall);
        while (sent < limit) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - sent));
            file.bytes(start + sent, buffer.data(), n);
            if (!sink.write(buffer.data(), n)) return false;
            sent += n;
        }
        // The wait comes before the return, because returning false makes the library give up the
        // response at once.
        if (stall) {
            server_.pause(std::chrono::seconds(30));
            return false;
        }
        if (drop) return false;  // closes the connection mid-body
        return true;
    };
    if (total == 0) {
        res.set_content("", file.contentType);  // the library treats a sized provider of 0 as unsized
    } else if (res.status == 206) {
        // Chunked, so that the server library does not cut its own range out of it.
        res.set_chunked_content_provider(file.contentType, [provider](size_t, httplib::DataSink& sink) mutable {
            // done() writes the closing chunk, so it is called only after a full body; a drop or
            // stall leaves the chunked body without its end.
            if (!provider(sink)) return false;
            sink.done();
            return true;
        });
    } else {
        // The length is announced up front, so after a drop the client can tell that bytes are
        // missing.
        res.set_content_provider(static_cast<size_t>(total), file.contentType,
                                 [provider](size_t, size_t, httplib::DataSink& sink) mutable { return provider(sink); });
    }
}

}  // namespace nimbrel::testsupport
