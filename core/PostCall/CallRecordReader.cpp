// Reads a call file straight into a CallRecord, without building a JSON
// document first: listing a long history decodes thousands of these. It takes
// exactly what the general JSON reader takes (the same syntax, UTF-8 and
// number rules, a later duplicate key replacing an earlier one) and gives the
// same record as the from_json forms of CallRecordJson.hpp; the call record
// tests hold the two side by side.

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/CallRecordJson.hpp"

namespace orvanta {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// The text is not JSON: nothing is read.
struct Invalid {};

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes is a quote, a backslash, a control
// character or not ASCII: the bytes a string cannot simply copy.
inline bool needsAttention(std::uint64_t w) {
    const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x; };
    const std::uint64_t quote = hasZero(w ^ (kOnes * '"'));
    const std::uint64_t backslash = hasZero(w ^ (kOnes * '\\'));
    const std::uint64_t control = (w - kOnes * 0x20) & ~w;
    return ((w | quote | backslash | control) & kHighs) != 0;
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A number the fast conversion could not settle (beyond the range of a
// double, one way or the other), read as the C library reads it, whatever
// the process's locale.
double cLocaleStrtod(const char* first, const char* last) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(first, last);
    return ::strtod_l(copy.c_str(), nullptr, cLocale);
}

// A JSON text read from front to back. Every method either consumes exactly
// what it names or throws Invalid.
class Cursor {
public:
    explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
        // A byte-order mark may open the text; half of one may not.
        if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB ||
                static_cast<unsigned char>(p_[2]) != 0xBF)
                fail();
            p_ += 3;
        }
    }

    [[noreturn]] static void fail() { throw Invalid{}; }

    // The first byte of what comes next, after white space.
    char next() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
        if (p_ == end_) fail();
        return *p_;
    }

    // Nothing but white space left. As for the general reader, a NUL byte
    // ends the text.
    bool atEnd() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
        return p_ == end_ || *p_ == '\0';
    }

    void expect(char c) {
        if (next() != c) fail();
        ++p_;
    }

    // Calls onMember(key) for each member of the object that comes next;
    // onMember reads (or skips) exactly one value.
    template <class OnMember>
    void object(OnMember&& onMember) {
        expect('{');
        if (next() == '}') {
            ++p_;
            return;
        }
        for (;;) {
            if (next() != '"') fail();
            const std::string_view key = readKey();
            expect(':');
            onMember(key);
            const char c = next();
            ++p_;
            if (c == '}') return;
            if (c != ',') fail();
        }
    }

    // Calls onElement() for each element of the array that comes next.
    template <class OnElement>
    void array(OnElement&& onElement) {
        expect('[');
        if (next() == ']') {
            ++p_;
            return;
        }
        for (;;) {
            onElement();
            const char c = next();
            ++p_;
            if (c == ']') return;
            if (c != ',') fail();
        }
    }

    void readString(std::string& out) {
        out.clear();
        scanString(&out);
    }

    void skipString() { scanString(nullptr); }

    // The number that comes next, as the general reader gives it as a
    // double: integers that fit 64 bits go through their integer value (so
    // "-0" is 0), the others are rounded from the text; a number too large
    // for a double makes the whole text unreadable.
    double readNumber() {
        if (next() != '-' && !isDigit(*p_)) fail();
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) fail();
        const char* digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        } else {
            fail();
        }
        const char* digitsEnd = p_;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) fail();
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) fail();
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }

        if (integral && digitsEnd - digits <= 20) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = digits; d != digitsEnd && fits; ++d) {
                const auto digit = static_cast<std::uint64_t>(*d - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
                else magnitude = magnitude * 10 + digit;
            }
            if (fits && !negative) return static_cast<double>(magnitude);
            if (fits && magnitude == 0) return 0.0;
            if (fits && magnitude <= (std::uint64_t{1} << 63)) return -static_cast<double>(magnitude);
        }
        double value = 0;
        const auto [end, error] = std::from_chars(start, p_, value);
        if (error != std::errc() || end != p_) value = cLocaleStrtod(start, p_);
        if (!std::isfinite(value)) fail();
        return value;
    }

    bool readBoolean() {
        if (next() == 't') {
            literal("true");
            return true;
        }
        literal("false");
        return false;
    }

    void readNull() { literal("null"); }

    enum class Type { object, array, string, number, boolean, null };

    Type peekType() {
        switch (next()) {
            case '{': return Type::object;
            case '[': return Type::array;
            case '"': return Type::string;
            case 't':
            case 'f': return Type::boolean;
            case 'n': return Type::null;
            default: return Type::number;  // readNumber refuses anything else
        }
    }

    // Reads past the value that comes next, checking it all the same; never
    // recurses, however deep the value.
    void skipValue() {
        const std::size_t base = open_.size();
        for (;;) {
            const char c = next();
            if (c == '{' || c == '[') {
                ++p_;
                const char close = c == '{' ? '}' : ']';
                if (next() == close) {
                    ++p_;
                } else {
                    open_.push_back(c);
                    if (c == '{') memberKey();
                    continue;
                }
            } else if (c == '"') {
                skipString();
            } else if (c == 't' || c == 'f') {
                readBoolean();
            } else if (c == 'n') {
                readNull();
            } else {
                readNumber();
            }
            // After a value: close what ends here, or go on to the next one.
            for (;;) {
                if (open_.size() == base) return;
                const char d = next();
                ++p_;
                if (d == ',') {
                    if (open_.back() == '{') memberKey();
                    break;
                }
                if (d != (open_.back() == '{' ? '}' : ']')) fail();
                open_.pop_back();
            }
        }
    }

