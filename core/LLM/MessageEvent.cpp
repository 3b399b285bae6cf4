/*
 * Reads one JSON event payload by moving a cursor over its bytes once, checking the syntax of the
 * whole text on the way. parse resets the event, then drives Reader::object with callbacks that
 * choose a reading method by key and hand unwanted values to skipValue; nested objects repeat the
 * scheme, and readUsage does so for both token-count objects. Malformed input makes a reading
 * method return false, and that false travels back through the callbacks to parse. A Reader views
 * the payload without owning it, so the bytes must outlive it.
 */
#include "core/LLM/MessageEvent.hpp"

#include <cstring>
#include <limits>
#include <vector>

namespace orvanta {

namespace {

// A strict JSON reader over one payload (RFC 8259: UTF-8 checked, no
// trailing text, any nesting depth without recursion), decoding only the
// strings asked for.
class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Trailing white space is accepted; another byte left after the value makes the payload
    // invalid.
    bool atEnd() {
        skipSpace();
        return p_ == end_;
    }

    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Moves past white space even when the answer is false, which leaves p_ on the token the
    // caller then tests or reads.
    bool peek(char c) {
        skipSpace();
        return p_ != end_ && *p_ == c;
    }

    // On a mismatch the token itself stays unread, so callers can try one character after another,
    // as object does with ',' and then '}'.
    bool consume(char c) {
        if (!peek(c)) return false;
        ++p_;
        return true;
    }

    // A string; decoded into `out` when given.
    bool string(std::string* out) {
        if (!consume('"')) return false;
        if (out) out->clear();
        for (;;) {
            // Plain ASCII is copied run by run rather than byte by byte. For the content ab\ncd
            // the first run is ab, escape adds the line break, and the next round copies cd and
            // stops at the quote.
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            if (out) out->append(run, static_cast<std::size_t>(p_ - run));
            // The payload ended before the closing quote; `out` may already hold the part decoded
            // so far.
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // JSON forbids raw control bytes inside a string; a line break has to arrive as an
            // escape.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (!utf8(out)) {
                return false;
            }
        }
    }

