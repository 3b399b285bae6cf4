/*
 * Masks a request before it reaches the wrapped backend and restores the real values in the answer
 * as it streams back. One pseudonymiser masks the system blocks and then the user text, and a copy
 * of it goes to the unmasker that receives each piece of the answer. Pieces gather in a locked
 * buffer; the text before a cut point is taken out, unmasked and emitted, and the rest waits for
 * more input. The cut is first placed a fixed number of characters before the end, then moved back
 * when a token may straddle it. The final flush has to come after the wrapped stream returns.
 */
#include "core/LLM/PseudonymizingBackend.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "core/PseudonymizerPatterns.hpp"

namespace orvanta {
namespace {

// A token may hold letters, digits, underscores and Markdown escapes; a run
// longer than this cannot hold the start of one still arriving.
constexpr std::size_t kLongestTokenRun = 64;

// Each of these brackets takes three bytes in UTF-8, so they are searched for as strings and not
// as single chars.
constexpr std::string_view kFullWidthOpen = "\xEF\xBC\xBB";   // ［
constexpr std::string_view kFullWidthClose = "\xEF\xBC\xBD";  // ］

// The byte offset `count` user-perceived characters before the end of
// `text`, or nothing when the text has `count` characters or fewer.
std::optional<std::size_t> charactersBeforeEnd(const std::string& text, std::size_t count) {
    // Break iterators carry a position and a text, so each thread has its own. It is created once
    // per thread; if that fails, the null stays and later calls on the thread throw too.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode created = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), created));
        if (U_FAILURE(created)) it.reset();
        return it;
    }();
    if (!iterator) throw std::runtime_error("ICU character boundaries unavailable");
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        throw std::runtime_error("ICU text unavailable");
    }
    // Set on every call before any movement, since the iterator outlives the call. Over a UTF-8
    // UText its positions are byte offsets, which can index `text` directly.
    iterator->setText(ut, status);
    int32_t position = iterator->last();
    for (std::size_t i = 0; i < count && position != icu::BreakIterator::DONE; ++i) position = iterator->previous();
    utext_close(ut);
    // Position 0 means nothing would lie before the cut. With a count of 28, a text of 28
    // characters yields nothing, and 30 ASCII characters yield offset 2.
    if (U_FAILURE(status) || position == icu::BreakIterator::DONE || position <= 0) return std::nullopt;
    return static_cast<std::size_t>(position);
}

// The code point ending just before `end` (a byte offset), and its start.
std::pair<UChar32, std::size_t> codePointBefore(const std::string& text, std::size_t end) {
    // `end` must be above 0, as U8_PREV reads the byte before it. An ill-formed sequence gives a
    // negative code point.
    auto offset = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, c);
    return {c, static_cast<std::size_t>(offset)};
}

UChar32 codePointAtByte(const std::string& text, std::size_t at) {
    auto offset = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    return c;
}

// The sign test comes first because ill-formed UTF-8 arrives here as a negative value; such bytes
// end a run.
bool isTokenCharacter(UChar32 c) {
    return c == '_' || c == '\\' || (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0);
}

// Every prefix of a token label as unmasking reads it (folded, upper case,
// letters only): "P", "PE", … "PERSONNE", "DATEN", …
const std::unordered_set<std::string>& labelPrefixes() {
    static const auto prefixes = [] {
        std::unordered_set<std::string> set;
        for (const auto& [label, kind] : pseudonymizer::Patterns::shared().labelAliases)
            for (std::size_t n = 1; n <= label.size(); ++n) set.insert(label.substr(0, n));
        return set;
    }();
    return prefixes;
}

// Brings a label to the form used as key in the alias table: "Date\_Nais" becomes "DATENAIS".
// Underscores and backslashes go, so escaped and plain spellings compare equal.
std::string labelLetters(std::string_view text) {
    const std::u16string folded = pseudonymizer::uppercased(pseudonymizer::fold(pseudonymizer::toUtf16(text)));
    std::u16string letters;
    for (char16_t c : folded)
        if (c != u'_' && c != u'\\') letters.push_back(c);
    return pseudonymizer::toUtf8(letters);
}

// True when `run` (letters, digits, underscores, backslashes) may be the
// start of a bare token such as "PERSONNE_1" or "DATE_NAISSANCE\_12".
bool mayStartBareToken(std::string_view run) {
    // Splits off trailing digits. "DATE_NAISSANCE\_12" leaves "DATE_NAISSANCE\_", which loses its
    // underscore, then its backslash, and is looked up whole as "DATENAISSANCE". A run such as
    // "2024" has no label and is refused.
    std::size_t digitsStart = run.size();
    while (digitsStart > 0 && run[digitsStart - 1] >= '0' && run[digitsStart - 1] <= '9') --digitsStart;
    std::string_view label = run.substr(0, digitsStart);
    if (digitsStart < run.size()) {
        // "LABEL_12": the number may go on; the label must be complete.
        if (label.empty() || label.back() != '_') return false;
        label.remove_suffix(1);
        if (!label.empty() && label.back() == '\\') label.remove_suffix(1);
        const std::string letters = labelLetters(label);
        return !letters.empty() && pseudonymizer::Patterns::shared().labelAliases.count(letters) != 0;
    }
    // No digits yet, so the label itself may be incomplete: "PERS" and "PERSONNE_" both pass as
    // prefixes of "PERSONNE". A run of underscores alone has no letters and does not.
    const std::string letters = labelLetters(label);
    return !letters.empty() && labelPrefixes().count(letters) != 0;
}

