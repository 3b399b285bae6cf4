/*
 * Normalises text, wraps it in language tags and turns it into fixed-width rows of character ids
 * with a matching float mask. encode makes two passes: the first runs preprocess on each text and
 * rejects bad input, the second looks up every scalar in indexer. The mask is built last from the
 * same clipped lengths as the ids, so the two agree on where the text ends. Inside preprocess the
 * order of the steps matters, because later ones tidy up spaces and quotes that earlier ones
 * produce.
 */
#include "nimbrel/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Foundation/TextPieces.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace {
namespace supertonic3_unicode {

// Pictographs, emoticons, transport and extended symbols, miscellaneous
// symbols and dingbats, regional indicators.
bool isDroppedSymbol(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

using orvanta::platform::replaceAll;

// Repeats the replacement until no occurrence is left.
void collapse(std::string& text, std::string_view twice, std::string_view once) {
    while (text.find(twice) != std::string::npos) replaceAll(text, twice, once);
}

// Applied from top to bottom, each over the whole string. Curly quotes become straight ones here
// so that the later collapse sees a single form: two U+201C become "" and then ". Separators such
// as / and | turn into spaces, which keeps the words on either side apart.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> replacements{{
    {"\u2013", "-"}, {"\u2011", "-"}, {"\u2014", "-"}, {"_", " "}, {"\u201C", "\""}, {"\u201D", "\""},
    {"\u2018", "'"}, {"\u2019", "'"}, {"\u00B4", "'"}, {"`", "'"}, {"[", " "}, {"]", " "}, {"|", " "},
    {"/", " "}, {"#", " "}, {"\u2192", " "}, {"\u2190", " "},
}};

// Deleted without a space, so the neighbours join: a\b becomes ab, while a/b becomes a b through
// the table above.
constexpr std::array<std::string_view, 5> removals{"\u2665", "\u2606", "\u2661", "\u00A9", "\\"};

// Has to run after the replacements, which can leave a space in front of a mark: "[x]." is " x ."
// by then and becomes " x." here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> spaceBeforePunctuation{{
    {" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"},
}};

// Decides whether preprocess adds a full stop: "Hi" becomes "Hi." while "Hi!" and "(Hi)" stay as
// they are.
bool isClosingMark(char32_t c) {
    static constexpr std::u32string_view marks =
        U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";
    return marks.find(c) != std::u32string_view::npos;
}

const TextRegex& whitespaceRun() {
    // Compiled on the first call and then reused; the language makes the initialisation of a local
    // static thread-safe.
    static const TextRegex regex("\\s+");
    return regex;
}

}  // namespace supertonic3_unicode
}  // namespace

