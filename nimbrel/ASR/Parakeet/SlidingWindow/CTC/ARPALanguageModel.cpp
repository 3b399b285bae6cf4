#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel {

std::string ARPAError::describe(const Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, CannotOpen>) return "Cannot open ARPA file: " + c.path.string();
            else if constexpr (std::is_same_v<T, CannotRead>) return "Cannot read ARPA file: " + c.path.string() + " (" + c.detail + ")";
            else return "Malformed ARPA file: " + c.path.string() + ", line " + std::to_string(c.line) + ": " + c.reason;
        },
        kind);
}

namespace {

// Splits a file into lines at line feeds, reading 64 KiB at a time, so the
// text is never held whole. A last line without a line feed is still a line.
class ARPALineReader {
public:
    explicit ARPALineReader(const std::filesystem::path& path) : path_(path) {
        fileHandle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fileHandle_ < 0) throw ARPAError(ARPAError::CannotOpen{path});
        struct stat info {};
        if (::fstat(fileHandle_, &info) != 0 || S_ISDIR(info.st_mode)) {
            ::close(fileHandle_);
            throw ARPAError(ARPAError::CannotOpen{path});
        }
    }
    ~ARPALineReader() { ::close(fileHandle_); }  // a failed close loses nothing of a read
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    // The next line's bytes without its line feed, or nothing at the end.
    // A failed read throws: taking it for the end would cut the model short.
    std::optional<std::string> readLine() {
        for (;;) {
            if (const void* found = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_)) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
                std::string line = buffer_.substr(start_, at - start_);
                start_ = scanned_ = at + 1;
                return line;
            }
            scanned_ = buffer_.size();
            if (eof_) break;
            // Drop the lines already returned before the buffer grows.
            buffer_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
            const std::size_t used = buffer_.size();
            buffer_.resize(used + chunkSize);
            ssize_t got = 0;
            do {
                got = ::read(fileHandle_, buffer_.data() + used, chunkSize);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                const int error = errno;
                throw ARPAError(ARPAError::CannotRead{path_, std::strerror(error)});
            }
            buffer_.resize(used + static_cast<std::size_t>(got));
            if (got == 0) eof_ = true;
        }
        if (start_ == buffer_.size()) return std::nullopt;
        std::string line = buffer_.substr(start_);
        buffer_.clear();
        start_ = scanned_ = 0;
        return line;
    }

private:
    static constexpr std::size_t chunkSize = 65536;

    std::filesystem::path path_;
    int fileHandle_ = -1;
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not yet returned
    std::size_t scanned_ = 0;  // bytes from start_ on already searched for a line feed
    bool eof_ = false;
};

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range rules out overlongs and surrogates
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (end - p < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        p += length;
    }
    return true;
}

// Start of the last scalar of valid UTF-8.
std::size_t lastScalarStart(std::string_view text) {
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::string_view trimmedWhiteSpace(std::string_view line) {
    namespace vt = vocabularytext;
    while (!line.empty()) {
        const char32_t first = vt::firstScalar(line);
        if (!vt::isWhiteSpace(first)) break;
        const auto lead = static_cast<unsigned char>(line.front());
        line.remove_prefix(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4);
    }
    while (!line.empty()) {
        const std::size_t at = lastScalarStart(line);
        if (!vt::isWhiteSpace(vt::firstScalar(line.substr(at)))) break;
        line.remove_suffix(line.size() - at);
    }
    return line;
}

// A whole field read as a float ("+" allowed in front, as in "+0.5"); NaN is
// no number here.
std::optional<float> parseFloat(std::string_view field) {
    if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    const char* first = field.data();
    const char* last = first + field.size();
    float value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
        // Past float's range: the nearest float (an infinity or a zero).
        double wide = 0;
        const auto read = std::from_chars(first, last, wide);
        if (read.ec != std::errc()) return std::nullopt;
        value = static_cast<float>(wide);
        end = read.ptr;
        error = std::errc();
    }
    if (error != std::errc() || end != last || std::isnan(value)) return std::nullopt;
    return value;
}

// A field as shown in a message: at most 32 bytes, cut on a scalar boundary.
std::string quoted(std::string_view field) {
    if (field.size() > 32) {
        std::size_t cut = 32;
        while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
        return "\"" + std::string(field.substr(0, cut)) + "...\"";
    }
    return "\"" + std::string(field) + "\"";
}

// The order of a section header "\N-grams:", N from 1.
std::optional<int> sectionOrder(std::string_view line) {
    if (!line.starts_with('\\') || !line.ends_with("-grams:")) return std::nullopt;
    const std::string_view digits = line.substr(1, line.size() - 1 - std::strlen("-grams:"));
    int order = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), order);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || order < 1 || digits[0] == '+')
        return std::nullopt;
    return order;
}

// "ngram N=count" of the \data\ header.
std::optional<std::pair<int, std::int64_t>> countLine(std::string_view line) {
    line.remove_prefix(std::strlen("ngram "));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view text, auto& out) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    int order = 0;
    std::int64_t count = 0;
    if (!number(line.substr(0, equals), order) || !number(line.substr(equals + 1), count) || order < 1 || count < 0)
        return std::nullopt;
    return std::pair{order, count};
}

