#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

// Read-only bytes of one file, memory-mapped when it is not empty.
class JapaneseMappedFile {
public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened
    // or mapped.
    explicit JapaneseMappedFile(const std::filesystem::path& path);
    ~JapaneseMappedFile();
    JapaneseMappedFile(const JapaneseMappedFile&) = delete;
    JapaneseMappedFile& operator=(const JapaneseMappedFile&) = delete;

    std::string_view bytes() const noexcept { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

// The four files of a compiled MeCab-format dictionary (sys.dic, unk.dic,
// char.bin, matrix.bin), mapped and read in place. Immutable once built;
// lookups never fail.
class JapaneseMecabDictionary {
public:
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry&) const = default;
    };

    struct Feature {
        std::string firstColumn;
        std::string pron;
        std::string kana;
        bool operator==(const Feature&) const = default;
    };

    struct CharInfo {
        std::uint32_t raw = 0;
        std::uint32_t categories() const noexcept { return raw & 0x3FFFFu; }
        std::uint32_t defaultType() const noexcept { return (raw >> 18) & 0xFFu; }
        std::uint32_t length() const noexcept { return (raw >> 26) & 0xFu; }
        bool group() const noexcept { return ((raw >> 30) & 1u) != 0; }
        bool invoke() const noexcept { return ((raw >> 31) & 1u) != 0; }
        // Whether the scalar belongs to category `type` (none past bit 17).
        bool isKindOf(std::uint32_t type) const noexcept { return type < 18 && ((categories() >> type) & 1u) != 0; }
    };

    // One lexicon file (sys.dic or unk.dic).
    class Lexicon {
    public:
        explicit Lexicon(const std::filesystem::path& url);

        // Every key that is a prefix of bytes[start...], shortest first, as
        // (value, length in bytes).
        std::vector<std::pair<std::int64_t, std::int64_t>> commonPrefixSearch(std::string_view bytes,
                                                                               std::size_t start) const;
        std::vector<Entry> entries(std::string_view bytes, std::size_t start) const;
        // The same entries appended to `into`, which allocates nothing once it has room.
        void appendEntries(std::string_view bytes, std::size_t start, std::vector<Entry>& into) const;
        std::vector<Entry> entries(std::string_view forExactKey) const;
        Feature feature(std::int64_t at) const;
        // The second and third columns of the feature at `at` ("*" as empty),
        // without the rest of the feature: what a word's reading needs.
        void readings(std::int64_t at, std::string& pron, std::string& kana) const;

        std::int64_t leftSize() const noexcept { return leftSize_; }
        std::int64_t rightSize() const noexcept { return rightSize_; }
        std::int64_t tokenCount() const noexcept { return tokenCount_; }

    private:
        struct Unit {
            std::int32_t base;
            std::uint32_t check;
        };
        // Read on every byte of every lookup: kept inline.
        Unit unit(std::int64_t index) const noexcept {
            const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + dartsOffset_ + 8 * index;
            return {static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                              std::uint32_t(p[3]) << 24),
                    std::uint32_t(p[4]) | std::uint32_t(p[5]) << 8 | std::uint32_t(p[6]) << 16 | std::uint32_t(p[7]) << 24};
        }
        template <typename Found>
        void eachPrefix(std::string_view bytes, std::size_t start, Found&& found) const;

