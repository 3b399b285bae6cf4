/*
 * Builds binary dictionaries in memory as byte strings and saves them, and runs a Python script
 * whose output gives expected segmentations to compare with. In the first half, tokens are sorted
 * and packed by lexiconBytes, which has TrieBuilder index their keys; charBytes and matrixBytes
 * make the character and connection tables, and TinyDictionary::write puts the set into one
 * folder. These parts must agree: context ids index the matrix, and category numbers are positions
 * in categoryNames. The second half passes sentences and results through text files, and cuts
 * Japanese paragraphs into sentences.
 */
#pragma once

// Small compiled Japanese dictionaries written by the tests (the binary
// layout of sys.dic, unk.dic, char.bin and matrix.bin), and the converted
// Debian dictionaries and reference segmentations made by
// japanese_dictionary_fixtures.py.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrel/tests/support/DebianSentences.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "platform/tests/support/DebianReference.hpp"

namespace nimbrel::testing::japanese {

// Low byte first whatever the host's byte order. Bits above the lowest 16 are dropped, which lets
// put32 pass a shifted value.
inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One lexicon entry. `left` and `right` are context ids and must stay below the sizes of the
// connection matrix; `feature` is stored as given, so it must hold no NUL, which ends it in the
// file.
struct Token {
    std::string key;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::int16_t cost = 0;
    std::string feature;
};

// A double-array trie over byte keys: a state with base B has its children
// at B + byte + 1 and its key's value at B itself, all checked against B.
class TrieBuilder {
public:
    // Keys must be sorted and unique, since place() works on runs of neighbours with a common
    // prefix, and values must not be negative. The result is 8 bytes per state, base then check.
    // Example: the lone key "a" with value 257 gives the root base 1; 'a' (97) leads to slot 1 +
    // 97 + 1 = 99, whose check is 1 and base 2; slot 2 has check 2 and holds the value as -258.
    std::string build(const std::vector<std::pair<std::string, std::int32_t>>& sortedKeys) {
        bases_.clear();
        base_.assign(1, 0);
        check_.assign(1, 0xFFFFFFFFu);
        used_.assign(1, true);
        // Slot 0 is the root. place() may reallocate base_, which is harmless here because the
        // right side of an assignment is evaluated before base_[0] is.
        if (!sortedKeys.empty()) base_[0] = place(sortedKeys, 0, 0, sortedKeys.size());
        std::string out;
        for (std::size_t i = 0; i < base_.size(); ++i) {
            put32(out, static_cast<std::uint32_t>(base_[i]));
            put32(out, check_[i]);
        }
        return out;
    }

private:
    // The three arrays grow together, so one index is valid in all of them. New slots get a check
    // of 0xFFFFFFFF, which no base equals, so a lookup that lands on one fails.
    void grow(std::size_t n) {
        if (base_.size() < n) {
            base_.resize(n, 0);
            check_.resize(n, 0xFFFFFFFFu);
            used_.resize(n, false);
        }
    }
    // Grows the arrays up to the slot asked about, so once a base is accepted place() can write to
    // its slots without a bounds check.
    bool freeAt(std::size_t i) {
        grow(i + 1);
        return !used_[i];
    }
    // Lays out the state reached by the first `depth` bytes shared by keys[lo, hi), then its
    // children recursively, and returns its base. The range must not be empty. The caller stores
    // the base, because only it knows the slot that leads here.
    std::int32_t place(const std::vector<std::pair<std::string, std::int32_t>>& keys, std::size_t depth, std::size_t lo,
                       std::size_t hi) {
        // The key that ends here is a prefix of the others in the range, so sorting puts it first
        // and looking at keys[lo] is enough.
        const bool terminal = keys[lo].first.size() == depth;
        std::vector<unsigned char> bytes;
        for (std::size_t i = lo; i < hi; ++i)
            if (keys[i].first.size() > depth) {
                const auto b = static_cast<unsigned char>(keys[i].first[depth]);
                if (bytes.empty() || bytes.back() != b) bytes.push_back(b);
            }
        // First fit from 1 upwards; slot 0 stays the root's. Each state searches from the start
        // again, filling gaps left by earlier ones.
        std::size_t b0 = 1;
        for (;; ++b0) {
            // A base is never shared, or a state would see another's transitions.
            bool ok = !bases_.contains(b0) && (!terminal || freeAt(b0));
            for (const auto b : bytes) ok = ok && freeAt(b0 + b + 1);
            if (ok) break;
        }
        const auto B = static_cast<std::int32_t>(b0);
        bases_.insert(b0);
        // The value's slot is its own check. A child sits at least one slot above its parent's
        // base, even for byte 0, so it cannot be mistaken for a value.
        if (terminal) {
            used_[b0] = true;
            check_[b0] = b0;
            // Storing -value - 1 makes even value 0 negative, which tells it from a base, always 1
            // or more.
            base_[b0] = -keys[lo].second - 1;
        }
        // All child slots are claimed before any recursion; otherwise a grandchild could settle in
        // a slot meant for a later sibling.
        for (const auto b : bytes) {
            used_[b0 + b + 1] = true;
            check_[b0 + b + 1] = static_cast<std::uint32_t>(b0);
        }
        std::size_t i = terminal ? lo + 1 : lo;
        for (const auto b : bytes) {
            std::size_t j = i;
            while (j < hi && static_cast<unsigned char>(keys[j].first[depth]) == b) ++j;
            // Keys i to j share this byte, so they form the child's whole sub-tree.
            const std::int32_t child = place(keys, depth + 1, i, j);
            base_[b0 + b + 1] = child;
            i = j;
        }
        return B;
    }
    std::vector<std::int32_t> base_;
    std::vector<std::uint32_t> check_;
    std::vector<bool> used_;
    std::set<std::size_t> bases_;
};

// A lexicon file; keys with several tokens keep them consecutive.
inline std::string lexiconBytes(std::vector<Token> tokens, std::uint32_t leftSize, std::uint32_t rightSize) {
    // The stable sort brings equal keys together and keeps their tokens in the order given.
    std::stable_sort(tokens.begin(), tokens.end(), [](const Token& a, const Token& b) { return a.key < b.key; });
    std::vector<std::pair<std::string, std::int32_t>> keys;
    std::string records, features;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // A key's value is its first token's index shifted left by 8, plus its number of tokens.
        // Two tokens from index 3 on give 3 * 256 + 2 = 770. The count has only the low byte, so a
        // key may have at most 255 tokens.
        if (keys.empty() || keys.back().first != tokens[i].key)
            keys.emplace_back(tokens[i].key, static_cast<std::int32_t>(i << 8));
        keys.back().second += 1;
        // Each record takes 16 bytes, in the order of the sorted tokens, so the index in a trie
        // value finds it directly. The feature is referred to by its byte offset in the features
        // block.
        put16(records, tokens[i].left);
        put16(records, tokens[i].right);
        put16(records, 0);
        put16(records, static_cast<std::uint16_t>(tokens[i].cost));
        put32(records, static_cast<std::uint32_t>(features.size()));
        put32(records, 0);
        features += tokens[i].feature;
        features += '\0';
    }
    while (features.size() % 4) features += '\0';
    const std::string trie = TrieBuilder().build(keys);
    std::string out;
    // The header is ten 32-bit numbers and a 32-byte charset name, 72 bytes in all. The sizes of
    // the three blocks are written in the order in which the blocks follow.
    put32(out, 0xEF718F77u);
    put32(out, 102);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(tokens.size()));
    put32(out, leftSize);
    put32(out, rightSize);
    put32(out, static_cast<std::uint32_t>(trie.size()));
    put32(out, static_cast<std::uint32_t>(records.size()));
    put32(out, static_cast<std::uint32_t>(features.size()));
    put32(out, 0);
    out += std::string("UTF-8").append(27, '\0');
    return out + trie + records + features;
}