private:
    // The string at the cursor, checked to its end and decoded into `out`
    // when there is one.
    void scanString(std::string* out) {
        expect('"');
        const char* run = p_;
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, sizeof w);
                if (needsAttention(w)) break;
                p_ += 8;
            }
            if (p_ == end_) fail();
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (out != nullptr) out->append(run, p_);
                ++p_;
                return;
            }
            if (c == '\\') {
                if (out != nullptr) out->append(run, p_);
                ++p_;
                escape(out);
                run = p_;
            } else if (c < 0x20) {
                fail();
            } else if (c < 0x80) {
                ++p_;
            } else {
                skipUtf8Sequence();
            }
        }
    }

    void memberKey() {
        if (next() != '"') fail();
        skipString();
        expect(':');
    }

    void literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) fail();
        p_ += word.size();
    }

    // The key at the cursor: a view of the text when it holds no escape,
    // else its decoded form (valid until the next key).
    std::string_view readKey() {
        const char* start = p_ + 1;
        const char* q = start;
        while (q != end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20 &&
               static_cast<unsigned char>(*q) < 0x80)
            ++q;
        if (q != end_ && *q == '"') {
            p_ = q + 1;
            return std::string_view(start, static_cast<std::size_t>(q - start));
        }
        readString(key_);
        return key_;
    }

    // After a backslash; appends the character to `out` when there is one.
    void escape(std::string* out) {
        if (p_ == end_) fail();
        char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/': break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail();
                    p_ += 2;
                    const std::uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail();
                }
                if (out != nullptr) appendUtf8(*out, cp);
                return;
            }
            default: fail();
        }
        if (out != nullptr) *out += c;
    }

    std::uint32_t hex4() {
        if (end_ - p_ < 4) fail();
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(p_[i]);
            if (digit < 0) fail();
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
        p_ += 4;
        return value;
    }

    // One well-formed UTF-8 sequence of two to four bytes (no overlong forms,
    // no surrogates, nothing past U+10FFFF).
    void skipUtf8Sequence() {
        const auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        const auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
        const unsigned char lead = byte(0);
        const std::ptrdiff_t left = end_ - p_;
        if (in(lead, 0xC2, 0xDF)) {
            if (left < 2 || !in(byte(1), 0x80, 0xBF)) fail();
            p_ += 2;
            return;
        }
        if (in(lead, 0xE0, 0xEF)) {
            const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
            if (left < 3 || !in(byte(1), lo, hi) || !in(byte(2), 0x80, 0xBF)) fail();
            p_ += 3;
            return;
        }
        if (in(lead, 0xF0, 0xF4)) {
            const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
            if (left < 4 || !in(byte(1), lo, hi) || !in(byte(2), 0x80, 0xBF) || !in(byte(3), 0x80, 0xBF)) fail();
            p_ += 4;
            return;
        }
        fail();
    }

    const char* p_;
    const char* end_;
    std::string key_;
    std::vector<char> open_;
};