// Moves `cut` back so that no token still arriving is cut in two. Without
// any issued token only an unclosed ASCII bracket holds text back.
std::size_t safeCut(const std::string& text, std::size_t cut, bool tokensIssued) {
    const std::string_view before(text.data(), cut);
    std::optional<std::size_t> bracket;
    if (auto ascii = before.rfind('['); ascii != std::string_view::npos) bracket = ascii;
    if (tokensIssued) {
        if (auto wide = before.rfind(kFullWidthOpen); wide != std::string_view::npos && (!bracket || wide > *bracket))
            bracket = wide;
    }
    // Only the last opening bracket before the cut matters. In "voir [PERS" with the cut at 10, no
    // closing bracket follows, so the cut goes back to 5. A closing bracket of either width ends
    // the hold, whichever width opened it.
    if (bracket) {
        const std::string_view tail = before.substr(*bracket);
        if (tail.find(']') == std::string_view::npos && tail.find(kFullWidthClose) == std::string_view::npos) {
            cut = *bracket;
            if (tokensIssued && cut > 0 && text[cut - 1] == '\\') --cut;  // a Markdown-escaped bracket
            return cut;
        }
    }
    if (!tokensIssued || cut == 0 || cut >= text.size()) return cut;
    const UChar32 next = codePointAtByte(text, cut);
    // The backslash lies just before the cut and the bracket just after it; both have to stay in
    // the buffer to be unmasked together.
    if ((next == '[' || next == 0xFF3B) && text[cut - 1] == '\\') return cut - 1;  // "\[" arriving
    if (!isTokenCharacter(next)) return cut;
    // The cut falls before a token character, so the run it may split is walked back to its start.
    // In "avec PERSONNE_12" with the cut at 15, just before the "2", the start is 5 and
    // "PERSONNE_1" is tested, so 5 is returned.
    std::size_t start = cut;
    while (start > 0) {
        auto [c, previous] = codePointBefore(text, start);
        if (!isTokenCharacter(c)) break;
        start = previous;
        if (cut - start > kLongestTokenRun) return cut;
    }
    return mayStartBareToken(std::string_view(text).substr(start, cut - start)) ? start : cut;
}

}  // namespace

StreamingUnmasker::StreamingUnmasker(Pseudonymizer pseudonymizer) : pseudonymizer_(std::move(pseudonymizer)) {}

// The buffer is changed under the lock, but unmasking and the callback run after its release, so a
// callback that calls back into this object does not deadlock. A cut of 0 takes nothing and emits
// nothing.
void StreamingUnmasker::push(std::string_view piece, const LLMBackend::TextCallback& emit) {
    std::string taken;
    {
        std::lock_guard lock(mutex_);
        pending_.append(piece);
        auto cut = charactersBeforeEnd(pending_, holdBack);
        if (!cut) return;
        const std::size_t safe = safeCut(pending_, *cut, pseudonymizer_.mappingCount() > 0);
        taken = pending_.substr(0, safe);
        pending_.erase(0, safe);
    }
    if (!taken.empty()) emit(pseudonymizer_.unmask(taken));
}

// No cut is sought here: whatever is left goes out, even after an unclosed bracket. The swap
// empties the buffer, so a second call without new input emits nothing.
void StreamingUnmasker::finish(const LLMBackend::TextCallback& emit) {
    std::string taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
    }
    if (!taken.empty()) emit(pseudonymizer_.unmask(taken));
}

PseudonymizingBackend::PseudonymizingBackend(std::shared_ptr<LLMBackend> inner, std::vector<std::string> knownNames,
                                             std::vector<std::string> knownCompanies, PseudonymizerServices services)
    : inner_(std::move(inner)),
      names_(std::move(knownNames)),
      companies_(std::move(knownCompanies)),
      services_(services) {
    // The other methods use the pointer without a check, so null is refused here.
    if (!inner_) throw std::invalid_argument("PseudonymizingBackend needs a backend to wrap");
}

LLMUsage PseudonymizingBackend::stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop) {
    Pseudonymizer pseudonymizer(names_, companies_, services_);

    // Fields are copied one by one; a field added to the request type has to be copied here too,
    // or the wrapped backend sees its default.
    LLMRequest masked;
    masked.model = request.model;
    masked.maxTokens = request.maxTokens;
    masked.trustedBlocks = request.trustedBlocks;
    try {
        // Blocks first, then the user text: numbering follows first appearance.
        masked.systemBlocks.reserve(request.systemBlocks.size());
        for (std::size_t i = 0; i < request.systemBlocks.size(); ++i) {
            const std::string& block = request.systemBlocks[i];
            // Each block gives exactly one block at the same index, which keeps the copied
            // trusted-block marks valid.
            masked.systemBlocks.push_back(request.isTrustedBlock(i) ? block : pseudonymizer.mask(block));
        }
        masked.user = pseudonymizer.mask(request.user);
    } catch (const PseudonymizerError&) {
        // Thrown before the wrapped backend is called, so a request that cannot be masked is not
        // sent, even in part.
        throw LLMError(LLMError::Transport{std::string(maskingRefusedMessage)});
    }

    // Built only after the last mask() call, since it takes the pseudonymiser by value.
    StreamingUnmasker unmasker(pseudonymizer);
    const LLMUsage usage =
        inner_->stream(masked, [&](std::string_view piece) { unmasker.push(piece, onText); }, stop);
    unmasker.finish(onText);
    return usage;
}

void PseudonymizingBackend::prewarm() noexcept { inner_->prewarm(); }

}  // namespace orvanta
