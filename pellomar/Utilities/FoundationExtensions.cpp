/*
 * Filters names by glob, trims and rounds, makes paths absolute, cuts text at a natural boundary
 * and reads processor details from /proc and /sys. Trimming and clause cuts work on byte offsets
 * of grapheme clusters, so they do not split a user-perceived character. lastNaturalBoundary tries
 * sentence ends, then clause separators, then one space, and measures each candidate with the
 * caller's encoder. The processor getters share one parsed copy of /proc/cpuinfo, built at first
 * use in a function-local static, which C++ initialises once even with several threads.
 */
#include "pellomar/Utilities/FoundationExtensions.hpp"

#include "pellomar/Utilities/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace pellomar {

std::vector<std::string> matching(const std::vector<std::string>& names, std::string_view glob) {
    // fnmatch needs a zero-terminated string, which a string_view does not promise, so the glob is
    // copied once before the loop. A result other than 0, whether mismatch or error, leaves the
    // name out.
    const std::string pattern(glob);
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
            out.push_back(name);
        }
    }
    return out;
}

// Walks back one grapheme cluster at a time and stops at the first that differs from `character`
// or after `upto` steps. With "ab!!!", "!" and 2 the bounds run from 0 to 5, last goes from 5 to
// 3, and "ab!" is returned. A `character` longer than one cluster never matches.
std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto) {
    if (upto <= 0 || text.empty()) {
        return std::string(text);
    }
    const auto bounds = unicode::graphemeBoundaries(text);
    std::size_t last = bounds.size() - 1;  // clusters [0, last) stay
    for (int k = 0; k < upto && last > 0; ++k) {
        if (text.substr(bounds[last - 1], bounds[last] - bounds[last - 1]) != character) {
            break;
        }
        --last;
    }
    return std::string(text.substr(0, bounds[last]));
}

std::string trimmingFromStart(std::string_view text, std::string_view character, int upto) {
    if (upto <= 0 || text.empty()) {
        return std::string(text);
    }
    const auto bounds = unicode::graphemeBoundaries(text);
    std::size_t first = 0;  // clusters [first, end) stay
    for (int k = 0; k < upto && first + 1 < bounds.size(); ++k) {
        if (text.substr(bounds[first], bounds[first + 1] - bounds[first]) != character) {
            break;
        }
        ++first;
    }
    return std::string(text.substr(bounds[first]));
}

float rounded(float value, int places) {
    // The scale moves the wanted digit to the units place: 1.26 with 1 place becomes 12.6, rounds
    // to 13 and returns as 1.3.
    const float scale = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * scale) / scale;
}

std::string resolveAbsolutePath(std::string_view path) {
    std::string expanded(path);
    if (!expanded.empty() && expanded[0] == '~') {
        const std::size_t slash = expanded.find('/');
        const std::string user = expanded.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string home;
        if (user.empty()) {
            if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
                home = env;
            } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
                home = pw->pw_dir;
            }
        } else if (const passwd* pw = getpwnam(user.c_str()); pw != nullptr && pw->pw_dir != nullptr) {
            home = pw->pw_dir;
        }
        // When no home is found the text stays as it was, so an unknown "~user/x" is then treated
        // as a relative path below the current directory.
        if (!home.empty()) {
            expanded = home + (slash == std::string::npos ? std::string() : expanded.substr(slash));
        }
    }
    if (!expanded.empty() && expanded[0] == '/') {
        return expanded;
    }
    std::error_code ec;
    std::filesystem::path base = std::filesystem::current_path(ec);
    if (ec || base.empty()) {
        base = std::filesystem::path("/");
    }
    std::string joined = (base / expanded).string();
    // Appending an empty path leaves a slash after the directory, so trailing slashes are dropped
    // here; the size test keeps the root "/" itself. Absolute input returned above keeps its
    // trailing slash.
    while (joined.size() > 1 && joined.back() == '/') {
        joined.pop_back();
    }
    return joined;
}

