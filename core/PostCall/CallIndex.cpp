#include "core/PostCall/CallIndex.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/PostCall/CallSearch.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// The stored form. Bump it whenever the tables or the words of a call change
// (CallSearch's tokens, fields or weights): an index of another version is
// rebuilt, never read.
constexpr int kIndexSchemaVersion = 3;
// How long a write waits for another connection to the same file.
constexpr int kIndexBusyMilliseconds = 5000;
// Stands for a field without words, so that every field takes one position.
constexpr std::string_view kNoWords = ".";

// Each row's words sit in one full-text document whose token positions are
// the call's field indexes: a match's positions tell the fields it is in. The
// full-text table keeps no copy of the documents; call_texts holds each one
// compressed, which is what takes it out again. call_files stays small, as
// a start that cannot trust its rows alone reads all of it; one that can asks
// only for the newest, by the start's own index.
// Searches read much of the full-text table: mapped, not read page by page.
constexpr const char* kIndexMmapPragma = "PRAGMA mmap_size = 268435456";

constexpr char kIndexSchema[] = R"(
CREATE TABLE call_files(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  changed INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  settled INTEGER NOT NULL,
  covered INTEGER NOT NULL,
  started INTEGER,
  weights BLOB
);
CREATE TABLE call_texts(
  id INTEGER PRIMARY KEY,
  words BLOB NOT NULL
);
CREATE TABLE call_folder(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  changed INTEGER NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX call_files_started ON call_files(started);
CREATE VIRTUAL TABLE call_words USING fts5(fields, content = '', tokenize = 'orvanta_call_fields', columnsize = 0);
)";

// An index of the version before: the same rows and words, without the
// start's own index and the folder's completeness. Brought up to date in
// place, its words kept.
constexpr char kIndexFromVersion2[] = R"(
ALTER TABLE call_folder ADD COLUMN complete INTEGER NOT NULL DEFAULT 0;
CREATE INDEX call_files_started ON call_files(started);
PRAGMA user_version = 3;
)";

// The longest fields text kept: the words of the largest call file, with
// room for folding that lengthens some letters.
constexpr std::size_t kMostFieldBytes = 4 * kCallFileByteLimit;
// zlib expands at most about 1032 times.
constexpr std::size_t kMostInflation = 1032;

// The fields compressed, after their length (4 bytes, little-endian).
std::string packFields(std::string_view fields) {
    if (fields.size() > kMostFieldBytes) throw std::length_error("call index: words too long");
    uLongf size = compressBound(static_cast<uLong>(fields.size()));
    std::string out(4 + size, '\0');
    const auto length = static_cast<std::uint32_t>(fields.size());
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(length >> (8 * i) & 0xff);
    if (compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size, reinterpret_cast<const Bytef*>(fields.data()),
                  static_cast<uLong>(fields.size()), Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("call index: cannot compress");
    out.resize(4 + size);
    return out;
}

// Nothing when the bytes are not what packFields made.
std::optional<std::string> unpackFields(std::string_view packed) {
    if (packed.size() < 4) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(packed[static_cast<std::size_t>(i)]);
        length |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    // The length comes from the file: held to what the bytes present can
    // hold before anything is allocated for it.
    const std::size_t present = packed.size() - 4;
    if (length > kMostFieldBytes || length > present * kMostInflation + 64) return std::nullopt;
    std::string out(length, '\0');
    uLongf size = length;
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(packed.data() + 4),
                   static_cast<uLong>(packed.size() - 4)) != Z_OK ||
        size != length)
        return std::nullopt;
    return out;
}

// Field weights, one per field, as runs: each a weight byte and the run's
// length (LEB128). Calls have few runs (summary, e-mail, transcript lines),
// and every start reads every row.
std::string runsOf(std::string_view weights) {
    std::string out;
    for (std::size_t i = 0; i < weights.size();) {
        std::size_t j = i;
        while (j < weights.size() && weights[j] == weights[i]) ++j;
        out += weights[i];
        for (std::size_t n = j - i;; n >>= 7) {
            if (n < 0x80) {
                out += static_cast<char>(n);
                break;
            }
            out += static_cast<char>((n & 0x7f) | 0x80);
        }
        i = j;
    }
    return out;
}