// --- values, field by field ----------------------------------------------------

// A text, or nothing when the value is of another type.
std::optional<std::string> stringOrNothing(Cursor& in) {
    if (in.peekType() != Cursor::Type::string) {
        in.skipValue();
        return std::nullopt;
    }
    std::string out;
    in.readString(out);
    return out;
}

std::string stringOrEmpty(Cursor& in) { return stringOrNothing(in).value_or(std::string()); }

std::optional<TimePoint> dateOrNothing(Cursor& in) {
    const auto text = stringOrNothing(in);
    return text ? parseInternetDate(*text) : std::nullopt;
}

// A list of texts, read whole: one element of another type empties it.
std::vector<std::string> stringsOrEmpty(Cursor& in) {
    std::vector<std::string> out;
    if (in.peekType() != Cursor::Type::array) {
        in.skipValue();
        return out;
    }
    bool readable = true;
    in.array([&] {
        if (readable && in.peekType() == Cursor::Type::string) {
            in.readString(out.emplace_back());
        } else {
            readable = false;
            in.skipValue();
        }
    });
    if (!readable) out.clear();
    return out;
}

// A list of objects, each read by `read`; one element that is no object empties it.
template <class T, class Read>
std::vector<T> objectsOrEmpty(Cursor& in, Read&& read) {
    std::vector<T> out;
    if (in.peekType() != Cursor::Type::array) {
        in.skipValue();
        return out;
    }
    bool readable = true;
    in.array([&] {
        if (readable && in.peekType() == Cursor::Type::object) {
            out.push_back(read(in));
        } else {
            readable = false;
            in.skipValue();
        }
    });
    if (!readable) out.clear();
    return out;
}

ActionItem readActionItem(Cursor& in) {
    ActionItem item;
    in.object([&](std::string_view key) {
        if (key == "owner") {
            item.owner = stringOrEmpty(in);
        } else if (key == "task") {
            item.task = stringOrEmpty(in);
        } else if (key == "due") {
            item.due = stringOrNothing(in);
            if (item.due && item.due->empty()) item.due.reset();
        } else if (key == "dueDate") {
            item.dueDate = dateOrNothing(in);
        } else if (key == "done") {
            item.done = in.peekType() == Cursor::Type::boolean ? in.readBoolean() : (in.skipValue(), false);
        } else {
            in.skipValue();
        }
    });
    return item;
}

// An object of two texts, each empty unless given as a text.
template <class T>
T readTexts(Cursor& in, std::string_view firstKey, std::string T::*first, std::string_view secondKey,
            std::string T::*second) {
    T value;
    in.object([&](std::string_view key) {
        if (key == firstKey) value.*first = stringOrEmpty(in);
        else if (key == secondKey) value.*second = stringOrEmpty(in);
        else in.skipValue();
    });
    return value;
}

ObjectionNote readObjection(Cursor& in) {
    return readTexts(in, "objection", &ObjectionNote::objection, "response", &ObjectionNote::response);
}

FollowUpEmail readFollowUp(Cursor& in) {
    return readTexts(in, "subject", &FollowUpEmail::subject, "body", &FollowUpEmail::body);
}

CallSummary readSummary(Cursor& in) {
    CallSummary summary;
    in.object([&](std::string_view key) {
        if (key == "headline") {
            summary.headline = stringOrEmpty(in);
        } else if (key == "summary") {
            summary.summary = stringsOrEmpty(in);
        } else if (key == "decisions") {
            summary.decisions = stringsOrEmpty(in);
        } else if (key == "action_items") {
            summary.actionItems = objectsOrEmpty<ActionItem>(in, readActionItem);
        } else if (key == "objections") {
            summary.objections = objectsOrEmpty<ObjectionNote>(in, readObjection);
        } else if (key == "next_step") {
            summary.nextStep = stringOrEmpty(in);
        } else if (key == "follow_up_email") {
            if (in.peekType() == Cursor::Type::object) {
                summary.followUp = readFollowUp(in);
            } else {
                summary.followUp.reset();
                in.skipValue();
            }
        } else if (key == "contact_names") {
            summary.contactNames = stringsOrEmpty(in);
        } else if (key == "company") {
            summary.company = stringOrEmpty(in);
        } else {
            in.skipValue();
        }
    });
    return summary;
}

