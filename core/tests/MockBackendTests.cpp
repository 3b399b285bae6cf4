/*
 * Pins the canned behaviour of MockBackend, which other code can use in place of a real model. The
 * static answer function picks a reply from the user text by looking for a country name, and
 * stream sends that reply to a callback one word at a time, with pauses and a fixed token usage.
 * The last test shows that a stop request ends the stream with an exception after the pieces
 * already delivered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/LLM/LLMRequest.hpp"
#include "core/LLM/MockBackend.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace orvanta::mockBackendTests {

namespace {
LLMRequest requestWith(std::string user) {
    return LLMRequest{"claude-haiku-5-5", {}, std::move(user), 150};
}
}  // namespace

TEST(MockBackend, AnswerTable) {
    struct Case {
        const char* user;
        const char* answer;
    };
    // The search ignores case, and Australia wins when both countries appear, even if Canada comes
    // first in the text.
    const Case cases[] = {
        {"Quelle est la capitale de l'Australie ?", "ANSWER: Canberra (pas Sydney)."},
        {"<declencheur>Et l'Australie ?</declencheur>", "ANSWER: Canberra (pas Sydney)."},
        {"Canada ou Australie ?", "ANSWER: Canberra (pas Sydney)."},
        {"LE CANADA", "ANSWER: Ottawa."},
        // Inside a longer word too; "canadien" does not hold "canada".
        {"le bras canadarm", "ANSWER: Ottawa."},
        {"un produit canadien", "NONE"},
        // Only the trigger element is searched when both tags are there.
        {"Transcript : australie\n<declencheur type=\"question\" locuteur=\"Interlocuteur\">bonjour</declencheur>",
         "NONE"},
        {"<declencheur>bonjour</declencheur> contexte : canada", "NONE"},
        // An opening tag alone, or tags in the wrong order: the whole text.
        {"<declencheur type=\"question\">le canada", "ANSWER: Ottawa."},
        {"</declencheur> australie <declencheur>", "ANSWER: Canberra (pas Sydney)."},
        {"", "NONE"},
        {"rien à voir", "NONE"},
    };
    for (const auto& c : cases) EXPECT_EQ(MockBackend::answer(c.user), c.answer) << c.user;
}

TEST(MockBackend, StreamsWordByWordWithFixedUsage) {
    MockBackend backend;
    std::vector<std::string> pieces;
    const auto usage = backend.stream(requestWith("capitale de l'Australie"),
                                      [&](std::string_view piece) { pieces.emplace_back(piece); });
    // Every piece carries a trailing space, the last one too, so the joined pieces are one space
    // longer than the answer itself.
    EXPECT_EQ(pieces, (std::vector<std::string>{"ANSWER: ", "Canberra ", "(pas ", "Sydney). "}));
    // The counts do not depend on the text: this short question still reports 100 and 10.
    EXPECT_EQ(usage, (LLMUsage{100, 10, 0, 0}));

    pieces.clear();
    backend.stream(requestWith("bonjour"), [&](std::string_view piece) { pieces.emplace_back(piece); });
    EXPECT_EQ(pieces, std::vector<std::string>{"NONE "});
}

TEST(MockBackend, StopDuringAPauseEndsTheStream) {
    MockBackend backend;
    std::stop_source stop;
    std::vector<std::string> pieces;
    EXPECT_THROW(backend.stream(requestWith("australie"),
                                [&](std::string_view piece) {
                                    pieces.emplace_back(piece);
                                    // The stop is requested from inside the callback, so it is
                                    // already pending when the pause after the first word begins.
                                    // No timing is involved, and the second word must never
                                    // arrive.
                                    stop.request_stop();
                                },
                                stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(pieces, std::vector<std::string>{"ANSWER: "});
}

}  // namespace orvanta::mockBackendTests