// `first` and `last` are both included; `type` is a position in the category names.
struct CharRange {
    char32_t first;
    char32_t last;
    std::uint32_t type;
    bool invoke = false;
    bool group = false;
    std::uint32_t length = 0;
};

// Packs one character's properties: a bit mask of categories in bits 0 to 17, the main category
// from bit 18, the length from bit 26, then group and invoke. So `type` must be at most 17 and
// `length` at most 15. Hiragana (type 6, length 2, no flags) gives 0x08180040.
inline std::uint32_t charInfoBits(std::uint32_t type, bool invoke, bool group, std::uint32_t length) {
    return (1u << type) | (type << 18) | (length << 26) | (group ? 1u << 30 : 0u) | (invoke ? 1u << 31 : 0u);
}

// Names are padded with NULs to 32 bytes and must not be longer. The table covers U+0000 to
// U+FFFE, so a range must end there at the latest; where ranges overlap, the later one wins.
inline std::string charBytes(const std::vector<std::string>& names, const std::vector<CharRange>& ranges) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(names.size()));
    for (const auto& name : names) out += name + std::string(32 - name.size(), '\0');
    std::vector<std::uint32_t> table(0xFFFF, charInfoBits(0, true, true, 0));
    for (const auto& r : ranges)
        for (char32_t c = r.first; c <= r.last; ++c) table[c] = charInfoBits(r.type, r.invoke, r.group, r.length);
    for (const auto v : table) put32(out, v);
    return out;
}

