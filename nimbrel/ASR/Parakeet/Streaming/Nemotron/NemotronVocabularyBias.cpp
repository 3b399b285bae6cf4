/*
 * Steers a decoder's token choice towards custom terms by adding a boost to the logits of tokens
 * that begin or continue one. make() brings terms and vocabulary pieces into the same lower-cased,
 * composed form, builds a prefix trie of the terms and works out which tokens can begin one. While
 * decoding, observe() collects the emitted text, candidates() matches its end against the trie,
 * and selectToken() compares the boosted logits. selectToken() does not call observe() itself, so
 * its caller must report the emitted tokens. The collected text and cached candidates are mutable
 * state, so each stream needs its own instance.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace nimbrel {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Lower-cased (locale-independent), then canonically composed.
icu::UnicodeString lowerComposed(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without composition data the text is still usable in lower case, so a failure costs only the
    // matching of differently composed accents.
    if (U_FAILURE(status) || nfc == nullptr) return unicode;
    icu::UnicodeString composed = nfc->normalize(unicode, status);
    return U_FAILURE(status) ? unicode : composed;
}

// start and end count UTF-16 units, not characters, and must not fall inside a surrogate pair.
std::u32string scalarsOf(const icu::UnicodeString& text, std::int32_t start, std::int32_t end) {
    std::u32string scalars;
    for (std::int32_t i = start; i < end;) {
        const UChar32 scalar = text.char32At(i);
        scalars.push_back(static_cast<char32_t>(scalar));
        // A scalar above U+FFFF fills two units; stepping by one would read its second half as a
        // character of its own.
        i += U16_LENGTH(scalar);
    }
    return scalars;
}

// The user-perceived characters (grapheme clusters) of a text, as scalars.
std::vector<std::u32string> charactersOf(const icu::UnicodeString& text) {
    std::vector<std::u32string> characters;
    UErrorCode status = U_ZERO_ERROR;
    // A break iterator holds a position and cannot be shared between threads, so each thread keeps
    // one. It is created on the thread's first call only; later calls see an untouched status,
    // which is why the pointer is tested too.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator || U_FAILURE(status)) {
        // No break data: one character per scalar is the closest safe reading.
        for (const char32_t scalar : scalarsOf(text, 0, text.length())) characters.emplace_back(1, scalar);
        return characters;
    }
    // The iterator refers to the text without copying it, so it must be given the new text before
    // it is moved.
    iterator->setText(text);
    for (std::int32_t start = iterator->first(), end = iterator->next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator->next()) {
        characters.push_back(scalarsOf(text, start, end));
    }
    return characters;
}

bool isWhitespaceCharacter(const std::u32string& character) {
    // The first scalar decides for the whole cluster, so a carriage return with its line feed
    // counts as one whitespace character.
    return !character.empty() && u_hasBinaryProperty(static_cast<UChar32>(character.front()), UCHAR_WHITE_SPACE);
}

// The shortest text that reads back as the value, with at least one decimal ("3.0", "-1.25", "1e-05").
std::string decimal(float value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    // The letters in the search set recognise "1e-05", "inf" and "nan", so only a bare integer
    // such as "3" gains ".0".
    if (written.find_first_of(".ein") == std::string::npos) written += ".0";
    return written;
}

}  // namespace

bool NemotronVocabularyBias::isCjk(char32_t s) noexcept {
    return (s >= 0x3040 && s <= 0x30FF) || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF) ||
           (s >= 0xAC00 && s <= 0xD7AF) || (s >= 0xF900 && s <= 0xFAFF);
}

float NemotronVocabularyBias::effectiveBoost(const NemotronBiasTerm& term, float defaultBoost) {
    // A NaN weight fails the comparison and takes the default too.
    if (term.weight && *term.weight <= largestWeightBoost) return *term.weight;
    return defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const NemotronBiasTerm& term, float defaultBoost) {
    std::vector<std::string> kept;
    // Written as a negated comparison so that a NaN boost is refused as well.
    if (!(effectiveBoost(term, defaultBoost) > 0)) return kept;
    std::vector<const std::string*> surfaces{&term.text};
    if (term.aliases) {
        for (const std::string& alias : *term.aliases) surfaces.push_back(&alias);
    }
    for (const std::string* surface : surfaces) {
        const icu::UnicodeString unicode = toUnicode(*surface);
        bool hasCjk = false;
        for (const char32_t scalar : scalarsOf(unicode, 0, unicode.length())) hasCjk = hasCjk || isCjk(scalar);
        std::size_t visible = 0;
        for (const std::u32string& character : charactersOf(unicode)) {
            if (!isWhitespaceCharacter(character)) ++visible;
        }
        // Visible characters are counted as the reader sees them, not as bytes. "NBA" passes with
        // three, "AI" fails, and "東京" passes because a single CJK scalar lowers the minimum to
        // two. The surface is kept as written, since pieceForm() does the normalising.
        if (visible >= (hasCjk ? 2u : 3u)) kept.push_back(*surface);
    }
    return kept;
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view text) {
    const icu::UnicodeString normalised = lowerComposed(text);
    // The first character decides for the whole text: "東京 tower" becomes "東京tower" without a mark,
    // while "New York" gets a mark before "new" and before "york".
    const bool startsWithCjk = normalised.length() > 0 && isCjk(static_cast<char32_t>(normalised.char32At(0)));
    std::u32string form;
    bool atWordStart = true;
    for (const std::u32string& character : charactersOf(normalised)) {
        if (isWhitespaceCharacter(character)) {
            // Whitespace only sets a flag, and the mark is written with the next visible
            // character. A run of spaces therefore gives one mark, and trailing spaces give none.
            atWordStart = true;
            continue;
        }
        if (atWordStart && !startsWithCjk) form.push_back(wordStartMark);
        form += character;
        atWordStart = false;
    }
    return form;
}

// Boosts the pieces that spell the term's text from offset onwards, trying each longer prefix in
// turn. With "_" for the mark, "_new" from offset 0 tries "_", "_n", "_ne" and "_new": the bare
// mark and the single letter are passed over, and the other two are boosted if the vocabulary has
// them.
void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, const IdsByPiece& idsByPiece,
                                        BoostMap& into) {
    const std::u32string& form = entry.pieceForm;
    // The whole term has already been emitted, so nothing of it is left to boost.
    if (offset >= form.size()) return;
    const bool termStart = offset == 0 && form.front() == wordStartMark;
    std::u32string piece;
    std::size_t letters = 0;
    for (std::size_t i = offset; i < form.size(); ++i) {
        piece.push_back(form[i]);
        if (form[i] != wordStartMark) ++letters;
        // A bare mark fits the start of any word, so boosting it would favour unrelated words too.
        if (piece.size() == 1 && piece.front() == wordStartMark) continue;
        const auto found = idsByPiece.find(piece);
        if (found == idsByPiece.end()) continue;
        // At the start of a term a piece must carry two characters besides the mark.
        if (termStart && letters <= 1) continue;
        for (const int id : found->second) {
            const auto [slot, inserted] = into.try_emplace(id, entry.boost);
            // When several terms want the same token the largest boost counts; boosts are not
            // added up.
            if (!inserted && slot->second < entry.boost) slot->second = entry.boost;
        }
    }
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<NemotronBiasTerm>& terms,
                                                                     const std::unordered_map<int, std::string>& pieces,
                                                                     float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const NemotronBiasTerm& term : terms) {
        const float boost = effectiveBoost(term, defaultBoost);
        for (const std::string& surface : usableSurfaces(term, defaultBoost)) {
            Entry entry{pieceForm(surface), boost};
            // Emitted text longer than the longest term cannot take part in a match, so this
            // length limits what observe() keeps.
            bias->tailCap_ = std::max(bias->tailCap_, entry.pieceForm.size());
            bias->entries_.push_back(std::move(entry));
        }
    }
    // The caller must expect null: it means no term was usable, and selectToken() takes a null
    // bias as plain selection.
    if (bias->entries_.empty()) return nullptr;

    // Ids in ascending order, so every id list (and the candidate order) is fixed.
    std::vector<int> ids;
    ids.reserve(pieces.size());
    for (const auto& [id, piece] : pieces) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const int id : ids) {
        const std::string& piece = pieces.at(id);
        // Bracketed pieces such as "<blank>" or language tags are not speech text. They are never
        // boosted, and being absent from pieceById_ they also leave the collected text alone.
        if (piece.starts_with('<') && piece.ends_with('>')) continue;
        const icu::UnicodeString normalised = lowerComposed(piece);
        std::u32string key = scalarsOf(normalised, 0, normalised.length());
        // Pieces that differ only in case, such as "New" and "new", share one key, hence a list of
        // ids for each key.
        bias->idsByPiece_[key].push_back(id);
        bias->pieceById_.emplace(id, std::move(key));
    }

    for (std::size_t k = 0; k < bias->entries_.size(); ++k) {
        TrieNode* node = &bias->trieRoot_;
        for (const char32_t scalar : bias->entries_[k].pieceForm) {
            std::unique_ptr<TrieNode>& child = node->children[scalar];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
            // Each node lists all terms running through it, so reaching a node gives every term
            // that shares the prefix. "_new" and "_net" are both listed at the node for "_ne".
            node->entryIndices.push_back(static_cast<int>(k));
        }
    }

    // A term may begin at any moment, so its first pieces are worked out once here, and
    // candidates() starts from a copy of them.
    for (const Entry& entry : bias->entries_) accumulate(entry, 0, bias->idsByPiece_, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::observe(int tokenId) {
    const auto found = pieceById_.find(tokenId);
    // An id without a stored piece changes nothing, so the cached candidates stay valid.
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    // The oldest characters go first: with a cap of 4, "abcde" keeps "bcde".
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

// After this only the pieces that begin a term are boosted until observe() collects text again.
void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

// The list is built on the first call after a change and then reused. The returned reference must
// not be used once observe() has added text or resetMatchState() has run.
const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    BoostMap boosts = freshStartCandidates_;
    const std::size_t n = tail_.size();
    // Each suffix of the collected text is tried, because a term may have begun at any position in
    // it.
    for (std::size_t i = n - std::min(tailCap_, n); i < n; ++i) {
        const TrieNode* node = &trieRoot_;
        for (std::size_t j = i; j < n && node != nullptr; ++j) {
            const auto child = node->children.find(tail_[j]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (node == nullptr) continue;
        // The suffix length is also the offset into the term: after "_ne", the entry "_new"
        // continues at offset 3, so a piece "w" is boosted.
        for (const int k : node->entryIndices) accumulate(entries_[static_cast<std::size_t>(k)], n - i, idsByPiece_, boosts);
    }
    std::vector<Candidate> list;
    list.reserve(boosts.size());
    for (const auto& [id, boost] : boosts) list.push_back(Candidate{id, boost});
    cached_ = std::move(list);
    return *cached_;
}

// Logging is off for an unset or empty value, "0", and "false" in any ASCII case. Other text turns
// it on, even "no".
bool nemotronBiasLogSwitch(const char* value) noexcept {
    if (value == nullptr || *value == '\0') return false;
    const std::string_view text(value);
    if (text == "0") return false;
    constexpr std::string_view off = "false";
    if (text.size() == off.size() &&
        std::equal(text.begin(), text.end(), off.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
        return false;
    }
    return true;
}

bool nemotronBiasLogEnabled() {
    // The environment is read on the first call only, so later changes to the variable have no
    // effect in the running process.
    static const bool enabled = nemotronBiasLogSwitch(std::getenv("NIMBREL_BIAS_LOG"));
    return enabled;
}

std::string nemotronBiasFlipLine(int plain, int picked, float plainLogit, float pickedLogit,
                                 const NemotronBiasTraceContext& context) {
    const auto pieceText = [&](int id) -> std::string {
        if (!context.rawPiece) return "?";
        const std::optional<std::string> piece = context.rawPiece(id);
        return piece ? *piece : "?";
    };
    const std::string plainText = plain == context.blankIdx ? std::string("<blank>") : pieceText(plain);
    // Both numbers are logits without the boost, so the picked token normally shows the smaller
    // one: 'a'(5.0) -> 'b'(2.0).
    return "bias-flip: '" + plainText + "'(" + decimal(plainLogit) + ") -> '" + pieceText(picked) + "'(" +
           decimal(pickedLogit) + ")";
}

void traceBiasFlip(int plain, int picked, float plainLogit, float pickedLogit, const NemotronBiasTraceContext& context) {
    if (!nemotronBiasLogEnabled()) return;
    // One write per line, so lines from concurrent recognisers do not interleave.
    const std::string line = nemotronBiasFlipLine(plain, picked, plainLogit, pickedLogit, context) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int selectToken(std::span<const float> logits, NemotronVocabularyBias* bias, const NemotronBiasTraceContext& context) {
    if (logits.empty()) throw ASRError::processingFailed("Decoder returned empty logits");
    // A NaN logit never counts as the largest value.
    std::size_t plain = 0;
    for (std::size_t i = 1; i < logits.size(); ++i) {
        // A NaN held so far gives way to the first real number, and a NaN at i fails the
        // comparison. Equal logits keep the lower index, and if all are NaN the result is 0.
        if (std::isnan(logits[plain]) ? !std::isnan(logits[i]) : logits[i] > logits[plain]) plain = i;
    }
    if (bias == nullptr) return static_cast<int>(plain);
    const auto& candidates = bias->candidates();
    if (candidates.empty()) return static_cast<int>(plain);
    std::size_t best = plain;
    float score = logits[plain];
    // Strictly greater: the plain token keeps a tie, and among candidates the
    // list's ascending ids make the lowest id win.
    for (const NemotronVocabularyBias::Candidate& candidate : candidates) {
        // An id the logits do not cover is passed over, since reading it would run past the end of
        // the span.
        if (candidate.tokenId < 0 || static_cast<std::size_t>(candidate.tokenId) >= logits.size()) continue;
        // With a plain logit of 5.0, a candidate at 2.0 with boost 4.5 reaches 6.5 and wins, while
        // boost 3.0 only ties and loses. A plain token that is itself a candidate raises the score
        // the others must beat.
        const float boosted = logits[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (boosted > score) {
            best = static_cast<std::size_t>(candidate.tokenId);
            score = boosted;
        }
    }
    if (best != plain) {
        traceBiasFlip(static_cast<int>(plain), static_cast<int>(best), logits[plain], logits[best], context);
    }
    return static_cast<int>(best);
}

}  // namespace nimbrel