// The weights back from their runs; false when the bytes are not runs.
bool expandRuns(const unsigned char* runs, std::size_t size, std::vector<unsigned char>& out) {
    constexpr std::size_t kMostFields = 1 << 24;
    out.clear();
    for (std::size_t i = 0; i < size;) {
        const unsigned char weight = runs[i++];
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            if (i == size || shift > 28) return false;
            const unsigned char b = runs[i++];
            length |= static_cast<std::size_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) break;
        }
        if (length == 0 || out.size() + length > kMostFields) return false;
        out.insert(out.end(), length, weight);
    }
    return true;
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int fieldsTokenizerCreate(void*, const char**, int, Fts5Tokenizer** out) {
    static int instance = 0;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

void fieldsTokenizerDelete(Fts5Tokenizer*) {}

// A document (CallWords::fields): each line is one field and takes one
// position, all its words at that position. A query: its words in turn.
// The words are CallSearch's tokens already; nothing is folded here.
int fieldsTokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int length, TokenCallback token) {
    const bool document = (flags & FTS5_TOKENIZE_DOCUMENT) != 0;
    for (int start = 0;;) {
        int end = start;
        while (end < length && text[end] != '\n') ++end;
        bool first = true;
        for (int at = start; at < end;) {
            int stop = at;
            while (stop < end && text[stop] != ' ') ++stop;
            if (stop > at) {
                const int tokenFlags = document && !first ? FTS5_TOKEN_COLOCATED : 0;
                const int rc = token(context, tokenFlags, text + at, stop - at, at, stop);
                if (rc != SQLITE_OK) return rc;
                first = false;
            }
            at = stop + 1;
        }
        if (document && first) {
            const int rc = token(context, 0, kNoWords.data(), static_cast<int>(kNoWords.size()), start, end);
            if (rc != SQLITE_OK) return rc;
        }
        if (end >= length) return SQLITE_OK;
        start = end + 1;
    }
}

// orvanta_call_score(call_words, phraseWords, weights): the row's score and
// first matching field as (score << 32 | field), as Fold::match gives them.
// phraseWords holds, for each phrase of the query, the index of the query
// word it stands for (32 bits each); weights the fields' weights as runs.
// Null when the row's words and weights disagree.
void scoreFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int count,
                   sqlite3_value** values) {
    if (count != 2) {
        sqlite3_result_error(out, "orvanta_call_score takes two arguments", -1);
        return;
    }
    const auto* phraseWords = static_cast<const unsigned char*>(sqlite3_value_blob(values[0]));
    const int phraseBytes = sqlite3_value_bytes(values[0]);
    const auto* runs = static_cast<const unsigned char*>(sqlite3_value_blob(values[1]));
    const auto runBytes = static_cast<std::size_t>(sqlite3_value_bytes(values[1]));
    const int phrases = api->xPhraseCount(fts);
    if (phraseWords == nullptr || phraseBytes != phrases * 4) {
        sqlite3_result_error(out, "orvanta_call_score: phrase table does not fit the query", -1);
        return;
    }
    thread_local std::vector<unsigned char> weights;
    try {
        if (runs == nullptr || !expandRuns(runs, runBytes, weights) || weights.empty()) {
            sqlite3_result_null(out);
            return;
        }
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(out);
        return;
    }
    const auto fieldCount = static_cast<std::int64_t>(weights.size());
    int instances = 0;
    if (const int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
        sqlite3_result_error_code(out, rc);
        return;
    }
    try {
        // Each query word counts once per field, whichever of its phrases
        // matched there. Taken in field order (as the instances come), a
        // word's repeats in one field follow each other: the last field seen
        // for each word is enough to tell them.
        thread_local std::vector<std::uint64_t> found;  // field << 32 | word
        thread_local std::vector<std::int64_t> lastField;
        found.clear();
        bool ordered = true;
        for (int i = 0; i < instances; ++i) {
            int phrase = 0, column = 0, offset = 0;
            if (const int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) {
                sqlite3_result_error_code(out, rc);
                return;
            }
            std::uint32_t word = 0;
            if (phrase >= 0 && phrase < phrases)
                std::memcpy(&word, phraseWords + 4 * static_cast<std::size_t>(phrase), 4);
            if (phrase < 0 || phrase >= phrases || word >= static_cast<std::uint32_t>(phrases) || offset < 0 ||
                offset >= fieldCount) {
                sqlite3_result_null(out);
                return;
            }
            const std::uint64_t item = static_cast<std::uint64_t>(offset) << 32 | word;
            if (!found.empty() && (found.back() >> 32) > static_cast<std::uint64_t>(offset)) ordered = false;
            found.push_back(item);
        }
        if (!ordered) std::sort(found.begin(), found.end());
        lastField.assign(static_cast<std::size_t>(phrases), -1);
        std::int64_t score = 0;
        std::int64_t first = fieldCount;
        for (const std::uint64_t item : found) {
            const auto field = static_cast<std::int64_t>(item >> 32);
            const std::uint32_t word = item & 0xffffffffu;
            if (lastField[word] == field) continue;
            lastField[word] = field;
            score += weights[static_cast<std::size_t>(field)];
            first = std::min(first, field);
        }
        sqlite3_result_int64(out, score << 32 | first);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(out);
    }
}

