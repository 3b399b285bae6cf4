#include "core/ContextDocuments/RtfText.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::documents {
namespace {

// Deeper groups are read as skipped: nothing legitimate nests this far, and
// the state stack stays small whatever the file says.
constexpr std::size_t kMaxDepth = 512;
// Used until the document names its own code page, and again when a named one has no converter.
constexpr int kDefaultCodePage = 1252;

struct ConverterCloser {
    void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Tries several spellings of the same number, so 1251 is looked up as "windows-1251", "cp1251",
// then "ibm-1251". Returns null when ICU knows none of them.
Converter openCodePage(int codePage) {
    const std::string number = std::to_string(codePage);
    std::vector<std::string> names;
    if (codePage == 10000) names.emplace_back("macintosh");
    names.push_back("windows-" + number);
    names.push_back("cp" + number);
    names.push_back("ibm-" + number);
    for (const auto& name : names) {
        // Needs a fresh status on each attempt, because ICU calls do nothing when handed a status
        // that already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        Converter converter(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && converter) return converter;
    }
    return nullptr;
}

// Code page of a font's \fcharset.
int codePageForCharset(int charset) {
    switch (charset) {
        case 0: return 1252;
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 0;  // symbol and unknown charsets: keep the document's
    }
}

// Settings scoped to one group: an opening brace copies them from the enclosing group and the
// closing brace drops the copy, so a change never leaks outwards.
struct GroupState {
    bool skip = false;       // inside a group whose content is not text
    bool fontTable = false;  // inside \fonttbl: records font charsets
    int unicodeSkip = 1;     // \ucN: fallback characters after each \uN
    int codePage = 0;        // of the current font; 0 for the document's
};

// Single use: run consumes the input once. The bytes are viewed, not copied, so they must outlive
// the reader.
class Reader {
public:
    explicit Reader(std::string_view bytes) : in_(bytes) {}

    std::string run() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            switch (c) {
                case '{': openGroup(); break;
                case '}':
                    closeGroup();
                    // The stack starts with one base state, so a size of 1 means the first group
                    // has closed; whatever follows it is ignored. Input that ends before that
                    // still yields the text read so far.
                    if (stack_.size() == 1 && excessDepth_ == 0) pos_ = in_.size();  // the document's group ended
                    break;
                case '\\': controlSequence(); break;
                case '\r':
                case '\n': break;  // line breaks in the source carry no meaning
                default: textByte(static_cast<unsigned char>(c)); break;
            }
        }
        flushBytes();
        flushSurrogate();
        std::string out;
        text_.toUTF8String(out);
        return out;
    }

private:
    GroupState& state() { return stack_.back(); }
    bool skipping() const { return excessDepth_ > 0 || stack_.back().skip; }

    void openGroup() {
        // Decodes what came before the brace while the enclosing group's font is still current.
        flushBytes();
        pendingFallback_ = 0;
        // Groups beyond the limit are only counted, so that their closing braces can be matched
        // without storing a state.
        if (stack_.size() >= kMaxDepth || excessDepth_ > 0) {
            ++excessDepth_;
            return;
        }
        stack_.push_back(stack_.back());
        groupStart_ = true;
    }

    void closeGroup() {
        flushBytes();
        pendingFallback_ = 0;
        groupStart_ = false;
        if (excessDepth_ > 0) {
            --excessDepth_;
            return;
        }
        // A font entry usually sits in its own group, so its charset is recorded when that group
        // closes. A nested group closing early records a provisional value, which a later close
        // overwrites.
        if (state().fontTable && currentFont_) fontCodePages_[*currentFont_] = currentCharsetCodePage_;
        // The base state is never popped, which keeps stack_.back() valid.
        if (stack_.size() > 1) stack_.pop_back();
    }

    void controlSequence() {
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (isLetter(c)) {
            controlWord();
            return;
        }
        ++pos_;
        // Saved before being cleared, because \* marks a destination only as the first control
        // sequence of its group.
        const bool wasGroupStart = groupStart_;
        groupStart_ = false;
        if (c == '\'') {
            // The hex digits are read before the fallback check, so that \'e9 counts as one
            // fallback character and leaves no stray "e9" behind.
            hexByte();
            return;
        }
        if (consumeFallback()) return;
        switch (c) {
            case '\\':
            case '{':
            case '}': textByte(static_cast<unsigned char>(c)); break;
            case '~': emit(0x00A0); break;
            case '_': emit(0x2011); break;
            case '\n':
            case '\r': emit('\n'); break;
            // Beyond the depth limit, state() still belongs to the last stored group, and marking
            // that one skipped would lose its remaining text.
            case '*':
                // An optional destination: none of them holds text we want.
                if (wasGroupStart && excessDepth_ == 0) state().skip = true;
                break;
            default: break;  // \- optional hyphen, \| \: and the like
        }
    }

