#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The cap on the body of one streamed answer: far beyond the longest reply a
// request may ask for, so only a server gone wrong reaches it.
inline constexpr std::uint64_t kMaxStreamedAnswerBytes = 64ull << 20;

// The first "\r" or "\n" in [begin, end), or `end`.
const char* findLineBreak(const char* begin, const char* end) noexcept;

// Cuts a byte stream that arrives in arbitrary pieces into text lines. A line
// ends at "\n", "\r\n" or a lone "\r" (also when the two bytes of "\r\n"
// arrive in different pieces); the ending is not part of the line. Lines that
// lie whole inside a piece are handed out without copying.
//
// A line longer than `maxLineBytes` is no line a real answer sends: feeding
// it throws the HTTP layer's tooLarge error rather than holding on to it.
class LineSplitter {
public:
    // Far beyond any event or chat line (a few hundred bytes each).
    static constexpr std::size_t defaultMaxLineBytes = 1u << 20;

    explicit LineSplitter(std::size_t maxLineBytes = defaultMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& onLine) {
        std::size_t start = 0;
        if (afterCarriageReturn_ && !chunk.empty()) {
            afterCarriageReturn_ = false;
            if (chunk.front() == '\n') start = 1;
        }
        const char* const base = chunk.data();
        while (start < chunk.size()) {
            const auto end = static_cast<std::size_t>(findLineBreak(base + start, base + chunk.size()) - base);
            if (end == chunk.size()) {
                hold(chunk.substr(start));
                return;
            }
            if (pending_.empty()) {
                if (end - start > maxLineBytes_) tooLong();
                onLine(chunk.substr(start, end - start));
            } else {
                hold(chunk.substr(start, end - start));
                const std::string line = std::move(pending_);
                pending_.clear();
                onLine(std::string_view(line));
            }
            start = end + 1;
            if (chunk[end] == '\r') {
                if (start == chunk.size())
                    afterCarriageReturn_ = true;
                else if (chunk[start] == '\n')
                    ++start;
            }
        }
    }

    // At the end of the stream: hands out a last line that had no line end.
    template <class OnLine>
    void finish(OnLine&& onLine) {
        afterCarriageReturn_ = false;
        if (pending_.empty()) return;
        const std::string line = std::move(pending_);
        pending_.clear();
        onLine(std::string_view(line));
    }

    // Bytes of an unfinished line held so far.
    std::size_t pendingSize() const noexcept { return pending_.size(); }

private:
    void hold(std::string_view part) {
        if (pending_.size() + part.size() > maxLineBytes_) tooLong();
        pending_.append(part);
    }
    [[noreturn]] void tooLong();

    std::string pending_;
    std::size_t maxLineBytes_;
    bool afterCarriageReturn_ = false;
};

namespace ServerSentEvents {

// The payload of a "data:" line with spaces and tabs trimmed at both ends;
// nothing for any other line (event names, comments, blank lines).
std::optional<std::string_view> dataPayload(std::string_view line) noexcept;

}  // namespace ServerSentEvents

}  // namespace orvanta