// orvanta_call_wanted(rows, rowid): whether the row is among those a search
// asks for (a sorted vector of row ids passed as a pointer); every row when
// none is given. Keeps the rows a search does not want from being joined
// and scored.
constexpr char kWantedRows[] = "orvanta_call_rows";

void wantedFunction(sqlite3_context* out, int, sqlite3_value** values) {
    const auto* rows = static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(values[0], kWantedRows));
    const bool wanted = rows == nullptr || std::binary_search(rows->begin(), rows->end(), sqlite3_value_int64(values[1]));
    sqlite3_result_int(out, wanted ? 1 : 0);
}

// The FTS5 query for the query words: each word as a prefix, and its stems
// (its beginnings from four characters on) as whole words. Every word is a
// quoted string, so no text can be read as query syntax. `phraseWords` gets,
// for each phrase in order, the index of its word.
std::string matchQuery(const std::vector<std::string>& words, std::string& phraseWords) {
    std::string query;
    const auto phrase = [&](std::string_view text, std::uint32_t word, bool prefix) {
        if (!query.empty()) query += " OR ";
        query += '"';
        for (const char c : text) {
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
        if (prefix) query += '*';
        char bytes[4];
        std::memcpy(bytes, &word, 4);
        phraseWords.append(bytes, 4);
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto word = static_cast<std::uint32_t>(i);
        phrase(words[i], word, true);
        for (std::size_t length = CallSearch::kStemCharacters; length < words[i].size(); ++length)
            phrase(std::string_view(words[i]).substr(0, length), word, false);
    }
    return query;
}

bool isPlainCallName(std::string_view name) {
    return name.size() > 5 && name.ends_with(".json") && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::int64_t nanosecondsOf(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point timeOfNanoseconds(std::int64_t n) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(n)));
}

}  // namespace

CallWords CallWords::of(const CallRecord& record) {
    CallWords out;
    for (const CallSearch::FieldWords& field : CallSearch::fieldWords(record)) {
        if (!out.weights.empty()) out.fields += '\n';
        for (std::size_t i = 0; i < field.words.size(); ++i) {
            if (i > 0) out.fields += ' ';
            out.fields += field.words[i];
        }
        out.weights += static_cast<char>(field.weight);
    }
    out.weights = runsOf(out.weights);
    out.packed = packFields(out.fields);
    return out;
}

CallIndex::Error::Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}