namespace {

bool isSentenceTerminator(char32_t c) {
    switch (c) {
        case U'.': case U'!': case U'?': case 0x2026: case 0x3002: case 0xFF01: case 0xFF1F:
            return true;
        default:
            return false;
    }
}

// The separator alone is not enough: lastNaturalBoundary also asks for white space or the text's
// end after it, so the comma in "1,000" and the hyphen in "well-known" are passed over.
bool isClauseSeparator(char32_t c) {
    return c == U',' || c == U';' || c == U':' || c == U'-' || c == 0x2013;
}

bool isClosingMark(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case 0x201D: case 0x2019: case U')': case U']': case U'}': case 0x00BB: case 0x300D:
            return true;
        default:
            return false;
    }
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The result is a view into the same buffer, not a copy; sentenceRanges relies on this when it
// subtracts data pointers to get offsets.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!unicode::isWhiteSpace(unicode::nextScalar(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them finds the
        // first byte of the last character, which nextScalar can then decode.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t probe = start;
        if (!unicode::isWhiteSpace(unicode::nextScalar(text, probe))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

struct Span {
    std::size_t begin;
    std::size_t end;
};

// Sentence ranges (byte offsets), each without the white space after it.
std::vector<Span> sentenceRanges(std::string_view text) {
    std::vector<Span> out;
    if (text.empty()) {
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> sentences(
        icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !sentences) {
        // No segmenter: the whole text is one sentence.
        utext_close(ut);
        const std::string_view core = trimmed(text);
        return {{0, static_cast<std::size_t>(core.data() - text.data()) + core.size()}};
    }
    // The UText is opened over UTF-8, so the iterator reports boundaries as byte offsets that
    // index `text` directly.
    sentences->setText(ut, status);
    int32_t start = sentences->first();
    for (int32_t end = sentences->next(); end != icu::BreakIterator::DONE; end = sentences->next()) {
        const auto b = static_cast<std::size_t>(start);
        const auto e = static_cast<std::size_t>(end);
        const std::string_view sentence = text.substr(b, e - b);
        // Keep leading characters; drop only the trailing white space.
        const std::string_view core = trimmed(sentence);
        const std::size_t kept =
            core.empty() ? 0 : static_cast<std::size_t>(core.data() - sentence.data()) + core.size();
        out.push_back({b, b + kept});
        start = end;
    }
    // The iterator reads through the UText, so it is destroyed before the UText is closed.
    sentences.reset();
    utext_close(ut);
    return out;
}

}  // namespace

// Candidates all start at the first byte of `text`, and sentence and clause ends are tried from
// the longest prefix down, so the first that qualifies is the longest of its kind. A sentence end
// wins even over a longer clause: "One is done. Two, thr" gives "One is done." and, only if that
// has too few tokens, "One is done. Two,".
std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount, const TokenEncoder& encode) {
    const auto qualifies = [&](std::string_view candidate) {
        const auto ids = encode(trimmed(candidate));
        // Both sides are widened to a signed type, so a negative minTokenCount does not turn into
        // a huge unsigned number; zero or less accepts each candidate tested.
        return static_cast<long long>(ids.size()) >= static_cast<long long>(minTokenCount);
    };

    // 1. Sentences, from the last to the first.
    const auto sentences = sentenceRanges(text);
    for (std::size_t k = sentences.size(); k-- > 0;) {
        const Span s = sentences[k];
        if (k + 1 == sentences.size()) {
            // The last sentence counts only when it is finished: its last core
            // character ends a sentence, or a line break follows it.
            const std::string_view tail = text.substr(s.begin);
            const auto bounds = unicode::graphemeBoundaries(tail);
            std::optional<std::size_t> lastCore;  // index into bounds
            for (std::size_t g = 0; g + 1 < bounds.size() && bounds[g] < s.end - s.begin; ++g) {
                const char32_t c = unicode::firstScalar(tail.substr(bounds[g]));
                // Trailing closing marks and white space are skipped, so in `(Go.)` the last core
                // is the full stop and the sentence counts as finished.
                if (!unicode::isWhiteSpace(c) && !isClosingMark(c)) {
                    lastCore = g;
                }
            }
            bool finished = false;
            if (lastCore && isSentenceTerminator(unicode::firstScalar(tail.substr(bounds[*lastCore])))) {
                finished = true;
            }
            const std::size_t runStart = lastCore ? *lastCore + 1 : 0;
            for (std::size_t g = runStart; !finished && g + 1 < bounds.size(); ++g) {
                if (isLineBreak(unicode::firstScalar(tail.substr(bounds[g])))) {
                    finished = true;
                }
            }
            if (!finished) {
                continue;
            }
        }
        const std::string_view candidate = text.substr(0, s.end);
        if (qualifies(candidate)) {
            return std::string(candidate);
        }
    }

    // 2. Clause separators followed by white space (or ending the text).
    const auto bounds = unicode::graphemeBoundaries(text);
    for (std::size_t g = bounds.size() - 1; g-- > 0;) {
        const char32_t c = unicode::firstScalar(text.substr(bounds[g]));
        if (!isClauseSeparator(c)) {
            continue;
        }
        const bool last = g + 2 == bounds.size();
        if (!last && !unicode::isWhiteSpace(unicode::firstScalar(text.substr(bounds[g + 1])))) {
            continue;
        }
        const std::string_view candidate = text.substr(0, bounds[g + 1]);
        if (qualifies(candidate)) {
            return std::string(candidate);
        }
    }

    // 3. The last word boundary.
    const std::size_t space = text.rfind(' ');
    if (space != std::string_view::npos) {
        const std::string_view candidate = text.substr(0, space);
        if (qualifies(candidate)) {
            return std::string(candidate);
        }
    }
    return std::nullopt;
}

namespace {

std::string readTrimmed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    // Device-tree strings end in a zero byte and /proc files usually in a newline, so both are
    // stripped along with spaces.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0' || text.back() == ' ')) {
        text.pop_back();
    }
    return unicode::repairUtf8(text);
}