        std::shared_ptr<JapaneseMappedFile> file_;
        std::string_view data_;
        std::int64_t dartsOffset_ = 72;
        std::int64_t dartsUnits_ = 0;
        std::int64_t tokensOffset_ = 0;
        std::int64_t tokenCount_ = 0;
        std::int64_t featuresOffset_ = 0;
        std::int64_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
        // By the low bits of a three-byte UTF-8 sequence (lead 0xE0 to 0xEF):
        // the node reached from the root through its bytes when no key ends on
        // the way, `nowhere` when the walk stops inside it, or `walkBytes`.
        static constexpr std::size_t threeByteSequences = 1 << 16;
        static constexpr std::int32_t nowhere = -1;
        static constexpr std::int32_t walkBytes = -2;
        std::vector<std::int32_t> afterThreeBytes_;
    };

    // Throws KokoroAneError::ModelNotLoaded for a malformed file and the file
    // system's error for one that cannot be read.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    // The downloader's check of one Japanese asset, chosen by its file name.
    static void validateAsset(const std::string& named, const std::filesystem::path& at);

    CharInfo charInfo(char32_t scalar) const noexcept;
    // Cost of a word with right context `rightID` followed by one with left
    // context `leftID`; 0 outside the matrix.
    std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const noexcept {
        if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(matrix_.data()) + 4 + 2 * (rightID + leftSize_ * leftID);
        return static_cast<std::int16_t>(std::uint16_t(p[0] | p[1] << 8));
    }

    // The costs into words of one left context, by the right context before
    // them (below leftSize()).
    struct ConnectionRow {
        const unsigned char* at;
        std::int64_t cost(std::int64_t rightID) const noexcept {
            const unsigned char* p = at + 2 * rightID;
            return static_cast<std::int16_t>(std::uint16_t(p[0] | p[1] << 8));
        }
    };
    // Left contexts outside the matrix get a row of zeros.
    ConnectionRow connectionRow(std::int64_t leftID) const noexcept {
        if (leftID < 0 || leftID >= rightSize_) return {zeroRow_.data()};
        return {reinterpret_cast<const unsigned char*>(matrix_.data()) + 4 + 2 * leftSize_ * leftID};
    }

    // Whether a word of right context `better` that costs `margin` less than
    // one of `worse` is cheaper than it before every word that can follow,
    // the text's end included: whether `margin` exceeds the largest
    // difference of their connection costs over every left context (0 for a
    // left context outside the matrix). The dearer word can then never be on
    // the cheapest path, nor tie with it. Pairs the bounds below leave open
    // are worked out on first need and kept, shared by all threads; a pair
    // that finds no room, or a context outside the matrix, answers false.
    bool outweighs(std::int64_t better, std::int64_t worse, std::int64_t margin) const noexcept {
        if (margin <= 0 || better < 0 || worse < 0 || better >= leftSize_ || worse >= leftSize_) return false;
        const auto b = static_cast<std::size_t>(better), w = static_cast<std::size_t>(worse);
        // The dearest way on from one against the cheapest from the other
        // settles most pairs without their cell.
        if (dearestOut_[b] - cheapestOut_[w] < margin) return true;
        if (b == w) return true;
        if (const auto* row = spreads_->rows[b].load(std::memory_order_acquire)) {
            const std::int16_t kept = row[w].load(std::memory_order_relaxed);
            if (kept > 0) return kept != Spreads::tooWide && kept - 1 < margin;
        }
        return workOutSpread(better, worse) < margin;
    }

    const Lexicon& system() const noexcept { return system_; }
    const Lexicon& unknown() const noexcept { return unknown_; }
    const std::vector<std::string>& categoryNames() const noexcept { return categoryNames_; }
    // The unknown-word entries of a character category type: those of its
    // name in unk.dic, DEFAULT's for a type past the names.
    const std::vector<Entry>& unknownEntries(std::uint32_t type) const noexcept;
    // Whether the pronunciation column writes the long e of Sino-Japanese
    // words (センセー) rather than their spelling (センセイ).
    bool spellsLongE() const noexcept { return spellsLongE_; }
    std::int64_t leftSize() const noexcept { return leftSize_; }
    std::int64_t rightSize() const noexcept { return rightSize_; }

private:
    Lexicon system_;
    Lexicon unknown_;
    std::shared_ptr<JapaneseMappedFile> charFile_;
    std::string_view charData_;
    std::vector<std::string> categoryNames_;
    std::vector<std::vector<Entry>> unknownByType_;  // per type with a name, then DEFAULT's
    bool spellsLongE_ = false;
    std::int64_t charMapOffset_ = 0;
    std::shared_ptr<JapaneseMappedFile> matrixFile_;
    std::string_view matrix_;
    std::vector<unsigned char> zeroRow_;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
    // The spreads worked out so far, by the better context: a row of every
    // worse one (0 while not known, else the spread plus one) made on first
    // need, filled without locks and never emptied. Rows stop being made past
    // a budget, which only a dictionary with far more contexts reaches.
    struct Spreads {
        static constexpr std::int16_t tooWide = INT16_MAX;
        explicit Spreads(std::size_t contexts);
        ~Spreads();
        Spreads(const Spreads&) = delete;
        Spreads& operator=(const Spreads&) = delete;
        std::unique_ptr<std::atomic<std::atomic<std::int16_t>*>[]> rows;
        std::atomic<std::size_t> made{0};
        std::size_t count;
    };
    std::int64_t workOutSpread(std::int64_t better, std::int64_t worse) const noexcept;
    std::shared_ptr<Spreads> spreads_;
    // By right context, the dearest and the cheapest connection cost out of
    // it into any word, 0 included.
    std::vector<std::int32_t> dearestOut_;
    std::vector<std::int32_t> cheapestOut_;
};

}  // namespace nimbrel