    // A number; `integer` is set when it is written as a whole number that
    // fits in 64 bits (signed, or unsigned and then read as signed).
    bool number(std::optional<std::int64_t>* integer) {
        skipSpace();
        const char* start = p_;
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !isDigit(*p_)) return false;
        // A leading zero stands alone. For 012 the cursor stops after the 0, and the caller then
        // fails on the 1, where it expects a comma or a closing bracket.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        // Remembered before a fraction or exponent is read, so that wholeValue gets digits alone.
        // 1.0 and 1e3 are valid numbers but clear `whole` and leave `integer` empty.
        const char* digitsEnd = p_;
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ != end_ && isDigit(*p_)) ++p_;
            whole = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ != end_ && isDigit(*p_)) ++p_;
            whole = false;
        }
        if (integer) {
            integer->reset();
            if (whole) *integer = wholeValue(start + (negative ? 1 : 0), digitsEnd, negative);
        }
        return true;
    }

    // Any value, nested containers included, checked and dropped.
    bool skipValue() {
        // Holds the closing bracket owed by each container still open, which replaces recursion.
        // For {"a":[1,2]} it grows to } then ], the ] is popped after the 2, then the }, and the
        // empty stack ends the value. Being a member, it keeps its capacity between calls.
        std::vector<char>& open = stack_;
        open.clear();
        for (;;) {
            skipSpace();
            if (p_ == end_) return false;
            switch (*p_) {
                case '{':
                    ++p_;
                    // An empty container is already a complete value, so `break` goes straight to
                    // the closing loop with nothing pushed. A non-empty one uses `continue`,
                    // because its first value has to be read before anything can close.
                    if (consume('}')) break;
                    if (!string(nullptr) || !consume(':')) return false;
                    open.push_back('}');
                    continue;
                case '[':
                    ++p_;
                    if (consume(']')) break;
                    open.push_back(']');
                    continue;
                case '"':
                    if (!string(nullptr)) return false;
                    break;
                case 't':
                    if (!literal("true")) return false;
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    break;
                default:
                    if (!number(nullptr)) return false;
                    break;
            }
            // After a value: close what ends here, or move to the next member.
            for (;;) {
                // Tested before the comma: once nothing is open, a following comma belongs to the
                // enclosing object and must stay unread for object to find.
                if (open.empty()) return true;
                if (consume(',')) {
                    // In an object a comma must be followed by a key and a colon, so {"a":1,}
                    // fails here. In an array the outer loop reads the next value, and [1,] fails
                    // there because ] starts no value.
                    if (open.back() == '}' && (!string(nullptr) || !consume(':'))) return false;
                    break;
                }
                if (!consume(open.back())) return false;
                open.pop_back();
            }
        }
    }

    bool literal(std::string_view word) {
        skipSpace();
        // The length is compared first so that memcmp stays within the payload.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // An object whose members are each read by `member(key)`, which must
    // consume the value.
    template <class Member>
    bool object(Member&& member) {
        if (!consume('{')) return false;
        if (consume('}')) return true;
        for (;;) {
            // Keys are decoded before they are compared, so an escaped spelling matches too. A
            // nested object overwrites key_, so the view passed to `member` holds only until the
            // callback reads an object; it must finish comparing the key before that.
            if (!string(&key_)) return false;
            if (!consume(':')) return false;
            if (!member(std::string_view(key_))) return false;
            if (consume(',')) continue;
            return consume('}');
        }
    }

    // A string value into `out`, or any other value (then `out` is absent).
    bool stringOrSkip(MessageEvent::Text& out) {
        // Set before the string is read, so it can be true with a partial value when the read
        // fails; the false result then rejects the whole event.
        out.present = peek('"');
        if (out.present) return string(&out.value);
        return skipValue();
    }

    // An integer value into `out`, or any other value (then `out` is emptied).
    bool integerOrSkip(std::optional<std::int64_t>& out) {
        skipSpace();
        // A valid number that is not whole, such as 1.5, is consumed successfully and leaves `out`
        // empty, because number resets it first.
        if (p_ != end_ && (*p_ == '-' || isDigit(*p_))) return number(&out);
        out.reset();
        return skipValue();
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Converts digits already checked by number, with the sign passed separately; gives nothing
    // when the value does not fit.
    static std::optional<std::int64_t> wholeValue(const char* digits, const char* end, bool negative) {
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t value = 0;
        for (const char* d = digits; d != end; ++d) {
            const auto digit = static_cast<std::uint64_t>(*d - '0');
            // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next
            // digit 5 gives exactly the 64-bit maximum and passes; a 6 lowers the bound to
            // 1844674407370955160 and is refused.
            if (value > (kMax - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        if (!negative) return static_cast<std::int64_t>(value);
        // One more than the largest signed value, because the negative range reaches one further:
        // -9223372036854775808 is accepted and -9223372036854775809 is not.
        constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (value > kLimit) return std::nullopt;
        // Negating while still unsigned wraps instead of overflowing, which is what lets the
        // lowest signed value through.
        return static_cast<std::int64_t>(0 - value);
    }

    // Reads exactly four hex digits in either case, shifting each into the low four bits: 00E9
    // gives 0xE9. On a bad digit the cursor has already moved, which does no harm since the whole
    // read then fails.
    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Encodes one code point as UTF-8; U+00E9 becomes the bytes C3 A9. It does not check `c`
    // itself: escape passes no surrogate and nothing above U+10FFFF. A null `out` means the text
    // is only being validated.
    static void append(std::string* out, std::uint32_t c) {
        if (!out) return;
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // Expects p_ on the backslash, and checks the escape in full even when nothing is stored.
    bool escape(std::string* out) {
        ++p_;  // the backslash
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"': append(out, '"'); return true;
            case '\\': append(out, '\\'); return true;
            case '/': append(out, '/'); return true;
            case 'b': append(out, '\b'); return true;
            case 'f': append(out, '\f'); return true;
            case 'n': append(out, '\n'); return true;
            case 'r': append(out, '\r'); return true;
            case 't': append(out, '\t'); return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append(out, unit);
        return true;
    }

    // One well-formed UTF-8 sequence of two to four bytes.
    bool utf8(std::string* out) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const auto left = static_cast<std::size_t>(end_ - p_);
        const unsigned char b0 = s[0];
        std::size_t length = 0;
        // The narrowed second-byte ranges refuse overlong forms (after E0 and F0), encoded
        // surrogates (after ED) and values above U+10FFFF (after F4). Lead bytes C0 and C1 are
        // left out below because they could only begin overlong forms of ASCII.
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The length test has to come first, since it guarantees that s[1] and the later bytes lie
        // inside the payload.
        if (left < length || s[1] < low || s[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if (s[i] < 0x80 || s[i] > 0xBF) return false;
        if (out) out->append(p_, length);
        p_ += length;
        return true;
    }

    const char* p_;
    const char* end_;
    std::string key_;
    std::vector<char> stack_;
};

// Shared by the top-level "usage" and the one inside "message". A value that is not an object is
// skipped as valid JSON and leaves `usage` absent.
bool readUsage(Reader& reader, std::optional<MessageEvent::Usage>& usage) {
    if (!reader.peek('{')) {
        usage.reset();
        return reader.skipValue();
    }
    // Starts from empty counts, so a repeated "usage" replaces the earlier one rather than merging
    // with it. Counts that are missing or not integers stay absent, which callers can tell apart
    // from zero.
    usage.emplace();
    return reader.object([&](std::string_view key) {
        if (key == "input_tokens") return reader.integerOrSkip(usage->inputTokens);
        if (key == "output_tokens") return reader.integerOrSkip(usage->outputTokens);
        if (key == "cache_read_input_tokens") return reader.integerOrSkip(usage->cacheReadTokens);
        if (key == "cache_creation_input_tokens") return reader.integerOrSkip(usage->cacheWriteTokens);
        return reader.skipValue();
    });
}

}  // namespace

bool MessageEvent::parse(std::string_view payload, MessageEvent& event) {
    // Text members have only their flag cleared; `value` keeps its old content and its capacity,
    // so it means nothing until `present` is checked.
    event.type.present = false;
    event.hasDelta = false;
    event.deltaType.present = false;
    event.deltaText.present = false;
    event.stopReason.present = false;
    event.messageUsage.reset();
    event.usage.reset();
    event.errorMessage.present = false;

    Reader reader(payload);
    const bool read = reader.object([&](std::string_view key) {
        if (key == "type") return reader.stringOrSkip(event.type);
        if (key == "delta") {
            // Cleared again here because "delta" may occur twice: without this, a second one
            // lacking "text" would leave the first one's text in place.
            event.deltaType.present = false;
            event.deltaText.present = false;
            event.stopReason.present = false;
            event.hasDelta = reader.peek('{');
            if (!event.hasDelta) return reader.skipValue();
            return reader.object([&](std::string_view member) {
                if (member == "type") return reader.stringOrSkip(event.deltaType);
                if (member == "text") return reader.stringOrSkip(event.deltaText);
                if (member == "stop_reason") return reader.stringOrSkip(event.stopReason);
                return reader.skipValue();
            });
        }
        if (key == "message") {
            // The same last-one-wins rule: a second "message" without "usage" leaves no counts
            // behind.
            event.messageUsage.reset();
            if (!reader.peek('{')) return reader.skipValue();
            return reader.object([&](std::string_view member) {
                if (member == "usage") return readUsage(reader, event.messageUsage);
                return reader.skipValue();
            });
        }
        if (key == "usage") return readUsage(reader, event.usage);
        if (key == "error") {
            event.errorMessage.present = false;
            if (!reader.peek('{')) return reader.skipValue();
            return reader.object([&](std::string_view member) {
                if (member == "message") return reader.stringOrSkip(event.errorMessage);
                return reader.skipValue();
            });
        }
        return reader.skipValue();
    });
    // atEnd runs only after the object was read in full. On false the event may be partly filled,
    // so callers must not use its fields.
    return read && reader.atEnd() && event.type.present;
}

}  // namespace orvanta
