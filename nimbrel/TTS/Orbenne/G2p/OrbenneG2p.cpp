/*
 * Loads the pronunciation tables and answers word lookups. The lexicon is inflated, checked as
 * UTF-8 and split into rows; the aux JSON supplies phrases, homographs, word flags and letter
 * names. The default constructor goes through the one taking paths, and that one and fromText both
 * end in the constructor taking parsed rows and JSON text. That last step checks the JSON's
 * structure before it fills a table, so later conversions need no checks of their own. Failures
 * surface as exceptions, not as a half-filled object.
 */
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "nimbrel/Shared/Nimbrel.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace nimbrel {

namespace orbenneG2pData {

using Json = nlohmann::json;

// zlib leaves `msg` null for some failures, so the general text for the status code stands in.
std::string inflateError(const z_stream& stream, int status) {
    if (stream.msg != nullptr) return stream.msg;
    return zError(status);
}

// A raw DEFLATE stream (no zlib or gzip wrapper), decompressed whole. A
// truncated stream, or bytes after its end, is a failure.
std::string inflateRaw(const std::string& compressed) {
    z_stream stream{};
    // Negative window bits tell zlib to expect no header or checksum, and the largest window
    // accepts streams made with any smaller one.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        throw OrbenneError::tokenizerFailed("cannot decompress lexicon: cannot start the decompressor");
    }
    // zlib declares its input pointer as non-const but doesn't write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::string failure;
    char chunk[1 << 16];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Comes before the status checks because the call that reports the end of the stream can
        // also deliver the last bytes.
        out.append(chunk, sizeof chunk - stream.avail_out);
        if (status == Z_STREAM_END) {
            if (stream.avail_in != 0) failure = "data after the end of the compressed stream";
            break;
        }
        // This status means that no progress was possible. An empty chunk was just offered, so
        // with no input left the stream must want more than there is.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) {
            failure = "the compressed stream is truncated";
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            failure = inflateError(stream, status);
            break;
        }
    }
    // Failures leave the loop by `break` and are thrown only after this, so the decompressor's
    // memory is released first.
    inflateEnd(&stream);
    if (!failure.empty()) throw OrbenneError::tokenizerFailed("cannot decompress lexicon: " + failure);
    return out;
}

// Columns are the word, `mid`, then the six optional forms in the order of `optionals`. A line "w,
// m, empty, u", tab-separated, sets `mid` to m, leaves `final` unset and sets `unstr` to u. A
// repeated word keeps its last row.
OrbenneG2p::StringMap<OrbenneG2p::Row> parseLexicon(std::string_view text) {
    OrbenneG2p::StringMap<OrbenneG2p::Row> entries;
    entries.reserve(140000);
    std::string_view columns[8];
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        // The last line may lack a newline.
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.empty()) continue;

        std::size_t count = 0;
        std::size_t fieldStart = 0;
        // Stops at eight, the size of `columns`; further fields are ignored.
        while (count < 8) {
            const std::size_t tab = line.find('\t', fieldStart);
            columns[count++] = line.substr(fieldStart, tab == std::string_view::npos ? std::string_view::npos
                                                                                        : tab - fieldStart);
            if (tab == std::string_view::npos) break;
            fieldStart = tab + 1;
        }
        // A line without a tab has no pronunciation and is passed over.
        if (count < 2) continue;

        OrbenneG2p::Row row;
        row.mid = std::string(columns[1]);
        std::optional<std::string>* optionals[] = {&row.final, &row.unstr, &row.vowel,
                                                   &row.pause, &row.start, &row.rvar};
        for (std::size_t c = 2; c < count; ++c) {
            // An empty column stays nullopt, so a form that isn't given can be told from one that
            // is.
            if (!columns[c].empty()) *optionals[c - 2] = std::string(columns[c]);
        }
        entries.insert_or_assign(std::string(columns[0]), std::move(row));
    }
    return entries;
}

[[noreturn]] void malformedAux() { throw OrbenneError::tokenizerFailed("malformed G2P aux JSON"); }

// The reference points into `top`, which must outlive it.
const Json& requiredObject(const Json& top, const char* key) {
    const auto found = top.find(key);
    if (found == top.end() || !found->is_object()) malformedAux();
    return *found;
}