    void controlWord() {
        std::string word;
        while (pos_ < in_.size() && isLetter(in_[pos_])) {
            // Longer names are cut but still consumed to their end, so the rest does not turn into
            // text.
            if (word.size() < 32) word.push_back(in_[pos_]);
            ++pos_;
        }
        std::optional<long> parameter;
        bool negative = false;
        // A hyphen belongs to the word only when a digit follows; otherwise it stays in the input
        // as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        if (pos_ < in_.size() && isDigit(in_[pos_])) {
            long value = 0;
            while (pos_ < in_.size() && isDigit(in_[pos_])) {
                // Stops growing at nine digits, which fits even a 32-bit long; 12345678901 is read
                // as 123456789 and the remaining digits are consumed.
                if (value < 100'000'000) value = value * 10 + (in_[pos_] - '0');
                ++pos_;
            }
            parameter = negative ? -value : value;
        }
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

        groupStart_ = false;
        if (word == "bin") {
            // Raw binary data: skipped whole, never read as text or control.
            const long length = parameter.value_or(0);
            // Done even in skipped groups, since raw bytes may contain braces or backslashes that
            // would upset the nesting. The length is capped at what is left of the input.
            if (length > 0) pos_ += std::min(static_cast<std::size_t>(length), in_.size() - pos_);
            return;
        }
        if (word == "u") {
            unicode(parameter.value_or(0));
            return;
        }
        // A whole control word counts as one fallback character and then has no effect.
        if (consumeFallback()) return;
        if (excessDepth_ > 0) return;
        handleWord(word, parameter);
    }

    // Also runs inside skipped groups, because the font table is skipped as text yet its \f and
    // \fcharset words must still be read. Symbols there are dropped by emit.
    void handleWord(const std::string& word, std::optional<long> parameter) {
        static const std::map<std::string, char16_t, std::less<>> symbols = {
            {"par", u'\n'},      {"line", u'\n'},     {"sect", u'\n'},      {"page", u'\n'},
            {"row", u'\n'},      {"tab", u'\t'},      {"cell", u'\t'},      {"emdash", u'\u2014'},
            {"endash", u'\u2013'}, {"bullet", u'\u2022'}, {"lquote", u'\u2018'}, {"rquote", u'\u2019'},
            {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"emspace", u' '}, {"enspace", u' '},
            {"qmspace", u' '},
        };
        static const std::array<std::string_view, 30> skippedDestinations = {
            "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "objdata", "header", "headerl",
            "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "fldinst", "themedata",
            "colorschememapping", "datastore", "latentstyles", "listtable", "listoverridetable", "rsidtbl",
            "generator", "xmlnstbl", "mmathPr", "filetbl", "revtbl", "pgdsctbl", "private",
        };

        if (const auto it = symbols.find(word); it != symbols.end()) {
            emit(it->second);
            return;
        }
        for (std::string_view destination : skippedDestinations) {
            if (word != destination) continue;
            if (word == "fonttbl") state().fontTable = true;
            // Nested groups inherit the flag, so everything up to this group's closing brace is
            // left out.
            state().skip = true;
            return;
        }
        if (word == "uc") {
            state().unicodeSkip = static_cast<int>(std::clamp(parameter.value_or(1), 0L, 16L));
        } else if (word == "ansicpg") {
            if (parameter && *parameter > 0 && *parameter < 100'000) setDocumentCodePage(static_cast<int>(*parameter));
        } else if (word == "mac") {
            setDocumentCodePage(10000);
        } else if (word == "pc") {
            setDocumentCodePage(437);
        } else if (word == "pca") {
            setDocumentCodePage(850);
        } else if (word == "f" && parameter) {
            // Inside the font table \f starts an entry, so the previous one is stored first, for
            // tables that list fonts without a group each. Elsewhere it selects a font: with
            // charset 204, byte 0xCF then decodes through 1251 as "П", not through 1252 as "Ï".
            if (state().fontTable) {
                if (currentFont_) fontCodePages_[*currentFont_] = currentCharsetCodePage_;
                currentFont_ = *parameter;
                currentCharsetCodePage_ = 0;
            } else {
                flushBytes();
                const auto font = fontCodePages_.find(*parameter);
                // An unlisted font, or one with an unmapped charset, gives 0 and so follows the
                // document's code page.
                state().codePage = font == fontCodePages_.end() ? 0 : font->second;
            }
        } else if (word == "fcharset" && parameter && state().fontTable) {
            currentCharsetCodePage_ = codePageForCharset(static_cast<int>(*parameter));
        }
    }

    void setDocumentCodePage(int codePage) {
        flushBytes();
        documentCodePage_ = codePage;
    }

    void hexByte() {
        int value = 0;
        int digits = 0;
        while (digits < 2 && pos_ < in_.size()) {
            const int v = hexValue(in_[pos_]);
            if (v < 0) break;
            value = value * 16 + v;
            ++pos_;
            ++digits;
        }
        if (digits == 0) return;
        if (consumeFallback()) return;
        textByte(static_cast<unsigned char>(value));
    }

    void unicode(long value) {
        if (!skipping()) {
            flushBytes();
            if (value < 0) value += 65536;
            if (value >= 0 && value <= 0xFFFF) {
                const auto unit = static_cast<char16_t>(value);
                if (U16_IS_LEAD(unit)) {
                    flushSurrogate();
                    pendingLead_ = unit;
                } else if (U16_IS_TRAIL(unit) && pendingLead_) {
                    text_.append(static_cast<UChar>(*pendingLead_)).append(static_cast<UChar>(unit));
                    pendingLead_.reset();
                } else {
                    emit(unit);
                }
            }
        }
        // Set even when the unit was skipped or out of range, since its fallback characters follow
        // in the input all the same.
        pendingFallback_ = state().unicodeSkip;
    }

    // The characters that follow \uN are its fallback for old readers.
    bool consumeFallback() {
        if (pendingFallback_ <= 0) return false;
        --pendingFallback_;
        return true;
    }

    void textByte(unsigned char byte) {
        if (consumeFallback()) return;
        if (skipping()) return;
        if (byte == '\t') {
            emit(u'\t');
            return;
        }
        if (byte < 0x20) return;
        // A lead surrogate still waiting here has no partner, so it is replaced before the byte is
        // queued. Hence queued bytes and a waiting lead never coexist, and the flush order in emit
        // cannot swap text.
        flushSurrogate();
        bytes_.push_back(static_cast<char>(byte));
    }

    void emit(char16_t unit) {
        if (skipping()) return;
        flushBytes();
        flushSurrogate();
        text_.append(static_cast<UChar>(unit));
    }

    void flushSurrogate() {
        if (pendingLead_) text_.append(static_cast<UChar>(0xFFFD));
        pendingLead_.reset();
    }

    // Decodes the collected bytes in the current code page, so that
    // multi-byte code pages see their byte pairs together.
    void flushBytes() {
        if (bytes_.empty()) return;
        const int codePage = stack_.back().codePage != 0 ? stack_.back().codePage : documentCodePage_;
        UConverter* converter = converterFor(codePage);
        if (converter == nullptr) converter = converterFor(kDefaultCodePage);
        if (converter == nullptr) {
            // With no converter at all, each byte becomes the code point of the same value, as in
            // Latin-1.
            for (char b : bytes_) text_.append(static_cast<UChar>(static_cast<unsigned char>(b)));
        } else {
            ucnv_reset(converter);
            UErrorCode status = U_ZERO_ERROR;
            const icu::UnicodeString decoded(bytes_.data(), static_cast<int32_t>(bytes_.size()), converter, status);
            if (U_SUCCESS(status)) text_.append(decoded);
        }
        bytes_.clear();
    }

    UConverter* converterFor(int codePage) {
        auto it = converters_.find(codePage);
        // A failed lookup is cached as null too, so an unknown code page is not searched for at
        // every flush. The map keeps ownership of the converter.
        if (it == converters_.end()) it = converters_.emplace(codePage, openCodePage(codePage)).first;
        return it->second.get();
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<GroupState> stack_{GroupState{}};
    // Open groups above the depth limit; while it is not zero, nothing is output and no group
    // state changes.
    std::size_t excessDepth_ = 0;
    bool groupStart_ = false;
    int pendingFallback_ = 0;
    std::optional<char16_t> pendingLead_;
    int documentCodePage_ = kDefaultCodePage;
    std::map<long, int> fontCodePages_;
    std::optional<long> currentFont_;
    int currentCharsetCodePage_ = 0;
    std::map<int, Converter> converters_;
    std::string bytes_;
    icu::UnicodeString text_;
};

}  // namespace

std::optional<std::string> rtfPlainText(std::string_view bytes) {
    const std::size_t start = bytes.find_first_not_of(" \t\r\n");
    // Only the opening "{\rtf" is required, after optional white space. A document without text
    // gives an empty string, whereas input that is not RTF gives nothing.
    if (start == std::string_view::npos || bytes.substr(start, 5) != "{\\rtf") return std::nullopt;
    try {
        return Reader(bytes.substr(start)).run();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace orvanta::documents
