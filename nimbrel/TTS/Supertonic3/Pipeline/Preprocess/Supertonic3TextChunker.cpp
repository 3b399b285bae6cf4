/*
 * Cuts text into chunks for synthesis, aiming to keep each within a length limit counted in
 * characters. Text is split into paragraphs, and one that fits becomes a chunk as it is. A longer
 * one goes through up to three levels of greedy packing: whole sentences, then comma parts of a
 * sentence that is too long, then words of a part that is still too long. All levels append to the
 * same output list, so the order of flushes is what keeps the chunks in reading order.
 */
#include "nimbrel/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include <array>

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace {
namespace supertonic3_chunker {

// Compared, case included, with the end of the text before a possible break.
constexpr std::array<std::string_view, 21> abbreviations{
    "Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.", "Ave.", "Rd.", "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

// Blank lines holding just whitespace belong to the break, so a run of several empty lines gives
// one split.
const TextRegex& paragraphBreak() {
    static const TextRegex regex("\\n\\s*\\n");
    return regex;
}

// Whitespace is required after the mark, so "3.14" is not split, and a last sentence with nothing
// after it gives no match and is picked up as the tail. The mark is captured because
// splitSentences needs it to recognise abbreviations.
const TextRegex& sentenceEnd() {
    static const TextRegex regex("([.!?])\\s+");
    return regex;
}

// Counts characters rather than bytes. The boundary list must hold at least one entry even for
// empty text, or the unsigned subtraction would wrap.
std::size_t characters(std::string_view text) { return characterBoundaries(text).size() - 1; }

// Trims scalars matching `is` at both ends (ill-formed bytes read as U+FFFD).
template <class Is>
std::string trimmed(std::string_view text, Is is) {
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(text);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && is(scalars[begin])) ++begin;
    while (end > begin && is(scalars[end - 1])) --end;
    // Returns the original bytes when there is nothing to trim. Ill-formed input skips this
    // shortcut and is re-encoded, so the result is valid UTF-8 either way.
    if (begin == 0 && end == scalars.size() && orvanta::platform::isValidUtf8(text)) return std::string(text);
    return orvanta::platform::encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    return trimmed(text, orvanta::platform::isUnicodeWhitespace);
}

std::string trimmedSpaces(std::string_view text) { return trimmed(text, orvanta::platform::isUnicodeSpaceOrTab); }

// One level of greedy packing: pieces joined while the chunk stays within the limit.
class Packer {
public:
    // Holds a reference to the output and a view of the joiner, so both must outlive the packer.
    Packer(std::vector<std::string>& out, std::size_t maxLen, std::string_view joiner)
        : out_(out), maxLen_(maxLen), joiner_(joiner), joinerLength_(characters(joiner)) {}

    // False when the piece is too long for this level and was left to the caller.
    bool add(std::string_view piece, bool hasNextLevel) {
        const std::size_t length = characters(piece);
        if (hasNextLevel && length > maxLen_) {
            // The chunk gathered so far has to go out before the caller lets the next level write
            // its pieces, or they would overtake it.
            flush();
            return false;
        }
        // The joiner counts towards the limit. With a limit of 10 and a one-character joiner, 4
        // characters held plus a piece of 5 make exactly 10 and stay together, while a piece of 6
        // makes 11 and starts a new chunk. At the last level an oversized word is accepted whole,
        // so that chunk may exceed the limit.
        if (!current_.empty() && currentLength_ + joinerLength_ + length > maxLen_) flush();
        if (current_.empty()) {
            current_ = piece;
            currentLength_ = length;
        } else {
            current_ += joiner_;
            current_ += piece;
            currentLength_ += joinerLength_ + length;
        }
        return true;
    }

    // Has to be called once after the last piece, since the packer has no destructor that would
    // write out the remainder. Calling it with nothing gathered adds no chunk.
    void flush() {
        const std::string kept = trimmedWhitespaceAndNewlines(current_);
        if (!kept.empty()) out_.emplace_back(kept);
        current_.clear();
        currentLength_ = 0;
    }

private:
    std::vector<std::string>& out_;
    std::size_t maxLen_;
    std::string_view joiner_;
    std::size_t joinerLength_;
    std::string current_;
    std::size_t currentLength_ = 0;
};

// The last level: a word is not divided further. Any run of whitespace ends a word, and words are
// rejoined with single spaces.
void packWords(std::string_view fragment, std::size_t maxLen, std::vector<std::string>& out) {
    Packer packer(out, maxLen, " ");
    const std::u32string scalars = orvanta::platform::decodeUtf8Lossy(fragment);
    std::u32string word;
    const auto emit = [&] {
        if (!word.empty()) packer.add(orvanta::platform::encodeUtf8(word), false);
        word.clear();
    };
    for (const char32_t c : scalars) {
        if (orvanta::platform::isUnicodeWhitespace(c))
            emit();
        else
            word.push_back(c);
    }
    // Text that does not end in whitespace leaves its last word pending, so it is emitted here
    // before the flush.
    emit();
    packer.flush();
}

// Yields one part more than there are separators, empty ones included: "a,,b" gives "a", "" and
// "b". The parts are views into the text and must not outlive it.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

void packCommas(std::string_view sentence, std::size_t maxLen, std::vector<std::string>& out) {
    Packer packer(out, maxLen, ", ");
    for (const std::string_view raw : splitOn(sentence, ',')) {
        const std::string part = trimmedWhitespaceAndNewlines(raw);
        if (part.empty()) continue;
        if (!packer.add(part, true)) packWords(part, maxLen, out);
    }
    packer.flush();
}

// An overlong sentence is packed by a separate packer that writes its own chunks, so its fragments
// are not merged with the neighbouring sentences.
void packSentences(const std::vector<std::string>& sentences, std::size_t maxLen, std::vector<std::string>& out) {
    Packer packer(out, maxLen, " ");
    for (const std::string& raw : sentences) {
        const std::string sentence = trimmedWhitespaceAndNewlines(raw);
        if (sentence.empty()) continue;
        if (!packer.add(sentence, true)) packCommas(sentence, maxLen, out);
    }
    packer.flush();
}

}  // namespace supertonic3_chunker
}  // namespace

