/*
 * Checks the two steps that read a server-sent event stream: LineSplitter joins chunks into lines,
 * and ServerSentEvents::dataPayload takes the value out of a data line. Chunks may end anywhere,
 * so the splitter keeps state between calls to feed, and finish must come after the last one.
 */
#include "core/LLM/ServerSentEvents.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace serverSentEventsTests {

using orvanta::LineSplitter;
namespace ServerSentEvents = orvanta::ServerSentEvents;

namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    // The callback receives a view, so the line is copied here to outlive the call.
    auto add = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& chunk : chunks) splitter.feed(chunk, add);
    // Without this call a last line with no line ending, such as "no end", would be lost.
    splitter.finish(add);
    return lines;
}

}  // namespace

TEST(LineSplitter, SameLinesWhereverTheStreamIsCut) {
    struct Case {
        std::string stream;
        std::vector<std::string> lines;
    };
    // LF, CR and CR LF each end one line, so "\r\r\n\n" is three empty lines, not four. A line
    // ending at the end of the stream adds no further line.
    const std::vector<Case> cases = {
        {"a\nb\r\nc\rd\n\ne", {"a", "b", "c", "d", "", "e"}},
        {"data: x\r\n\r\ndata: y\r\n\r\n", {"data: x", "", "data: y", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"no end", {"no end"}},
        {"é\n€\r𝄞", {"é", "€", "𝄞"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split({c.stream}), c.lines) << c.stream;
        // Every cut in two, then byte by byte.
        for (std::size_t at = 0; at <= c.stream.size(); ++at)
            EXPECT_EQ(split({c.stream.substr(0, at), c.stream.substr(at)}), c.lines) << c.stream << " cut at " << at;
        // Single bytes split both CR LF pairs and multi-byte characters: "é" arrives in two pieces
        // and "𝄞" in four.
        std::vector<std::string> bytes;
        for (char b : c.stream) bytes.emplace_back(1, b);
        EXPECT_EQ(split(bytes), c.lines) << c.stream;
    }
}

TEST(LineSplitter, EmptyPiecesChangeNothing) {
    // The splitter must remember the CR across the empty piece; otherwise the LF would add an
    // empty line between "a" and "b".
    EXPECT_EQ(split({"a\r", "", "\nb", "", ""}), (std::vector<std::string>{"a", "b"}));
}

TEST(ServerSentEvents, DataPayload) {
    // The label must start the line, in lower case, and the space after it is optional. An empty
    // value is still a payload, unlike nullopt, which means that the line carries no data.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"(data: {"type":"ping"})", R"({"type":"ping"})"},
        {"data:{\"a\":1}", "{\"a\":1}"},
        {"data: \t x y \t ", "x y"},
        {"data:", ""},
        {"data:   ", ""},
        {"event: message_start", std::nullopt},
        {": comment", std::nullopt},
        {"", std::nullopt},
        {" data: x", std::nullopt},
        {"Data: x", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        const auto payload = ServerSentEvents::dataPayload(line);
        EXPECT_EQ(payload ? std::optional<std::string>(*payload) : std::nullopt, expected) << line;
    }
}

}  // namespace serverSentEventsTests