// "key : value" lines of /proc/cpuinfo, first processor only.
const std::map<std::string, std::string>& cpuInfo() {
    static const std::map<std::string, std::string> info = [] {
        std::map<std::string, std::string> fields;
        std::ifstream in("/proc/cpuinfo");
        std::string line;
        int processors = 0;
        while (std::getline(in, line)) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string key = line.substr(0, colon);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
                key.pop_back();
            }
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.erase(value.begin());
            }
            if (key == "processor") {
                ++processors;
            }
            fields.emplace(key, value);  // the first processor's value stays
        }
        // This entry is set even when the file cannot be read, so cores() and threads() can use
        // at() without it throwing; it is empty when no "processor" line was seen.
        fields["#processors"] = processors > 0 ? std::to_string(processors) : std::string();
        return fields;
    }();
    return info;
}

// Keys are tried in order because /proc/cpuinfo names its fields differently by architecture; an
// empty value counts as absent and the next key is tried.
std::string cpuField(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto found = cpuInfo().find(key);
        if (found != cpuInfo().end() && !found->second.empty()) {
            return found->second;
        }
    }
    return {};
}

}  // namespace

std::string ProcessInfo::stringFromSysctl(std::string_view name) {
    // Dotted names map to /proc/sys; anything that could leave it is refused.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos ||
        name.front() == '.' || name.back() == '.') {
        return {};
    }
    std::string relative(name);
    // "kernel.ostype" becomes "kernel/ostype" and is read from /proc/sys/kernel/ostype. A leading
    // dot is refused above because it would become a leading slash, and joining an absolute path
    // replaces /proc/sys instead of extending it.
    for (char& c : relative) {
        if (c == '.') {
            c = '/';
        }
    }
    return readTrimmed(std::filesystem::path("/proc/sys") / relative);
}

const std::string& ProcessInfo::processor() {
    static const std::string value = cpuField({"model name", "Processor", "cpu model", "cpu"});
    return value;
}

const std::string& ProcessInfo::cores() {
    static const std::string value = [] {
        std::string cores = cpuField({"cpu cores"});
        return cores.empty() ? cpuInfo().at("#processors") : cores;
    }();
    return value;
}

const std::string& ProcessInfo::threads() {
    static const std::string value = [] {
        std::string threads = cpuField({"siblings"});
        return threads.empty() ? cpuInfo().at("#processors") : threads;
    }();
    return value;
}

const std::string& ProcessInfo::vendor() {
    static const std::string value = cpuField({"vendor_id", "CPU implementer"});
    return value;
}

const std::string& ProcessInfo::family() {
    static const std::string value = cpuField({"cpu family", "CPU architecture"});
    return value;
}

const std::string& ProcessInfo::hwModel() {
    static const std::string value = [] {
        // The DMI name is usual on PCs and the device-tree one on many ARM boards, so the second
        // is read just when the first is missing or empty.
        std::string model = readTrimmed("/sys/devices/virtual/dmi/id/product_name");
        if (model.empty()) {
            model = readTrimmed("/proc/device-tree/model");
        }
        return model;
    }();
    return value;
}

}  // namespace pellomar