// Text that starts with a break yields an empty first paragraph, which chunk() skips; a break at
// the very end adds nothing.
std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    const auto matches = supertonic3_chunker::paragraphBreak().findAll(text);
    if (matches.empty()) return {std::string(text)};
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    for (const auto& match : matches) {
        paragraphs.emplace_back(text.substr(start, match.begin - start));
        start = match.end;
    }
    if (start < text.size()) paragraphs.emplace_back(text.substr(start));
    return paragraphs;
}

std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view paragraph) {
    std::vector<std::string> sentences;
    std::size_t start = 0;
    for (const auto& match : supertonic3_chunker::sentenceEnd().findAll(paragraph)) {
        // The match begins at the punctuation mark, so the mark is appended again before the
        // comparison with the abbreviations.
        std::string candidate = supertonic3_chunker::trimmedSpaces(paragraph.substr(start, match.begin - start));
        candidate += match.groups[1];
        bool abbreviation = false;
        for (const auto a : supertonic3_chunker::abbreviations)
            if (candidate.ends_with(a)) abbreviation = true;
        // Leaving start where it is joins this piece to the next one. In "Dr. Smith left. He ran",
        // the first match gives "Dr." and is passed over; the second ends the sentence "Dr. Smith
        // left. " and moves start to 16, and "He ran" becomes the tail.
        if (abbreviation) continue;
        sentences.emplace_back(paragraph.substr(start, match.end - start));
        start = match.end;
    }
    if (start < paragraph.size()) sentences.emplace_back(paragraph.substr(start));
    if (sentences.empty()) sentences.emplace_back(paragraph);
    return sentences;
}

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
    using namespace supertonic3_chunker;
    std::vector<std::string> chunks;
    const std::string whole = trimmedWhitespaceAndNewlines(text);
    if (whole.empty()) return chunks;
    // A negative limit is raised to 0, because the cast would otherwise turn it into a huge one.
    // With a limit of 0 every word becomes a chunk of its own.
    const std::size_t limit = maxLen < 0 ? 0 : static_cast<std::size_t>(maxLen);
    for (const std::string& raw : splitParagraphs(whole)) {
        const std::string paragraph = trimmedWhitespaceAndNewlines(raw);
        if (paragraph.empty()) continue;
        if (characters(paragraph) <= limit) {
            chunks.emplace_back(paragraph);
            continue;
        }
        // The packers start fresh for each paragraph, so no chunk spans two paragraphs even if
        // both would fit.
        packSentences(splitSentences(paragraph), limit, chunks);
    }
    return chunks;
}

}  // namespace nimbrel