// Unlike requiredObject, treats a value of the wrong type as absent rather than as an error.
std::optional<std::string> optionalString(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool isStringArray(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

// A set that isn't there comes back empty. The strings are read unchecked, so the constructor must
// have passed `flagSets` through isStringArray first.
OrbenneG2p::StringSet wordSet(const Json& flagSets, const char* name) {
    OrbenneG2p::StringSet words;
    const auto found = flagSets.find(name);
    if (found == flagSets.end()) return words;
    for (const auto& word : *found) words.insert(word.get<std::string>());
    return words;
}

std::vector<std::string> splitAtSpaces(std::string_view key) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t space = key.find(' ', start);
        if (space == std::string_view::npos) space = key.size();
        // Runs of spaces, or spaces at either end, make no empty words.
        if (space > start) words.emplace_back(key.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

}  // namespace orbenneG2pData

OrbenneG2p::OrbenneG2p() {
    const auto& bundle = moduleBundle();
    const auto lexicon = bundle / lexiconResource;
    const auto aux = bundle / auxResource;
    // Given an error code, the file tests report a problem as false instead of throwing, so it
    // ends in the one error below.
    std::error_code error;
    if (!std::filesystem::is_regular_file(lexicon, error) || !std::filesystem::is_regular_file(aux, error)) {
        throw OrbenneError::tokenizerFailed("bundled G2P resources missing");
    }
    *this = OrbenneG2p(lexicon, aux);
}

OrbenneG2p::OrbenneG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    const std::string compressed = orvanta::platform::files::readFile(lexiconURL);
    const std::string text = orbenneG2pData::inflateRaw(compressed);
    // Checked before parsing, as later steps decode these strings as UTF-8.
    if (!orvanta::platform::isValidUtf8(text)) throw OrbenneError::tokenizerFailed("lexicon is not UTF-8");
    auto parsed = orbenneG2pData::parseLexicon(text);
    const std::string aux = orvanta::platform::files::readFile(auxURL);
    *this = OrbenneG2p(std::move(parsed), aux);
}

// Takes the lexicon as plain text, already decompressed.
OrbenneG2p OrbenneG2p::fromText(std::string_view lexiconText, std::string_view auxJson) {
    if (!orvanta::platform::isValidUtf8(lexiconText)) throw OrbenneError::tokenizerFailed("lexicon is not UTF-8");
    return OrbenneG2p(orbenneG2pData::parseLexicon(lexiconText), auxJson);
}

OrbenneG2p::OrbenneG2p(StringMap<Row> parsedEntries, std::string_view auxJson) : entries(std::move(parsedEntries)) {
    using namespace orbenneG2pData;
    // Text that isn't JSON throws the library's own parse error here, not an OrbenneError.
    const Json top = Json::parse(auxJson);
    if (!top.is_object() || top.empty()) malformedAux();

    const Json& phraseObject = requiredObject(top, "phrases");
    const Json& homographObject = requiredObject(top, "homographs");
    const Json& flagSets = requiredObject(top, "flag_sets");
    const Json& letterObject = requiredObject(top, "letters");
    // From here to the phrase check, shapes are tested ahead of any filling, so the string reads
    // further down can't meet another type.
    for (const auto& [word, readings] : homographObject.items()) {
        if (!readings.is_object()) malformedAux();
        for (const auto& reading : readings) {
            if (!reading.is_string()) malformedAux();
        }
    }
    for (const auto& set : flagSets) {
        if (!isStringArray(set)) malformedAux();
    }
    for (const auto& name : letterObject) {
        if (!name.is_string()) malformedAux();
    }
    for (const auto& entry : phraseObject) {
        if (!entry.is_object()) malformedAux();
    }

    phrases.reserve(phraseObject.size());
    for (const auto& [key, value] : phraseObject.items()) {
        PhraseEntry entry;
        entry.mid = optionalString(value, "mid");
        entry.midcap = optionalString(value, "midcap");
        entry.final = optionalString(value, "final");
        entry.vowel = optionalString(value, "vowel");
        entry.start = optionalString(value, "start");
        entry.startcap = optionalString(value, "startcap");
        entry.rvar = optionalString(value, "r");
        const auto flags = value.find("flags");
        // Flags of the wrong shape are ignored, and "$atend" is the one flag acted on.
        if (flags != value.end() && isStringArray(*flags)) {
            for (const auto& flag : *flags) {
                if (flag.get_ref<const std::string&>() == "$atend") entry.atEndOnly = true;
            }
        }
        entry.flagWords = splitAtSpaces(key);
        // Limits how many words analyzeClause tries at once; if it fell short of the longest key,
        // that phrase could never match.
        maxPhraseLength = std::max(maxPhraseLength, entry.flagWords.size());
        // Stored as written. analyzeClause searches with lower-case words joined by single spaces,
        // so a key in another form is never found.
        phrases.insert_or_assign(key, std::move(entry));
    }

    for (const auto& [word, readings] : homographObject.items()) {
        auto& byKey = homographs[word];
        for (const auto& [key, pronunciation] : readings.items()) byKey[key] = pronunciation.get<std::string>();
    }

    verbf = wordSet(flagSets, "verbf");
    verbsf = wordSet(flagSets, "verbsf");
    nounf = wordSet(flagSets, "nounf");
    pastf = wordSet(flagSets, "pastf");
    verbextend = wordSet(flagSets, "verbextend");
    pauseWords = wordSet(flagSets, "pause");
    // Both lists end up in one set, as analyzeClause treats their words alike.
    for (auto& word : wordSet(flagSets, "brk")) pauseWords.insert(word);
    allcapsWords = wordSet(flagSets, "allcaps");
    // Has to follow the line above: a word in both lists ends up out of allcapsWords.
    for (const auto& word : wordSet(flagSets, "abbrev")) allcapsWords.erase(word);

    for (const auto& [letter, name] : letterObject.items()) letters[letter] = name.get<std::string>();
}

// The row belongs to `entries`, so the pointer holds as long as that map is unchanged; null means
// not listed.
const OrbenneG2p::Row* OrbenneG2p::lookup(std::string_view word) const {
    static constexpr std::string_view rightQuote = "\xE2\x80\x99";  // ’
    // Declared out here because `key` may view it for the rest of the call.
    std::string folded;
    std::string_view key = word;
    if (word.find(rightQuote) != std::string_view::npos) {
        folded.reserve(word.size());
        for (std::size_t i = 0; i < word.size();) {
            if (word.compare(i, rightQuote.size(), rightQuote) == 0) {
                folded.push_back('\'');
                i += rightQuote.size();
            } else {
                folded.push_back(word[i++]);
            }
        }
        key = folded;
    }
    // The spelling as written goes first, so "Polish" finds a capitalised row before falling back
    // to "polish". The reverse doesn't happen: "polish" never reaches a row listed as "Polish".
    if (const auto found = entries.find(key); found != entries.end()) return &found->second;
    const std::string lower = kokoroText::lowercased(key);
    // Already lower case, so a second search would just repeat the first.
    if (lower == key) return nullptr;
    if (const auto found = entries.find(lower); found != entries.end()) return &found->second;
    return nullptr;
}

}  // namespace nimbrel