// One transcript line; false when it is not a readable line (the text is
// still read to its end).
bool readLine(Cursor& in, CallLine& line) {
    if (in.peekType() != Cursor::Type::object) {
        in.skipValue();
        return false;
    }
    bool speaker = false, text = false, offset = false;
    std::string scratch;
    in.object([&](std::string_view key) {
        if (key == "speaker") {
            speaker = false;
            if (in.peekType() == Cursor::Type::string) {
                in.readString(scratch);
                if (const auto raw = fromRaw<Speaker>(scratch)) {
                    line.speaker = *raw;
                    speaker = true;
                }
            } else {
                in.skipValue();
            }
        } else if (key == "text") {
            text = in.peekType() == Cursor::Type::string;
            if (text) in.readString(line.text);
            else in.skipValue();
        } else if (key == "offset") {
            offset = in.peekType() == Cursor::Type::number;
            if (offset) line.offset = in.readNumber();
            else in.skipValue();
        } else {
            in.skipValue();
        }
    });
    return speaker && text && offset;
}

std::optional<CallRecord> readRecord(Cursor& in) {
    if (in.next() != '{') return std::nullopt;  // valid JSON or not, it is no record
    CallRecord record;
    // The fields the record cannot do without; a later duplicate key replaces
    // an earlier one, so each is judged once the whole object is read.
    bool id = false, startedAt = false, duration = false, lines = false, contactEmail = false;
    std::string scratch;
    in.object([&](std::string_view key) {
        if (key == "id") {
            id = false;
            if (in.peekType() == Cursor::Type::string) {
                in.readString(scratch);
                if (const auto uuid = platform::Uuid::parse(scratch)) {
                    record.id = *uuid;
                    id = true;
                }
            } else {
                in.skipValue();
            }
        } else if (key == "startedAt") {
            const auto date = dateOrNothing(in);
            startedAt = date.has_value();
            if (date) record.startedAt = *date;
        } else if (key == "duration") {
            duration = in.peekType() == Cursor::Type::number;
            if (duration) record.duration = in.readNumber();
            else in.skipValue();
        } else if (key == "lines") {
            record.lines.clear();
            lines = in.peekType() == Cursor::Type::array;
            if (!lines) {
                in.skipValue();
                return;
            }
            in.array([&] {
                CallLine line;
                if (readLine(in, line)) record.lines.push_back(std::move(line));
                else lines = false;
            });
        } else if (key == "contactEmail") {
            contactEmail = in.peekType() == Cursor::Type::string;
            if (contactEmail) in.readString(record.contactEmail);
            else in.skipValue();
        } else if (key == "summary") {
            // Anything but an object reads as no summary.
            if (in.peekType() == Cursor::Type::object) {
                record.summary = readSummary(in);
            } else {
                record.summary.reset();
                in.skipValue();
            }
        } else if (key == "summaryError") {
            record.summaryError = stringOrNothing(in);
        } else if (key == "sentToCRM") {
            record.sentToCRM = dateOrNothing(in);
        } else if (key == "advisoryReport") {
            record.advisoryReport = stringOrNothing(in);
        } else if (key == "advisoryAt") {
            record.advisoryAt = dateOrNothing(in);
        } else if (key == "isSample") {
            if (in.peekType() == Cursor::Type::boolean) {
                record.isSample = in.readBoolean();
            } else {
                record.isSample.reset();
                in.skipValue();
            }
        } else if (key == "mailOpenedAt") {
            record.mailOpenedAt = dateOrNothing(in);
        } else {
            in.skipValue();
        }
    });
    if (!in.atEnd()) return std::nullopt;
    if (!(id && startedAt && duration && lines && contactEmail)) return std::nullopt;
    return record;
}

}  // namespace

std::optional<CallRecord> decodeCallRecord(std::string_view text) {
    try {
        Cursor in(text);
        return readRecord(in);
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

std::optional<TimePoint> callStartOf(std::string_view text) {
    try {
        Cursor in(text);
        if (in.next() != '{') return std::nullopt;
        std::optional<TimePoint> start;
        in.object([&](std::string_view key) {
            if (key == "startedAt") start = dateOrNothing(in);
            else in.skipValue();
        });
        if (!in.atEnd()) return std::nullopt;
        return start;
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

}  // namespace orvanta
