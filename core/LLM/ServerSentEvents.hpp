#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Cuts a byte stream that arrives in arbitrary pieces into text lines. A line
// ends at "\n", "\r\n" or a lone "\r" (also when the two bytes of "\r\n"
// arrive in different pieces); the ending is not part of the line. Lines that
// lie whole inside a piece are handed out without copying.
class LineSplitter {
public:
    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& onLine) {
        std::size_t start = 0;
        if (afterCarriageReturn_ && !chunk.empty()) {
            afterCarriageReturn_ = false;
            if (chunk.front() == '\n') start = 1;
        }
        while (start < chunk.size()) {
            const std::size_t end = chunk.find_first_of("\r\n", start);
            if (end == std::string_view::npos) {
                pending_.append(chunk.substr(start));
                return;
            }
            if (pending_.empty()) {
                onLine(chunk.substr(start, end - start));
            } else {
                pending_.append(chunk.substr(start, end - start));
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
    std::string pending_;
    bool afterCarriageReturn_ = false;
};

namespace ServerSentEvents {

// The payload of a "data:" line with spaces and tabs trimmed at both ends;
// nothing for any other line (event names, comments, blank lines).
std::optional<std::string_view> dataPayload(std::string_view line) noexcept;

}  // namespace ServerSentEvents

}  // namespace orvanta
