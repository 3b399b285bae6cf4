/*
 * Finds known spellings in a text in one left-to-right pass, whatever their case, apostrophe style
 * or separator runs. add() turns each variant into a path of symbols through a trie that starts at
 * node 0, and forEachMatch() asks longestAt() to walk the same trie from each position where a
 * match may begin. Both sides must reduce characters to symbols alike, through isSeparator() and
 * foldInto(), or stored variants stop matching. The trie's edges sit in one open-addressing hash
 * table keyed by node and symbol, while terminal_ marks the nodes where a variant ends.
 */
#include "core/PseudonymizerVariants.hpp"
#include "core/PseudonymizerPatterns.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <bit>

namespace orvanta::pseudonymizer {

namespace {

// Symbols beyond the code points: a run of separators, an apostrophe.
constexpr char32_t kSeparator = 0x110000;
constexpr char32_t kApostrophe = 0x110001;

// What a variant's separator matches: white space (as the regular
// expression class \s has it) and hyphens.
bool isSeparator(char32_t c) {
    // Beyond ASCII only white space counts, so a no-break space separates but U+2011, the
    // non-breaking hyphen, does not.
    if (c < 0x80) return c == u' ' || c == u'-' || (c >= u'\t' && c <= u'\r');
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isLetterOrNumber(char32_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The full case folding of one code point, as case-insensitive matching
// compares them; returns the number of symbols written (1 to 3).
int foldInto(char32_t c, char32_t (&out)[4]) {
    if (c < 0x80) {
        out[0] = c >= u'A' && c <= u'Z' ? c + 32 : c;
        return 1;
    }
    if (c == u'\u2019') {
        out[0] = kApostrophe;
        return 1;
    }
    UChar source[2] = {0, 0};
    int32_t sourceLength = 0;
    UBool error = false;
    U16_APPEND(source, sourceLength, 2, static_cast<UChar32>(c), error);
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || length <= 0 || error) {
        out[0] = c;
        return 1;
    }
    int count = 0;
    for (int32_t i = 0; i < length && count < 4;) {
        UChar32 f;
        U16_NEXT(folded, i, length, f);
        out[count++] = static_cast<char32_t>(f);
    }
    return count;
}

std::size_t unitsOf(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// Symbols stay below 2^21 (the largest is 0x110001), so node and symbol never share bits: node 1
// with "a" gives 0x200061.
uint64_t edgeKey(uint32_t node, char32_t symbol) { return (static_cast<uint64_t>(node) << 21) ^ symbol; }

}  // namespace

std::size_t VariantMatcher::EdgeTable::slot(uint64_t key) const {
    // Fibonacci hashing: the top bits of the product spread the (node, symbol) keys.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
}

// Returns 0 for a missing edge, which is unambiguous because the root is no node's child. The
// probe ends because findOrAdd() keeps at least half the slots empty.
uint32_t VariantMatcher::EdgeTable::find(uint64_t key) const {
    if (keys_.empty()) return 0;
    for (std::size_t i = slot(key);; i = (i + 1) & (keys_.size() - 1)) {
        if (keys_[i] == key) return children_[i];
        if (keys_[i] == kEmpty) return 0;
    }
}

uint32_t VariantMatcher::EdgeTable::findOrAdd(uint64_t key, uint32_t next) {
    // Room is made before probing, since growing moves the slots: with 64 of them, the call that
    // finds 32 keys stored doubles the table.
    if ((count_ + 1) * 2 > keys_.size()) grow();
    std::size_t i = slot(key);
    for (; keys_[i] != kEmpty; i = (i + 1) & (keys_.size() - 1))
        if (keys_[i] == key) return children_[i];
    keys_[i] = key;
    children_[i] = next;
    ++count_;
    return next;
}

void VariantMatcher::EdgeTable::grow() {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<uint32_t> children = std::move(children_);
    keys_.assign(keys.empty() ? 64 : keys.size() * 2, kEmpty);
    // The size stays a power of two, as the probe's mask requires; 64 slots give a shift of 58,
    // leaving 6 bits of index. It must be set before the loop below, which calls slot().
    shift_ = 64 - std::countr_zero(keys_.size());
    children_.assign(keys_.size(), 0);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == kEmpty) continue;
        std::size_t i = slot(keys[k]);
        while (keys_[i] != kEmpty) i = (i + 1) & (keys_.size() - 1);
        keys_[i] = keys[k];
        children_[i] = children[k];
    }
}

uint32_t VariantMatcher::child(uint32_t node, char32_t symbol) const { return edges_.find(edgeKey(node, symbol)); }

void VariantMatcher::add(std::u16string_view variant) {
    uint32_t node = 0;
    bool any = false;
    auto step = [&](char32_t symbol) {
        const auto next = static_cast<uint32_t>(terminal_.size());
        node = edges_.findOrAdd(edgeKey(node, symbol), next);
        // Existing children have smaller ids than terminal_.size(), so getting `next` back means
        // the edge is new and its node needs an entry.
        if (node == next) terminal_.push_back(0);
        any = true;
    };
    bool afterSeparator = false;
    for (std::size_t i = 0; i < variant.size();) {
        const char32_t c = codePointAt(variant, i);
        i += unitsOf(c);
        if (isSeparator(c)) {
            // A run of separators is one: "Jean -- Dupont" is "Jean Dupont".
            if (!afterSeparator) step(kSeparator);
            afterSeparator = true;
            continue;
        }
        afterSeparator = false;
        if (c == u'\'') {
            step(kApostrophe);
            continue;
        }
        char32_t folded[4];
        const int count = foldInto(c, folded);
        for (int k = 0; k < count; ++k) step(folded[k]);
    }
    // An empty variant leaves the root unmarked, and a duplicate is not counted twice.
    if (any && !terminal_[node]) {
        terminal_[node] = 1;
        ++terminals_;
    }
}

// Returns the end of the longest variant starting at `start`, or -1. The walk goes on past a
// shorter hit, so "Jean Dupont" wins over "Jean", and falls back to that hit if the longer path
// fails.
int32_t VariantMatcher::longestAt(std::u16string_view text, std::size_t start) const {
    const std::size_t n = text.size();
    int32_t best = -1;
    uint32_t node = 0;
    for (std::size_t i = start; i < n;) {
        const char32_t c = codePointAt(text, i);
        if (isSeparator(c)) {
            std::size_t end = i;
            while (end < n && isSeparator(codePointAt(text, end))) end += unitsOf(codePointAt(text, end));
            node = child(node, kSeparator);
            if (node == 0) break;
            if (terminal_[node]) {
                // A variant ending in a separator takes the whole run, or gives
                // its last unit back when a letter or digit follows.
                if (end == n || !isLetterOrNumber(codePointAt(text, end)))
                    best = static_cast<int32_t>(end);
                else if (end - i >= 2)
                    best = static_cast<int32_t>(end - 1);
            }
            i = end;
            continue;
        }
        i += unitsOf(c);
        if (c == u'\'') {
            node = child(node, kApostrophe);
        } else {
            char32_t folded[4];
            const int count = foldInto(c, folded);
            // Stopping at 0 matters after the first symbol: 0 is also the root, and going on would
            // restart the walk in mid-character.
            for (int k = 0; k < count && (k == 0 || node != 0); ++k) node = child(node, folded[k]);
        }
        if (node == 0) break;
        // The boundary test keeps "Jean" from matching inside "Jeanne".
        if (terminal_[node] && (i == n || !isLetterOrNumber(codePointAt(text, i)))) best = static_cast<int32_t>(i);
    }
    return best;
}

// Reports position and length in UTF-16 units; matches never overlap, as the search resumes at the
// end of the last one.
void VariantMatcher::forEachMatch(std::u16string_view text, const std::function<void(int32_t, int32_t)>& onMatch) const {
    if (terminals_ == 0) return;
    bool afterLetterOrNumber = false;
    for (std::size_t p = 0; p < text.size();) {
        const char32_t c = codePointAt(text, p);
        // A match may not begin in the middle of a word, so "Jean" is not found in "DeJean".
        if (!afterLetterOrNumber) {
            const int32_t end = longestAt(text, p);
            if (end > static_cast<int32_t>(p)) {
                onMatch(static_cast<int32_t>(p), end - static_cast<int32_t>(p));
                p = static_cast<std::size_t>(end);
                UChar32 before;
                int32_t at = end;
                // The jump skipped the characters of the match, so the word-boundary state is read
                // again from the last one.
                U16_PREV(text.data(), 0, at, before);
                afterLetterOrNumber = isLetterOrNumber(static_cast<char32_t>(before));
                continue;
            }
        }
        afterLetterOrNumber = isLetterOrNumber(c);
        p += unitsOf(c);
    }
}

}  // namespace orvanta::pseudonymizer