// The first number of a cost's key runs fastest: {r, l} lands in cell l * left + r. With 4 by 4
// contexts, {1, 2} is cell 9, at byte 4 + 9 * 2 = 22. Pairs without an entry cost 0.
inline std::string matrixBytes(std::uint16_t left, std::uint16_t right,
                               const std::map<std::pair<int, int>, std::int16_t>& costs) {
    std::string out;
    put16(out, left);
    put16(out, right);
    for (int l = 0; l < right; ++l)
        for (int r = 0; r < left; ++r) {
            const auto it = costs.find({r, l});
            put16(out, static_cast<std::uint16_t>(it == costs.end() ? 0 : it->second));
        }
    return out;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The category order the phonemiser relies on (symbols 3, hiragana 6,
// katakana 7).
inline const std::vector<std::string>& categoryNames() {
    static const std::vector<std::string> names{"DEFAULT", "SPACE",    "KANJI",    "SYMBOL",
                                                "NUMERIC", "ALPHA",    "HIRAGANA", "KATAKANA"};
    return names;
}

// A small dictionary: the given words (contexts 0..3, no connection costs
// unless given), one unknown entry per category, and these character
// classes: ASCII letters ALPHA (invoke, group), digits NUMERIC (invoke,
// group), hiragana HIRAGANA (length 2), katakana KATAKANA (invoke, group),
// CJK ideographs KANJI (length 2), CJK punctuation SYMBOL (invoke, group),
// ASCII blanks SPACE; everything else DEFAULT (invoke, group).
struct TinyDictionary {
    std::vector<Token> words;
    // Keys are the category names, spelled as in categoryNames().
    std::vector<Token> unknown{
        {"DEFAULT", 1, 1, 5000, "unknown,*,*"}, {"SPACE", 1, 1, 100, "unknown,*,*"},
        {"KANJI", 1, 1, 8000, "unknown,*,*"},   {"SYMBOL", 1, 1, 3000, "unknown,*,*"},
        {"NUMERIC", 1, 1, 3000, "unknown,*,*"}, {"ALPHA", 1, 1, 3000, "unknown,*,*"},
        {"HIRAGANA", 1, 1, 6000, "unknown,*,*"}, {"KATAKANA", 1, 1, 4000, "unknown,*,*"},
    };
    std::vector<CharRange> ranges{
        {U'A', U'Z', 5, true, true, 0},       {U'a', U'z', 5, true, true, 0},      {U'0', U'9', 4, true, true, 0},
        {U' ', U' ', 1, false, true, 0},      {0x3041, 0x309F, 6, false, false, 2}, {0x30A1, 0x30FF, 7, true, true, 0},
        {0x4E00, 0x9FFF, 2, false, false, 2}, {0x3001, 0x303F, 3, true, true, 0},   {0xFF01, 0xFF0F, 3, true, true, 0},
    };
    // Used for both sides of the matrix and in both lexicon headers; raise it when a word uses a
    // context id of 4 or more.
    std::uint16_t contexts = 4;
    std::map<std::pair<int, int>, std::int16_t> costs;
    std::vector<std::string> wordList;

    void write(const std::filesystem::path& dir) const {
        std::filesystem::create_directories(dir);
        // A lexicon needs at least one record; the geta mark stands in.
        writeFile(dir / "sys.dic", lexiconBytes(words.empty() ? std::vector<Token>{{"〓", 0, 0, 0, "記号,*,*"}} : words,
                                                contexts, contexts));
        writeFile(dir / "unk.dic", lexiconBytes(unknown, contexts, contexts));
        writeFile(dir / "char.bin", charBytes(categoryNames(), ranges));
        writeFile(dir / "matrix.bin", matrixBytes(contexts, contexts, costs));
        std::string list;
        for (const auto& w : wordList) list += w + "\n";
        writeFile(dir / "ja_words.txt", list);
    }
};

// Whether UTF-8 text holds a hiragana or katakana letter (U+3041 to U+30FA).
inline bool containsKana(std::string_view text) {
    // Lead byte 0xE3 covers U+3000 to U+3FFF, so the two following bytes supply the low 12 bits:
    // E3 81 8B gives 0x304B, "か". Stepping byte by byte is fine, as 0xE3 never occurs as a
    // continuation byte. The long vowel mark U+30FC alone does not count.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) != 0xE3) continue;
        const unsigned code = (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) | 0x3000u;
        if (code >= 0x3041 && code <= 0x30FA) return true;
    }
    return false;
}

inline std::filesystem::path fixtureScript() {
    return orvanta::testing::sourcePath("nimbrel/tests/support/japanese_dictionary_fixtures.py");
}

// The Debian dictionary at `source` with the pronunciation and reading
// columns moved to where the front end reads them.
inline void convertDebianDictionary(const std::filesystem::path& source, const std::filesystem::path& to, int pron,
                                    int kana) {
    orvanta::testing::runTool({"/usr/bin/python3", fixtureScript().string(), "convert", source.string(), to.string(),
                               std::to_string(pron), std::to_string(kana)});
}

// One segmented word, its three fields in the order the script's output has them.
struct ReferenceWord {
    std::string surface, pron, kana;
};

// Debian's mecab over the sentences, one list of words per sentence.
inline std::vector<std::vector<ReferenceWord>> mecabReference(const std::filesystem::path& dictionary,
                                                               const std::vector<std::string>& sentences, int pron,
                                                               int kana) {
    // Sentences must hold no line break, since a line stands for one sentence in the file passed
    // to the script.
    const orvanta::testing::TempDir dir;
    {
        // The inner scope closes the stream, so the sentences are flushed to disk before the
        // script reads them.
        std::ofstream out(dir / "sentences.txt", std::ios::binary);
        for (const auto& s : sentences) out << s << '\n';
    }
    orvanta::testing::runTool({"/usr/bin/python3", fixtureScript().string(), "reference", dictionary.string(),
                               (dir / "sentences.txt").string(), (dir / "reference.txt").string(),
                               std::to_string(pron), std::to_string(kana)});
    std::ifstream in(dir / "reference.txt", std::ios::binary);
    std::vector<std::vector<ReferenceWord>> result;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<ReferenceWord> words;
        std::size_t at = 0;
        // Words are separated by 0x1E and their three fields by 0x1F. A separator at the end of a
        // line adds no empty word, and an empty line still adds an empty list, which keeps the
        // results in step with the lines.
        while (at < line.size()) {
            std::size_t end = line.find('\x1e', at);
            if (end == std::string::npos) end = line.size();
            const std::string word = line.substr(at, end - at);
            const auto a = word.find('\x1f'), b = word.find('\x1f', a + 1);
            words.push_back({word.substr(0, a), word.substr(a + 1, b - a - 1), word.substr(b + 1)});
            at = end + 1;
        }
        result.push_back(std::move(words));
    }
    return result;
}