bool CallIndex::Error::transient() const noexcept {
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool CallIndex::Error::damaged() const noexcept {
    switch (code_ & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_FORMAT:
        return true;
    default:
        return false;
    }
}

namespace {

// One prepared statement, reset after each use so that it holds no lock.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql) : db_(db) {
        const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                          &handle_, nullptr);
        if (rc != SQLITE_OK) fail(rc, "prepare");
    }
    ~Statement() { sqlite3_finalize(handle_); }
    Statement(Statement&& other) noexcept
        : db_(other.db_), handle_(std::exchange(other.handle_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        std::swap(db_, other.db_);
        std::swap(handle_, other.handle_);
        return *this;
    }

    // Binds and steps; the statement is reset when the returned use ends.
    class Use {
    public:
        explicit Use(Statement& s) : s_(s) {}
        ~Use() {
            sqlite3_reset(s_.handle_);
            sqlite3_clear_bindings(s_.handle_);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        Use& bind(int i, std::int64_t v) { return check(sqlite3_bind_int64(s_.handle_, i, v)); }
        Use& bind(int i, std::string_view v) {
            return check(sqlite3_bind_text(s_.handle_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        }
        Use& bindBlob(int i, std::string_view v) {
            // A zero-length blob, not a null.
            return check(sqlite3_bind_blob(s_.handle_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                                           SQLITE_TRANSIENT));
        }
        Use& bindNull(int i) { return check(sqlite3_bind_null(s_.handle_, i)); }
        // Passes an object of ours to a function of ours, unseen by SQL.
        Use& bindPointer(int i, const void* p, const char* type) {
            return check(sqlite3_bind_pointer(s_.handle_, i, const_cast<void*>(p), type, nullptr));
        }

        // True while there is a row.
        bool step() {
            const int rc = sqlite3_step(s_.handle_);
            if (rc == SQLITE_ROW) return true;
            if (rc == SQLITE_DONE) return false;
            s_.fail(rc, "step");
        }
        void run() {
            while (step()) {
            }
        }

        std::int64_t integer(int column) const { return sqlite3_column_int64(s_.handle_, column); }
        bool isNull(int column) const { return sqlite3_column_type(s_.handle_, column) == SQLITE_NULL; }
        std::string_view blob(int column) const {
            const void* bytes = sqlite3_column_blob(s_.handle_, column);
            return bytes ? std::string_view(static_cast<const char*>(bytes),
                                            static_cast<std::size_t>(sqlite3_column_bytes(s_.handle_, column)))
                         : std::string_view();
        }
        std::string_view text(int column) const {
            const auto* bytes = sqlite3_column_text(s_.handle_, column);
            return bytes ? std::string_view(reinterpret_cast<const char*>(bytes),
                                            static_cast<std::size_t>(sqlite3_column_bytes(s_.handle_, column)))
                         : std::string_view();
        }

    private:
        Use& check(int rc) {
            if (rc != SQLITE_OK) s_.fail(rc, "bind");
            return *this;
        }
        Statement& s_;
    };

    Use use() { return Use(*this); }

    [[noreturn]] void fail(int rc, std::string_view what) const {
        throw CallIndex::Error("call index: " + std::string(what) + ": " + sqlite3_errmsg(db_), rc);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
};

struct Database {
    sqlite3* handle = nullptr;
    ~Database() { sqlite3_close_v2(handle); }

    void exec(const char* sql) const {
        char* message = nullptr;
        const int rc = sqlite3_exec(handle, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string text = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            throw CallIndex::Error("call index: " + text, rc);
        }
    }

    std::int64_t integer(const char* sql) const {
        Statement statement(handle, sql);
        auto use = statement.use();
        return use.step() ? use.integer(0) : 0;
    }
};

fts5_api* fts5Of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

struct CallIndex::Connection {
    Database db;  // closed last
    dev_t device = 0;
    ino_t inode = 0;
    Statement rows, newest, readFolder, writeFolder, clearFolder, find, upsert, dropWords, dropText, addWords, addText, forgetFile, match;

    // Takes the words of the row of that name out of the full-text table (a
    // table without its own copy must be told exactly what it held). The
    // row's id, or 0 when there is no row.
    std::int64_t dropWordsOf(std::string_view name) {
        auto use = find.use();
        use.bind(1, name);
        if (!use.step()) return 0;
        const std::int64_t id = use.integer(0);
        if (!use.isNull(1)) {
            const std::optional<std::string> fields = unpackFields(use.blob(1));
            if (!fields) throw Error("call index: unreadable words", SQLITE_CORRUPT);
            dropWords.use().bind(1, id).bind(2, std::string_view(*fields)).run();
            dropText.use().bind(1, id).run();
        }
        return id;
    }

    explicit Connection(const fs::path& file) {
        if (!file.empty()) {
            // Owner-only before SQLite opens it: its journals take the file's mode.
            SecureFS::ensurePrivateDirectory(file.parent_path());
            constexpr unsigned mode = platform::files::kPrivateFileMode;
            platform::files::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
            struct stat st {};
            if (!fd.valid() || ::fchmod(fd.get(), mode) != 0 || ::fstat(fd.get(), &st) != 0)
                throw Error("call index: cannot create " + file.string(), SQLITE_CANTOPEN);
            device = st.st_dev;
            inode = st.st_ino;
        }
        const int rc = sqlite3_open_v2(file.c_str(), &db.handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                           SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE,
                                       nullptr);
        if (rc != SQLITE_OK) throw Error(std::string("call index: ") + sqlite3_errstr(rc), rc);
        sqlite3_busy_timeout(db.handle, kIndexBusyMilliseconds);

        fts5_api* fts = fts5Of(db.handle);
        if (fts == nullptr || fts->iVersion < 2) throw Error("call index: no full-text search", SQLITE_ERROR);
        fts5_tokenizer tokenizer{fieldsTokenizerCreate, fieldsTokenizerDelete, fieldsTokenize};
        if (fts->xCreateTokenizer(fts, "orvanta_call_fields", nullptr, &tokenizer, nullptr) != SQLITE_OK ||
            fts->xCreateFunction(fts, "orvanta_call_score", nullptr, scoreFunction, nullptr) != SQLITE_OK ||
            sqlite3_create_function_v2(db.handle, "orvanta_call_wanted", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                       wantedFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw Error("call index: cannot register its functions", SQLITE_ERROR);

        // A cache may lose its last writes to a power cut, never its consistency
        // (write-ahead log with normal syncing); deleted words are overwritten.
        db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA secure_delete = ON;");
        db.exec(kIndexMmapPragma);
        db.exec("PRAGMA cache_size = -16384;");
        const std::int64_t version = db.integer("PRAGMA user_version");
        if (version == 0 && db.integer("SELECT count(*) FROM sqlite_schema") == 0) {
            db.exec("BEGIN IMMEDIATE");
            try {
                db.exec(kIndexSchema);
                db.exec(("PRAGMA user_version = " + std::to_string(kIndexSchemaVersion)).c_str());
                db.exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (version == 2) {
            db.exec("BEGIN IMMEDIATE");
            try {
                // Another connection may have done it meanwhile.
                if (db.integer("PRAGMA user_version") == 2) db.exec(kIndexFromVersion2);
                db.exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (version != kIndexSchemaVersion) {
            throw Error("call index: another version", SQLITE_NOTADB);
        }

        rows = Statement(db.handle,
                         "SELECT id, name, size, modified, changed, inode, settled, covered, started, "
                         "weights IS NOT NULL FROM call_files");
        // The rows from the `limit`-th newest start on, by the start's index.
        newest = Statement(db.handle,
                           "SELECT id, name, size, modified, changed, inode, settled, covered, started, "
                           "weights IS NOT NULL FROM call_files WHERE started IS NOT NULL AND started >= "
                           "coalesce((SELECT started FROM call_files WHERE started IS NOT NULL "
                           "ORDER BY started DESC LIMIT 1 OFFSET ?1), -9223372036854775807 - 1) "
                           "ORDER BY started DESC");
        readFolder =
            Statement(db.handle, "SELECT device, inode, modified, changed, complete FROM call_folder WHERE id = 1");
        writeFolder = Statement(db.handle,
                                "INSERT OR REPLACE INTO call_folder(id, device, inode, modified, changed, complete) "
                                "VALUES(1, ?1, ?2, ?3, ?4, ?5)");
        clearFolder = Statement(db.handle, "DELETE FROM call_folder");
        find = Statement(db.handle,
                         "SELECT f.id, t.words FROM call_files AS f LEFT JOIN call_texts AS t ON t.id = f.id "
                         "WHERE f.name = ?1");
        upsert = Statement(db.handle,
                           "INSERT INTO call_files(name, size, modified, changed, inode, settled, started, weights, "
                           "covered) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(name) DO UPDATE SET "
                           "size = excluded.size, modified = excluded.modified, changed = excluded.changed, "
                           "inode = excluded.inode, settled = excluded.settled, started = excluded.started, "
                           "weights = excluded.weights, covered = excluded.covered RETURNING id");
        dropWords = Statement(db.handle, "INSERT INTO call_words(call_words, rowid, fields) VALUES('delete', ?1, ?2)");
        dropText = Statement(db.handle, "DELETE FROM call_texts WHERE id = ?1");
        addWords = Statement(db.handle, "INSERT INTO call_words(rowid, fields) VALUES(?1, ?2)");
        addText = Statement(db.handle, "INSERT INTO call_texts(id, words) VALUES(?1, ?2)");
        forgetFile = Statement(db.handle, "DELETE FROM call_files WHERE id = ?1");
        match = Statement(db.handle,
                          "SELECT f.id, f.size, f.modified, f.changed, f.inode, "
                          "orvanta_call_score(call_words, ?1, f.weights) "
                          "FROM call_words CROSS JOIN call_files AS f ON f.id = call_words.rowid "
                          "WHERE call_words MATCH ?2 AND orvanta_call_wanted(?3, call_words.rowid)");
    }
};

CallIndex::CallIndex(fs::path file) : file_(std::move(file)) {
    try {
        db_ = std::make_unique<Connection>(file_);
        return;
    } catch (const Error& error) {
        if (file_.empty() || error.transient()) throw;
    }
    // Not an index of this version, or damaged: an empty one in its place.
    remove(file_);
    db_ = std::make_unique<Connection>(file_);
}

CallIndex::~CallIndex() = default;

bool CallIndex::stillAtPath() const {
    if (file_.empty()) return false;
    struct stat st {};
    return ::stat(file_.c_str(), &st) == 0 && st.st_dev == db_->device && st.st_ino == db_->inode;
}

void CallIndex::remove(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ignored;
        fs::remove(file.string() + suffix, ignored);
    }
}

std::vector<CallIndex::Row> CallIndex::rows() {
    std::vector<Row> out;
    forEachRow([&](Row& row) { out.push_back(std::move(row)); });
    return out;
}

namespace {

// Reads through SQLite's own bounded cache instead of the mapping while it
// lives: a scan of call_files, whose pages lie among the words' pages, would
// map far more of the file around each page it reads.
class UnmappedReads {
public:
    explicit UnmappedReads(std::function<void(const char*)> exec) : exec_(std::move(exec)) {
        exec_("PRAGMA mmap_size = 0");
    }
    ~UnmappedReads() {
        try {
            exec_(kIndexMmapPragma);
        } catch (const std::exception&) {
            // Searches then read page by page.
        }
    }
    UnmappedReads(const UnmappedReads&) = delete;
    UnmappedReads& operator=(const UnmappedReads&) = delete;

private:
    std::function<void(const char*)> exec_;
};

}  // namespace

namespace {

// The row at a statement's cursor, its columns in the order of `rows`.
template <class Use>
void takeRowAt(const Use& use, CallIndex::Row& row) {
    row.id = use.integer(0);
    row.name = use.text(1);
    row.stamp = {use.integer(2), use.integer(3), use.integer(4), use.integer(5)};
    row.settled = use.integer(6) != 0;
    row.covered = use.integer(7) != 0;
    row.startedAt.reset();
    if (!use.isNull(8)) row.startedAt = timeOfNanoseconds(use.integer(8));
    row.worded = use.integer(9) != 0;
    // Names become paths in the call folder: only plain ".json" names.
    if (!isPlainCallName(row.name)) throw CallIndex::Error("call index: a row names no call file", SQLITE_CORRUPT);
}

}  // namespace

void CallIndex::forEachRow(const std::function<void(Row&)>& take) {
    const UnmappedReads unmapped([this](const char* sql) { db_->db.exec(sql); });
    auto use = db_->rows.use();
    Row row;
    while (use.step()) {
        takeRowAt(use, row);
        take(row);
    }
}

std::vector<CallIndex::Row> CallIndex::newestRows(std::size_t limit) {
    std::vector<Row> out;
    if (limit == 0) return out;
    auto use = db_->newest.use();
    use.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit - 1, std::numeric_limits<std::int64_t>::max())));
    while (use.step()) takeRowAt(use, out.emplace_back());
    return out;
}

std::size_t CallIndex::rowCount() {
    const UnmappedReads unmapped([this](const char* sql) { db_->db.exec(sql); });
    return static_cast<std::size_t>(std::max<std::int64_t>(0, db_->db.integer("SELECT count(*) FROM call_files")));
}

std::optional<CallIndex::RecordedFolder> CallIndex::recordedFolder() {
    auto use = db_->readFolder.use();
    if (!use.step()) return std::nullopt;
    return RecordedFolder{{use.integer(0), use.integer(1), use.integer(2), use.integer(3)}, use.integer(4) != 0};
}

void CallIndex::setRecordedFolder(const std::optional<RecordedFolder>& folder) {
    if (!folder) {
        db_->clearFolder.use().run();
        return;
    }
    const FolderStamp& stamp = folder->stamp;
    db_->writeFolder.use()
        .bind(1, stamp.device)
        .bind(2, stamp.inode)
        .bind(3, stamp.modified)
        .bind(4, stamp.changed)
        .bind(5, std::int64_t{folder->complete ? 1 : 0})
        .run();
}

std::vector<std::int64_t> CallIndex::write(const std::vector<std::string>& gone, const std::vector<Change>& changes) {
    std::vector<std::int64_t> ids;
    ids.reserve(changes.size());
    db_->db.exec("BEGIN IMMEDIATE");
    try {
        for (const std::string& name : gone)
            if (const std::int64_t id = db_->dropWordsOf(name)) db_->forgetFile.use().bind(1, id).run();
        for (const Change& change : changes) {
            db_->dropWordsOf(change.name);
            std::int64_t id = 0;
            {
                auto use = db_->upsert.use();
                use.bind(1, change.name)
                    .bind(2, change.stamp.size)
                    .bind(3, change.stamp.modified)
                    .bind(4, change.stamp.changed)
                    .bind(5, change.stamp.inode)
                    .bind(6, std::int64_t{change.settled ? 1 : 0});
                if (change.startedAt) use.bind(7, nanosecondsOf(*change.startedAt));
                else use.bindNull(7);
                if (change.words) use.bindBlob(8, change.words->weights);
                else use.bindNull(8);
                use.bind(9, std::int64_t{change.covered ? 1 : 0});
                if (!use.step()) throw Error("call index: no row id", SQLITE_ERROR);
                id = use.integer(0);
                use.run();
            }
            if (change.words) {
                db_->addWords.use().bind(1, id).bind(2, std::string_view(change.words->fields)).run();
                db_->addText.use().bind(1, id).bindBlob(2, change.words->packed).run();
            }
            ids.push_back(id);
        }
        db_->db.exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_->db.handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return ids;
}

std::vector<CallIndex::Match> CallIndex::match(const std::vector<std::string>& queryWords,
                                               const std::vector<std::int64_t>* onlyRows) {
    std::vector<Match> out;
    if (queryWords.empty()) return out;
    std::string phraseWords;
    const std::string query = matchQuery(queryWords, phraseWords);
    auto use = db_->match.use();
    use.bindBlob(1, phraseWords).bind(2, std::string_view(query));
    if (onlyRows) use.bindPointer(3, onlyRows, kWantedRows);
    else use.bindNull(3);
    while (use.step()) {
        Match& m = out.emplace_back();
        m.id = use.integer(0);
        m.stamp = {use.integer(1), use.integer(2), use.integer(3), use.integer(4)};
        if (use.isNull(5)) {
            m.score = -1;
            continue;
        }
        const std::int64_t packed = use.integer(5);
        m.score = static_cast<double>(packed >> 32);
        m.firstField = static_cast<std::size_t>(packed & 0xffffffff);
    }
    return out;
}

}  // namespace orvanta
