/*
 * Builds a token-to-id table from a tokens file once, in the constructor, and then answers lookups
 * against it. The file's text is read, checked as UTF-8, cut into lines, and split at the first
 * tab of each; one malformed or repeated entry rejects the whole file. The two lookups leave the
 * table as it is and differ in what counts as a token: one decodes text and looks up a scalar at a
 * time, the other takes ready-made strings, so only the latter can find an entry of several
 * scalars.
 */
#include "nimbrel/TTS/Orbenne/OrbenneTokenizer.hpp"

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <charconv>
#include <set>
#include <system_error>

namespace nimbrel {

namespace {

const AppLogger& orbenneTokenizerLogger() {
    static const AppLogger logger("OrbenneTokenizer");
    return logger;
}

std::string readTokensText(const std::filesystem::path& path) {
    auto fail = [&](const std::string& why) {
        return OrbenneError::tokenizerFailed("cannot read " + path.string() + ": " + why);
    };
    std::string text;
    try {
        text = orvanta::platform::files::readFile(path);
    } catch (const orvanta::platform::files::FileError& e) {
        throw fail(e.errorNumber() != 0 ? std::generic_category().message(e.errorNumber()) : e.what());
    }
    if (!orvanta::platform::isValidUtf8(text)) throw fail("the file is not valid UTF-8 text");
    return text;
}

// Lines split at line feeds as characters are: a line feed right after a
// carriage return belongs to one CR LF character and does not end a line.
std::vector<std::string_view> tokenLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        // Two line feeds in a row give no entry, so blank lines do not reach the parser as
        // malformed ones.
        if (i > start) lines.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A whole decimal integer with an optional sign; nothing else around it.
bool parseId(std::string_view text, std::int64_t& value) {
    std::string_view digits = text;
    // from_chars takes a leading minus but no plus, so a plus is removed here. The digit test
    // after it keeps "+-5" from being read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
    }
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // Both tests are needed: "12x" converts to 12 but stops before the end, and a number outside
    // the int64 range sets ec.
    return ec == std::errc() && ptr == end;
}

}  // namespace

OrbenneTokenizer::OrbenneTokenizer(const std::filesystem::path& tokensFile) {
    // Has to stay a named local, because the lines are views into it.
    const std::string text = readTokensText(tokensFile);
    for (const std::string_view line : tokenLines(text)) {
        const std::size_t tab = line.find('\t');
        std::int64_t id = 0;
        if (tab == std::string_view::npos || !parseId(line.substr(tab + 1), id))
            throw OrbenneError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string token(line.substr(0, tab));
        // Without this test emplace would quietly keep the first id of a repeated token.
        if (tokenToId_.contains(token)) throw OrbenneError::tokenizerFailed("duplicate token: " + token);
        tokenToId_.emplace(std::move(token), id);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw OrbenneError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> OrbenneTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    // A set, so the warning names a scalar once however often it was dropped.
    std::set<std::string> skipped;
    std::string scalar;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(phonemes)) {
        scalar.clear();
        orvanta::platform::appendUtf8(scalar, c);
        if (const auto found = tokenToId_.find(scalar); found != tokenToId_.end())
            ids.push_back(found->second);
        else
            skipped.insert(scalar);
    }
    if (!skipped.empty()) {
        std::string list;
        for (const auto& token : skipped) {
            if (!list.empty()) list += ' ';
            list += token;
        }
        orbenneTokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> OrbenneTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens)
        if (const auto found = tokenToId_.find(token); found != tokenToId_.end()) ids.push_back(found->second);
    return ids;
}

}  // namespace nimbrel