// Real Japanese sentences: the paragraphs of the Debian Reference's Japanese
// pages (package debian-reference-ja), markup stripped, entities decoded,
// white space folded, cut after "。", "！" and "？"; only pieces with some
// non-ASCII text. Empty when the package is not installed.
inline std::vector<std::string> debianJapaneseSentences(std::size_t limit = SIZE_MAX) {
    std::vector<std::string> sentences;
    // Trims spaces at both ends, then drops pieces that are empty or pure ASCII.
    auto keep = [&](std::string piece) {
        while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        if (std::any_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            sentences.push_back(std::move(piece));
    };
    for (const std::string& text : orvanta::testing::debianReferenceParagraphs("ja")) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::string_view rest = std::string_view(text).substr(i);
            if (rest.starts_with("。") || rest.starts_with("！") || rest.starts_with("？")) {
                // Each of the three marks takes 3 bytes in UTF-8, so the cut at i + 3 keeps the
                // mark with its sentence. A closing quote after it starts the next piece.
                keep(text.substr(start, i + 3 - start));
                start = i + 3;
            }
        }
        // Text after the last mark, such as a heading without one, counts as a sentence too.
        if (start < text.size()) keep(text.substr(start));
        // Checked once per paragraph, so the list can overshoot the limit and is cut back here.
        if (sentences.size() >= limit) {
            sentences.resize(limit);
            return sentences;
        }
    }
    return sentences;
}

}  // namespace nimbrel::testing::japanese