// Reads the header, the n-gram sections and the end marker, keeping orders 1
// and 2. Every count the header declares is checked against its section, so
// a file cut short is found even when the cut falls on a line end.
class ARPAParser {
public:
    explicit ARPAParser(std::filesystem::path path) : path_(std::move(path)) {}

    ARPALanguageModel parse() {
        ARPALineReader reader(path_);
        while (auto bytes = reader.readLine()) {
            ++lineNumber_;
            if (!isValidUtf8(*bytes)) fail("the line is not valid UTF-8");
            const std::string_view line = trimmedWhiteSpace(*bytes);
            if (line.empty()) continue;
            if (stage_ == Stage::preamble) {
                // Text before the header is allowed (some tools write notes there).
                if (line == "\\data\\") stage_ = Stage::header;
                else if (line.starts_with('\\')) fail("section " + quoted(line) + " before the \\data\\ header");
                continue;
            }
            if (line.starts_with('\\')) {
                if (sectionLine(line)) return std::move(model_);
                continue;
            }
            if (stage_ == Stage::header) {
                headerLine(line);
                continue;
            }
            dataLine(line);
        }
        ++lineNumber_;
        if (stage_ == Stage::preamble) fail("no \\data\\ header");
        closeSection();
        fail("no \\end\\ line: the file stops early");
    }

private:
    enum class Stage { preamble, header, body };

    [[noreturn]] void fail(std::string reason) const {
        throw ARPAError(ARPAError::Malformed{path_, lineNumber_, std::move(reason)});
    }

    void headerLine(std::string_view line) {
        if (!line.starts_with("ngram ")) fail("expected a count line \"ngram N=count\" in the \\data\\ header");
        const auto count = countLine(line);
        if (!count) fail("bad count line " + quoted(line));
        if (!declared_.emplace(count->first, count->second).second)
            fail("a second count for order " + std::to_string(count->first));
    }

    // A backslash line after \data\; true at \end\.
    bool sectionLine(std::string_view line) {
        if (line == "\\data\\") fail("a second \\data\\ header");
        closeSection();
        if (line == "\\end\\") {
            for (const auto& [order, count] : declared_)
                if (count > 0 && !seen_.contains(order))
                    fail("no \\" + std::to_string(order) + "-grams: section for the " + std::to_string(count) +
                         " entries the header declares");
            return true;
        }
        const auto order = sectionOrder(line);
        if (!order) fail("unknown section " + quoted(line));
        if (!declared_.contains(*order)) fail("section " + quoted(line) + " has no count in the \\data\\ header");
        if (!seen_.insert(*order).second) fail("section " + quoted(line) + " appears twice");
        stage_ = Stage::body;
        order_ = *order;
        entries_ = 0;
        return false;
    }

    // Checks the section just left against its declared count.
    void closeSection() {
        if (order_ == 0) return;
        const std::int64_t expected = declared_.at(order_);
        if (entries_ != expected)
            fail("section \\" + std::to_string(order_) + "-grams: holds " + std::to_string(entries_) +
                 " entries where the header declares " + std::to_string(expected));
        order_ = 0;
    }

    // "logProb<TAB>w1 ... wN[<TAB>backoff]": words may be split by tabs or
    // spaces, the log-probability must end at a tab.
    void dataLine(std::string_view line) {
        const auto tab = line.find('\t');
        const std::string_view first = line.substr(0, tab);
        const auto logProb = parseFloat(first);
        if (!logProb) fail("the log-probability " + quoted(first) + " is not a number");
        std::vector<std::string_view> fields;
        std::string_view rest = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of("\t ");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto stop = rest.find_first_of("\t ");
            fields.push_back(rest.substr(0, stop));
            rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
        }
        const auto words = static_cast<std::size_t>(order_);
        if (fields.size() < words)
            fail("expected " + std::to_string(words) + (words == 1 ? " word" : " words") + " after the log-probability");
        if (fields.size() > words + 1) fail("too many fields");
        float backoff = 0;
        if (fields.size() == words + 1) {
            const auto parsed = parseFloat(fields.back());
            if (!parsed) fail("the back-off weight " + quoted(fields.back()) + " is not a number");
            backoff = *parsed;
        }
        ++entries_;
        const ARPALanguageModel::Entry entry{*logProb * ARPALanguageModel::log10ToNat,
                                             backoff * ARPALanguageModel::log10ToNat};
        // A later line for the same n-gram replaces the earlier one.
        if (order_ == 1) model_.unigrams[std::string(fields[0])] = entry;
        else if (order_ == 2) model_.bigrams[std::string(fields[0])][std::string(fields[1])] = entry;
    }

    std::filesystem::path path_;
    ARPALanguageModel model_;
    std::int64_t lineNumber_ = 0;
    Stage stage_ = Stage::preamble;
    std::map<int, std::int64_t> declared_;
    std::set<int> seen_;
    int order_ = 0;  // the open section, 0 for none
    std::int64_t entries_ = 0;
};

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
    return ARPAParser(from).parse();
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto history = bigrams.find(*prev); history != bigrams.end())
            if (const auto entry = history->second.find(word); entry != history->second.end()) return entry->second.logProb;
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace nimbrel
