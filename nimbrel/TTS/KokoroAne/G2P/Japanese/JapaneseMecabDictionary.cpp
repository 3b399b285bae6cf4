/*
 * Maps the MeCab dictionary files into memory and answers lookups from the mapped bytes. Each
 * file's size is checked against its own header before an offset taken from it is used. A lookup
 * walks the trie byte by byte; the value found there names a run of token records, and a record's
 * offset leads to the feature text that holds the readings. Construction also works out, for the
 * connection costs, the extremes per context, while the spread between two contexts is worked out
 * on demand and kept in a table of atomics that threads can fill together.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <unicode/unistr.h>

#include "platform/Foundation/Utf8.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// The sections follow the header without gaps: trie, tokens, then feature text. Their offsets are
// therefore sums of the sizes before them.
constexpr std::int64_t headerSize = 72;
constexpr std::int64_t charTableEntries = 65535;

// Damaged contents are reported as ModelNotLoaded; failures of the file system go through
// fileError and keep their errno.
[[noreturn]] void malformed(const std::string& message) {
    throw KokoroAneError(KokoroAneError::ModelNotLoaded{message});
}

[[noreturn]] void fileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Puts the number together from single bytes, lowest first, so neither the alignment of the offset
// nor the byte order of the machine matters. The caller must make sure that four bytes are there.
std::uint32_t u32At(std::string_view bytes, std::size_t offset) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t u16At(std::string_view bytes, std::size_t offset) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    return std::uint16_t(p[0] | p[1] << 8);
}

// Dictionary text is UTF-8; anything else reads as U+FFFD rather than failing.
std::string lossyUtf8(std::string_view bytes) {
    if (orvanta::platform::isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

// Accepts a dictionary only when its length is exactly what the header implies. With a trie of 80
// bytes, tokens of 32 and features of 100, the file must have 72 + 80 + 32 + 100 = 284 bytes. The
// offsets that Lexicon derives from the same three sizes rely on this check.
void validateLexicon(std::string_view bytes, const std::string& name) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size < headerSize) malformed("MeCab dictionary " + name + " is truncated");
    const std::uint32_t version = u32At(bytes, 4);
    if (version != 102)
        malformed("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
    bool empty = false;
    for (std::size_t word = 3; word <= 8; ++word) empty = empty || u32At(bytes, 4 * word) == 0;
    // Held in 64 bits so that the sum of three 32-bit sizes cannot wrap and match a short file by
    // chance.
    const std::int64_t trie = u32At(bytes, 24), tokens = u32At(bytes, 28), features = u32At(bytes, 32);
    // Trie units are 8 bytes and token records 16, so a remainder would mean a cut record.
    if (empty || trie % 8 != 0 || tokens % 16 != 0) malformed("MeCab dictionary " + name + " has an empty section");
    const std::int64_t expected = headerSize + trie + tokens + features;
    if (size != expected)
        malformed("MeCab dictionary " + name + " is " + std::to_string(size) + " bytes, header implies " +
                  std::to_string(expected));
}

void validateCharCategories(std::string_view bytes) {
    if (bytes.size() < 4) malformed("MeCab char.bin is truncated");
    const std::int64_t n = u32At(bytes, 0);
    // The count takes 4 bytes, each category name 32, and the character table 4 * 65535 = 262140;
    // together that is 32 * n + 262144.
    if (n == 0 || static_cast<std::int64_t>(bytes.size()) != 32 * n + 262144)
        malformed("MeCab char.bin is " + std::to_string(bytes.size()) + " bytes with " + std::to_string(n) +
                  " categories");
}

void validateConnectionMatrix(std::string_view bytes) {
    if (bytes.size() < 4) malformed("MeCab matrix.bin is truncated");
    const std::int64_t left = u16At(bytes, 0), right = u16At(bytes, 2);
    // Two 16-bit counts, then one 16-bit cost per pair: 2 by 3 contexts make 4 + 2 * 2 * 3 = 16
    // bytes.
    if (left == 0 || right == 0 || static_cast<std::int64_t>(bytes.size()) != 4 + 2 * left * right)
        malformed("MeCab matrix.bin is " + std::to_string(bytes.size()) + " bytes for " + std::to_string(left) +
                  "\u00D7" + std::to_string(right) + " contexts");
}

std::string column(std::string_view text, std::size_t begin, std::size_t end) {
    const std::string_view value = text.substr(begin, end - begin);
    return value == "*" ? std::string() : std::string(value);
}

}  // namespace

// A constructor that throws never reaches the destructor, so each failure path closes the
// descriptor itself. On success the descriptor is closed too, since a mapping stays valid without
// it.
JapaneseMappedFile::JapaneseMappedFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fileError("cannot open", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        fileError("cannot read", path, error);
    }
    // Opening a directory for reading succeeds, so the kind of file has to be checked separately.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        fileError("not a regular file", path, EINVAL);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero. An empty file is left unmapped here, and the size checks of
    // the callers report it.
    if (size_ > 0) {
        void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            fileError("cannot map", path, error);
        }
        data_ = static_cast<const char*>(mapping);
        mapped_ = true;
    }
    ::close(fd);
}

JapaneseMappedFile::~JapaneseMappedFile() {
    if (mapped_) ::munmap(const_cast<char*>(data_), size_);
}

// `data_` is a view into the mapping that `file_` owns, so the two must stay together. Copies of a
// lexicon share one mapping.
JapaneseMecabDictionary::Lexicon::Lexicon(const fs::path& url)
    : file_(std::make_shared<JapaneseMappedFile>(url)), data_(file_->bytes()) {
    validateLexicon(data_, url.filename().string());
    const std::int64_t trie = u32At(data_, 24), tokens = u32At(data_, 28), features = u32At(data_, 32);
    dartsUnits_ = trie / 8;
    tokensOffset_ = headerSize + trie;
    tokenCount_ = tokens / 16;
    featuresOffset_ = headerSize + trie + tokens;
    featuresLength_ = features;
    leftSize_ = u32At(data_, 16);
    rightSize_ = u32At(data_, 20);

    // Where each three-byte sequence leads from the root, walked once here:
    // most lookups start with a kana or kanji, and their first three steps,
    // taken in three scattered places of the trie, become one read.
    if (dartsUnits_ < 1) return;
    // A key ends at `node` when the unit at that very index names it as its parent and has a
    // negative base. That base holds the key's value.
    const auto accepts = [&](std::int64_t node) {
        if (node < 0 || node >= dartsUnits_) return false;
        const Unit u = unit(node);
        return u.check == static_cast<std::uint32_t>(node) && u.base < 0;
    };
    afterThreeBytes_.assign(threeByteSequences, nowhere);
    for (std::size_t index = 0; index < threeByteSequences; ++index) {
        // The index is the 16 payload bits of the sequence, which is the code point itself: 0x3042
        // gives E3 81 82, the bytes of あ. eachPrefix packs its three bytes back into the same
        // index, so both formulas must change together.
        const unsigned char sequence[3] = {static_cast<unsigned char>(0xE0 | index >> 12),
                                           static_cast<unsigned char>(0x80 | (index >> 6 & 0x3F)),
                                           static_cast<unsigned char>(0x80 | (index & 0x3F))};
        std::int64_t node = unit(0).base;
        std::int32_t outcome = nowhere;
        for (std::size_t depth = 0; depth < 3; ++depth) {
            // A key that ends before the sequence does (only in a damaged
            // dictionary) is found by the byte walk.
            if (accepts(node)) {
                outcome = walkBytes;
                break;
            }
            // The child for byte b sits at node + b + 1; the extra one keeps the node's own slot
            // free for the end-of-key unit. A child is genuine only if its check equals the node,
            // as the units of different nodes are interleaved.
            const std::int64_t p = node + sequence[depth] + 1;
            if (p < 0 || p >= dartsUnits_ || node < 0 || unit(p).check != static_cast<std::uint32_t>(node)) break;
            node = unit(p).base;
            // Whether a key ends after the third byte is not tested here; eachPrefix does that
            // when it goes on from this node.
            if (depth == 2 && node >= 0 && node < dartsUnits_) outcome = static_cast<std::int32_t>(node);
        }
        afterThreeBytes_[index] = outcome;
    }
}

// Calls found(value, length) for every key that is a prefix of
// bytes[start...], shortest first.
template <typename Found>
void JapaneseMecabDictionary::Lexicon::eachPrefix(std::string_view bytes, std::size_t start, Found&& found) const {
    if (dartsUnits_ < 1) return;
    auto acceptAt = [&](std::int64_t node, std::int64_t length) {
        if (node < 0 || node >= dartsUnits_) return;
        const Unit u = unit(node);
        // Values are stored as -value - 1 so that zero is negative too: base -1 means value 0, and
        // base -771 means 770.
        if (u.check == static_cast<std::uint32_t>(node) && u.base < 0) found(-static_cast<std::int64_t>(u.base) - 1, length);
    };
    std::int64_t node = unit(0).base;
    std::size_t i = start;
    // The shortcut applies only to a complete three-byte sequence. Other leads, broken sequences
    // and the last one or two bytes take the byte walk from the root.
    if (start + 3 <= bytes.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
        if ((b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
            const std::int32_t after =
                afterThreeBytes_[static_cast<std::size_t>((b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F))];
            // No key starts with these three bytes, and none ends inside them, so nothing can be
            // found.
            if (after == nowhere) return;
            if (after != walkBytes) {
                // Lengths 0 to 2 can be skipped without a test, because a key ending there would
                // have marked the sequence as walkBytes.
                node = after;
                i = start + 3;
            }
        }
    }
    // Testing before each step gives the shortest key first. The first missing child ends the
    // search, since a longer key would have to pass through it.
    for (; i < bytes.size(); ++i) {
        acceptAt(node, static_cast<std::int64_t>(i - start));
        const std::int64_t p = node + static_cast<unsigned char>(bytes[i]) + 1;
        if (p < 0 || p >= dartsUnits_ || node < 0 || unit(p).check != static_cast<std::uint32_t>(node)) return;
        node = unit(p).base;
    }
    // The rest of the text may itself be a key, which the loop cannot see because it tests only
    // before a further byte. A start past the end gives length 0 instead of wrapping around.
    acceptAt(node, static_cast<std::int64_t>(bytes.size() - std::min(start, bytes.size())));
}

std::vector<std::pair<std::int64_t, std::int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t start) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    eachPrefix(bytes, start, [&](std::int64_t value, std::int64_t length) { found.emplace_back(value, length); });
    return found;
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                       std::size_t start) const {
    std::vector<Entry> result;
    appendEntries(bytes, start, result);
    return result;
}

// Adds to `into` without clearing it, so a caller can collect from several lookups in one vector.
void JapaneseMecabDictionary::Lexicon::appendEntries(std::string_view bytes, std::size_t start,
                                                     std::vector<Entry>& into) const {
    eachPrefix(bytes, start, [&](std::int64_t value, std::int64_t length) {
        // A value packs the number of entries in its low 8 bits and the index of the first above
        // them: 770 = 3 * 256 + 2 stands for tokens 3 and 4.
        const std::int64_t count = value & 0xFF, first = value >> 8;
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t index = first + k;
            // Keeps a damaged value from reading past the token section into the feature text.
            if (index >= tokenCount_) continue;
            const auto offset = static_cast<std::size_t>(tokensOffset_ + 16 * index);
            // The field at offset 6 is signed: the stored 0xFF38 becomes -200. Without the cast it
            // would be read as 65336.
            into.push_back(Entry{length, u16At(data_, offset), u16At(data_, offset + 2),
                                 static_cast<std::int16_t>(u16At(data_, offset + 6)), u32At(data_, offset + 8)});
        }
    });
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(
    std::string_view forExactKey) const {
    std::vector<Entry> all = entries(forExactKey, 0);
    // The prefix search also returns shorter keys. Looking up 先生 (6 bytes) drops what was found
    // for 先 (3 bytes).
    std::erase_if(all, [&](const Entry& e) { return e.byteLength != static_cast<std::int64_t>(forExactKey.size()); });
    return all;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t at) const {
    // An offset outside the section gives a feature with empty columns, not an error.
    if (at < 0 || at >= featuresLength_) return {};
    std::string_view text = data_.substr(static_cast<std::size_t>(featuresOffset_ + at),
                                         static_cast<std::size_t>(featuresLength_ - at));
    // A feature ends at its NUL. Without one the view runs to the end of the section, and no
    // further.
    text = text.substr(0, text.find('\0'));
    // Declared outside the block because `text` points into it until the columns are copied out.
    std::string repaired;
    if (!orvanta::platform::isValidUtf8(text)) {
        repaired = lossyUtf8(text);
        text = repaired;
    }
    // Three commas are enough to bound the three columns used; later ones are ignored. "a,b,*"
    // gives first column a, pron b and an empty kana, and a column that is absent stays empty as
    // well.
    std::size_t commas[3];
    std::size_t found = 0;
    for (std::size_t i = 0; i < text.size() && found < 3; ++i)
        if (text[i] == ',') commas[found++] = i;
    Feature f;
    f.firstColumn = column(text, 0, found == 0 ? text.size() : commas[0]);
    if (found >= 1) f.pron = column(text, commas[0] + 1, found >= 2 ? commas[1] : text.size());
    if (found >= 2) f.kana = column(text, commas[1] + 1, found >= 3 ? commas[2] : text.size());
    return f;
}

namespace {

// A column as feature() reads it: ASCII commas are never part of a damaged
// sequence, so repairing one column alone gives what repairing the whole
// feature would.
void assignColumn(std::string& into, std::string_view value) {
    if (value == "*")
        into.clear();
    else if (orvanta::platform::isValidUtf8(value))
        into.assign(value);
    else
        into = lossyUtf8(value);
}

}  // namespace

// Gives the same pron and kana as feature(), but without building the first column or a new
// Feature, and the caller's strings can keep their storage between calls. Both are cleared first,
// so a bad offset or a missing column leaves no reading from an earlier word.
void JapaneseMecabDictionary::Lexicon::readings(std::int64_t at, std::string& pron, std::string& kana) const {
    pron.clear();
    kana.clear();
    if (at < 0 || at >= featuresLength_) return;
    const char* const begin = data_.data() + featuresOffset_ + at;
    const char* const end = data_.data() + featuresOffset_ + featuresLength_;
    // Up to the third comma or the feature's end, whichever comes first.
    const char* commas[3];
    std::size_t found = 0;
    const char* p = begin;
    // The end is tested before the byte is read, so a last feature without a NUL does not lead
    // past the section.
    for (; p != end && *p != '\0'; ++p)
        if (*p == ',') {
            commas[found++] = p;
            if (found == 3) break;
        }
    // Closes the last column when there are fewer than three commas. For "a,b,c,d" the scan stops
    // at the comma after c, giving pron b and kana c; for "a,b" it stops at the end and gives pron
    // b alone.
    const char* const stop = p;
    const auto between = [](const char* from, const char* to) {
        return std::string_view(from + 1, static_cast<std::size_t>(to - from - 1));
    };
    if (found >= 1) assignColumn(pron, between(commas[0], found >= 2 ? commas[1] : stop));
    if (found >= 2) assignColumn(kana, between(commas[1], found >= 3 ? commas[2] : stop));
}

JapaneseMecabDictionary::JapaneseMecabDictionary(const fs::path& directory)
    : system_(directory / "sys.dic"), unknown_(directory / "unk.dic") {
    charFile_ = std::make_shared<JapaneseMappedFile>(directory / "char.bin");
    charData_ = charFile_->bytes();
    validateCharCategories(charData_);
    const std::int64_t n = u32At(charData_, 0);
    for (std::int64_t w = 0; w < n; ++w) {
        std::string_view slot = charData_.substr(static_cast<std::size_t>(4 + 32 * w), 32);
        // A name that fills its slot has no NUL and is taken with all 32 bytes.
        categoryNames_.push_back(lossyUtf8(slot.substr(0, slot.find('\0'))));
    }
    charMapOffset_ = 4 + 32 * n;

    matrixFile_ = std::make_shared<JapaneseMappedFile>(directory / "matrix.bin");
    matrix_ = matrixFile_->bytes();
    validateConnectionMatrix(matrix_);
    leftSize_ = u16At(matrix_, 0);
    rightSize_ = u16At(matrix_, 2);
    zeroRow_.assign(static_cast<std::size_t>(2 * leftSize_), 0);
    // Shared by pointer because atomics cannot be copied; copies of the dictionary use one cache.
    spreads_ = std::make_shared<Spreads>(static_cast<std::size_t>(leftSize_));
    dearestOut_.assign(static_cast<std::size_t>(leftSize_), 0);
    cheapestOut_.assign(static_cast<std::size_t>(leftSize_), 0);
    // `left` runs to rightSize_ and `right` to leftSize_. The crossing belongs to the layout: a
    // row holds leftSize_ costs, and the two arrays filled here have that length.
    for (std::int64_t left = 0; left < rightSize_; ++left) {
        const ConnectionRow row = connectionRow(left);
        for (std::int64_t right = 0; right < leftSize_; ++right) {
            const auto cost = static_cast<std::int32_t>(row.cost(right));
            auto& dearest = dearestOut_[static_cast<std::size_t>(right)];
            auto& cheapest = cheapestOut_[static_cast<std::size_t>(right)];
            // Both arrays start at 0, so they bound the costs together with zero. Costs 120, -300
            // and 50 give 120 and -300, while 40 and 90 give 90 and 0.
            dearest = std::max(dearest, cost);
            cheapest = std::min(cheapest, cost);
        }
    }

    // The context ids in the entries index the matrix, so both dictionaries must have been built
    // for the same context counts.
    for (const Lexicon* lexicon : {&system_, &unknown_})
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            malformed("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                      std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) +
                      "\u00D7" + std::to_string(rightSize_));

    // Character types are eight bits wide: names past 255 are never asked for.
    const std::size_t named = std::min<std::size_t>(categoryNames_.size(), 256);
    for (std::size_t type = 0; type < named; ++type) unknownByType_.push_back(unknown_.entries(categoryNames_[type]));
    // DEFAULT goes last, after the named categories, because unknownEntries falls back to the
    // final slot. It also means the vector is never empty.
    unknownByType_.push_back(unknown_.entries(std::string_view("DEFAULT")));

    // A few Sino-Japanese words common enough for any full dictionary to list.
    for (const std::string_view word : {"先生", "映画", "時計", "英語", "経済", "丁寧", "政府", "計画"})
        for (const Entry& e : system_.entries(word))
            spellsLongE_ = spellsLongE_ || system_.feature(e.featureOffset).pron.find("ー") != std::string::npos;
}

// Runs the constructor's check for one file and unmaps it again. A file of another name only has
// to have contents. That the files fit each other, as in their context counts, is checked only on
// construction.
void JapaneseMecabDictionary::validateAsset(const std::string& named, const fs::path& at) {
    const JapaneseMappedFile file(at);
    const std::string_view bytes = file.bytes();
    if (named == "sys.dic" || named == "unk.dic") return validateLexicon(bytes, named);
    if (named == "char.bin") return validateCharCategories(bytes);
    if (named == "matrix.bin") return validateConnectionMatrix(bytes);
    if (bytes.empty()) malformed("Japanese G2P asset " + named + " is empty");
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const noexcept {
    // The table covers U+0000 to U+FFFE; a scalar from U+FFFF up, such as a rare kanji outside the
    // basic plane, takes entry 0. あ (0x3042) is read 4 * 12354 = 49416 bytes into the table.
    const std::int64_t index = scalar < 0xFFFF ? static_cast<std::int64_t>(scalar) : 0;
    static_assert(charTableEntries == 0xFFFF);
    return CharInfo{u32At(charData_, static_cast<std::size_t>(charMapOffset_ + 4 * index))};
}

// The trailing parentheses set each row pointer to null, which means that the row has not been
// made yet.
JapaneseMecabDictionary::Spreads::Spreads(std::size_t contexts)
    : rows(new std::atomic<std::atomic<std::int16_t>*>[contexts]()), count(contexts) {}

JapaneseMecabDictionary::Spreads::~Spreads() {
    // Relaxed is enough, as the last owner runs this and no other thread can still be using the
    // rows. Deleting a null row does nothing.
    for (std::size_t k = 0; k < count; ++k) delete[] rows[k].load(std::memory_order_relaxed);
}

// The most by which `better` can cost more than `worse` before the same following context, never
// below 0. If `better` costs 100 and 300 where `worse` costs 80 and 350, the differences are 20
// and -50 and the spread is 20. A path ending in `better` that is already cheaper by that much
// cannot be overtaken by one ending in `worse`, whatever follows. The maximum value means that no
// bound is given.
std::int64_t JapaneseMecabDictionary::workOutSpread(std::int64_t better, std::int64_t worse) const noexcept {
    constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::atomic<std::int16_t>*>& slot = spreads_->rows[static_cast<std::size_t>(better)];
    // Pairs with the release in the exchange below, so a thread that sees the pointer also sees
    // the zeroed cells behind it.
    std::atomic<std::int16_t>* row = slot.load(std::memory_order_acquire);
    if (row == nullptr) {
        // A few hundred rows of a few kilobytes for a full dictionary.
        constexpr std::size_t budget = std::size_t{16} << 20;
        const auto rowBytes = static_cast<std::size_t>(leftSize_) * sizeof(std::int16_t);
        // Past the budget the answer is simply unbounded, which is correct though less useful.
        // With 6000 contexts a row takes 12000 bytes, which leaves room for 1398 rows.
        if ((spreads_->made.load(std::memory_order_relaxed) + 1) * rowBytes > budget) return unbounded;
        // The function is noexcept, so a failed allocation must come back as null and not as an
        // exception.
        auto* made = new (std::nothrow) std::atomic<std::int16_t>[static_cast<std::size_t>(leftSize_)]();
        if (made == nullptr) return unbounded;
        // Two threads may make the same row. The loser's exchange loads the winner's pointer into
        // `row`, so it can delete its own array and go on with the shared one.
        if (slot.compare_exchange_strong(row, made, std::memory_order_acq_rel)) {
            spreads_->made.fetch_add(1, std::memory_order_relaxed);
            row = made;
        } else {
            delete[] made;
        }
    }
    std::int64_t spread = 0;
    for (std::int64_t left = 0; left < rightSize_; ++left)
        spread = std::max(spread, connectionCost(better, left) - connectionCost(worse, left));
    // Cells hold spread + 1 because 0 means not worked out yet: a spread of 20 is stored as 21. A
    // spread whose stored form would reach tooWide is stored as that mark, since costs differ by
    // more than 16 bits can hold.
    const bool wide = spread >= Spreads::tooWide - 1;
    // Threads that work out the same cell store the same value, so no ordering between them is
    // needed.
    row[worse].store(wide ? Spreads::tooWide : static_cast<std::int16_t>(spread + 1), std::memory_order_relaxed);
    return wide ? unbounded : spread;
}

const std::vector<JapaneseMecabDictionary::Entry>& JapaneseMecabDictionary::unknownEntries(
    std::uint32_t type) const noexcept {
    // With 11 categories the vector has 12 slots: type 10 gets its own, and type 11 or above gets
    // DEFAULT.
    return type + 1 < unknownByType_.size() ? unknownByType_[type] : unknownByType_.back();
}


}  // namespace nimbrel