Supertonic3UnicodeProcessor::Preprocessed Supertonic3UnicodeProcessor::preprocess(std::string_view text,
                                                                                 std::string_view lang) {
    using namespace supertonic3_unicode;
    namespace utf8 = orvanta::platform;

    // 1-2: compatibility decomposition, then the symbol ranges dropped.
    std::u32string scalars = utf8::decodeUtf8Lossy(compatibilityDecomposedText(text));
    // The filter needs whole scalars because its ranges are code points. The text then goes back
    // to UTF-8, since the replacements below work on byte strings.
    std::erase_if(scalars, isDroppedSymbol);
    std::string s = utf8::encodeUtf8(scalars);

    // 3-7: replacements in their order.
    for (const auto& [from, to] : replacements) replaceAll(s, from, to);
    for (const auto removed : removals) replaceAll(s, removed, "");
    // The added spaces keep the words apart: a@b becomes "a at b". Surplus spaces are merged in
    // step 8.
    replaceAll(s, "@", " at ");
    // Only the form with the comma matches; "e.g." without one is left alone.
    replaceAll(s, "e.g.,", "for example, ");
    replaceAll(s, "i.e.,", "that is, ");
    for (const auto& [from, to] : spaceBeforePunctuation) replaceAll(s, from, to);
    // One pass can leave a new pair, as four quotes become two, so collapse loops until a single
    // one remains.
    collapse(s, "\"\"", "\"");
    collapse(s, "''", "'");
    collapse(s, "``", "`");

    // 8-9: white-space runs to one space, then trimmed.
    std::string spaced;
    // start is the byte just after the last white-space match. Each turn copies the text between
    // two matches and adds one space; the append after the loop copies the tail, or the whole
    // string when nothing matched.
    std::size_t start = 0;
    for (const auto& match : whitespaceRun().findAll(s)) {
        spaced.append(s, start, match.begin - start);
        spaced += ' ';
        start = match.end;
    }
    spaced.append(s, start, std::string::npos);
    std::u32string normalized = utf8::decodeUtf8Lossy(spaced);
    // Both loops stop when begin meets end, so blank text gives an empty string, and step 10 then
    // adds no full stop to it.
    std::size_t begin = 0, end = normalized.size();
    while (begin < end && utf8::isUnicodeWhitespace(normalized[begin])) ++begin;
    while (end > begin && utf8::isUnicodeWhitespace(normalized[end - 1])) --end;
    normalized = normalized.substr(begin, end - begin);

    // 10: a closing full stop unless the text already ends with a closing mark.
    if (!normalized.empty() && !isClosingMark(normalized.back())) normalized.push_back(U'.');

    Preprocessed out;
    out.normalized = utf8::encodeUtf8(normalized);
    // The tags are added even around an empty text, so emptiness can be seen in normalized but not
    // in tagged.
    out.tagged = "<" + std::string(lang) + ">" + out.normalized + "</" + std::string(lang) + ">";
    return out;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& from,
                                                                               int maxLen) {
    const std::int64_t width = std::max(maxLen, 0);
    std::vector<std::vector<std::vector<float>>> out;
    out.reserve(from.size());
    for (const std::int64_t length : from) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        // Clamping keeps the fill inside the row: a length of 200 in a row of 128 gives 128 ones,
        // and a negative length gives none.
        const std::int64_t ones = std::clamp<std::int64_t>(length, 0, width);
        std::fill(row.begin(), row.begin() + ones, 1.0f);
        // The extra braces add a middle dimension of one, so the result is texts x 1 x width.
        out.push_back({std::move(row)});
    }
    return out;
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                       const std::vector<std::string>& languages) const {
    // Checked first because the loop reads languages with an index bounded only by texts.
    if (texts.size() != languages.size())
        throw std::invalid_argument("Supertonic3UnicodeProcessor.encode: " + std::to_string(texts.size()) + " texts, " +
                                    std::to_string(languages.size()) + " languages");
    constexpr std::size_t width = Supertonic3Constants::textTFixed;

    std::vector<std::u32string> tagged;
    tagged.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!Supertonic3Constants::isAvailableLanguage(languages[i]))
            throw Supertonic3Error(Supertonic3Error::UnsupportedLanguage{languages[i]});
        const Preprocessed p = preprocess(texts[i], languages[i]);
        if (p.normalized.empty()) throw Supertonic3Error(Supertonic3Error::EmptyText{});
        tagged.push_back(orvanta::platform::decodeUtf8Lossy(p.tagged));
    }

    Encoded out;
    std::vector<std::int64_t> lengths;
    for (const std::u32string& scalars : tagged) {
        // The tags count towards the width: <en>Hi.</en> is 12 scalars and leaves 116 padding
        // zeros. An overlong text loses its end, closing tag included.
        const std::size_t length = std::min(scalars.size(), width);
        std::vector<std::int64_t> row(width, 0);
        for (std::size_t j = 0; j < length; ++j) {
            const std::size_t value = scalars[j];
            // The bounds test must come before the lookup, as a scalar can lie past the table's
            // end. An unknown scalar gets the same id as padding, but its mask value is still 1.
            const std::int64_t id = value < indexer.size() ? indexer[value] : unknownId;
            row[j] = id < 0 ? unknownId : id;
        }
        out.ids.push_back(std::move(row));
        lengths.push_back(static_cast<std::int64_t>(length));
    }
    out.mask = mask(lengths, static_cast<int>(width));
    return out;
}

}  // namespace nimbrel
