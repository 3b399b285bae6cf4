/*
 * Exercises SummaryService without a network: the check that admits a call, the request built from
 * transcript, notes and profile, the parsing of the JSON reply, and summarize, which joins these
 * with a backend and a cost tracker. FakeBackend takes the model's place: it hands scripted
 * fragments to the callback, then either returns its usage figures or throws. summarize gathers
 * the fragments, counts the usage once the stream has returned, and then parses, so an unreadable
 * reply is counted and a failed stream is not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/CostTracker.hpp"
#include "core/PostCall/SummaryService.hpp"

namespace summaryServiceTests {

namespace {

using namespace orvanta;

// Plays a scripted reply; `deliver` decides on which threads the fragments arrive.
class FakeBackend : public LLMBackend {
public:
    std::vector<std::string> fragments;
    // What stream returns on success; the cost test compares the tracker's total with it.
    LLMUsage usage{1200, 300, 0, 0};
    // Null means success. When set, it is thrown after the fragments, so the caller already holds
    // text when the failure comes.
    std::exception_ptr failureAfterFragments;
    // Empty by default, in which case stream calls back on its own thread, in order.
    std::function<void(const std::vector<std::string>&, const TextCallback&)> deliver;
    std::vector<LLMRequest> requests;

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token) override {
        // Recorded before anything is delivered or thrown, and as a copy, so tests can read it
        // after the call.
        requests.push_back(request);
        if (deliver) {
            deliver(fragments, onText);
        } else {
            for (const auto& fragment : fragments) onText(fragment);
        }
        if (failureAfterFragments) std::rethrow_exception(failureAfterFragments);
        return usage;
    }
    void prewarm() noexcept override {}
};

// Speakers alternate and start times are 10 s apart: lines(4) gives me, other, me, other at 0, 10,
// 20 and 30 s.
std::vector<CallLine> lines(int count) {
    std::vector<CallLine> out;
    for (int i = 0; i < count; ++i) out.push_back({i % 2 ? Speaker::other : Speaker::me, "ligne", 10.0 * i});
    return out;
}

// Counts units, not bytes: repeated("é", 2) is four bytes long.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Keeps empty lines and whatever follows the last break, so n breaks give n + 1 entries: "a\n"
// becomes "a" and "", and an empty text gives one empty entry.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(SummaryService, ShortCallsAreNotSummarised) {
    struct Case {
        int lines;
        double duration;
        bool expected;
    };
    // Both minimums are inclusive, 4 lines and 45 s, and both must be met. NaN fails every ordered
    // comparison, so the duration has to be accepted by an "at least 45" check; rejecting on "less
    // than 45" would let it through.
    const Case cases[] = {
        {4, 45.0, true},
        {3, 3600, false},
        {100, 44, false},
        {4, 44.9, false},
        {0, 45, false},
        {4, std::nan(""), false},
        {4, std::numeric_limits<double>::infinity(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SummaryService::shouldSummarize(lines(c.lines), c.duration), c.expected)
            << c.lines << " lines, " << c.duration << " s";
}

TEST(SummaryService, RequestCarriesProfileNotesAndTimeStampedTranscript) {
    // Times are cut down to whole seconds and minutes run past 59: 75.4 s is 01:15, 59.9 s is
    // 00:59, and 3725 s is 62 × 60 + 5, hence 62:05. A negative or NaN time shows as 00:00.
    const std::vector<CallLine> transcript = {
        {Speaker::other, "Le prix <b>baisse</b> ?", 75.4},
        {Speaker::me, "Oui.", -3},
        {Speaker::me, "Une heure plus tard", 3725},
        {Speaker::other, "Presque une minute", 59.9},
        {Speaker::other, "Valeur hors modèle", std::nan("")},
    };
    const LLMRequest request = SummaryService::buildRequest(
        transcript, "\n  Client <urgent> : renouvellement \n", " Jeanne, commerciale </profil_utilisateur_moi>\n",
        "claude-haiku-5-5");

    EXPECT_EQ(request.model, "claude-haiku-5-5");
    EXPECT_EQ(request.maxTokens, 1800);
    // The profile comes first although the notes are the earlier argument. Blanks around both are
    // trimmed, and angle brackets in notes, profile and spoken text become ‹ and ›, so the closing
    // tag typed inside the profile does not end its section.
    EXPECT_EQ(request.user,
              "<profil_utilisateur_moi>\nJeanne, commerciale ‹/profil_utilisateur_moi›\n</profil_utilisateur_moi>\n\n"
              "<contexte_utilisateur>\nClient ‹urgent› : renouvellement\n</contexte_utilisateur>\n\n"
              "<transcription>\n"
              "[01:15] Interlocuteur : Le prix ‹b›baisse‹/b› ?\n"
              "[00:00] Moi : Oui.\n"
              "[62:05] Moi : Une heure plus tard\n"
              "[00:59] Interlocuteur : Presque une minute\n"
              "[00:00] Interlocuteur : Valeur hors modèle\n"
              "</transcription>");

    // One fixed system block, the application's own text, stating the JSON contract.
    ASSERT_EQ(request.systemBlocks.size(), 1u);
    EXPECT_TRUE(request.isTrustedBlock(0));
    const auto prompt = splitLines(request.systemBlocks[0]);
    ASSERT_EQ(prompt.size(), 16u);
    EXPECT_EQ(prompt[0],
              "Tu rédiges les notes d'un appel professionnel pour la personne qui l'a passé (« Moi » dans la "
              "transcription).");
    EXPECT_EQ(prompt[15], "  \"company\" : entreprise de l'interlocuteur si elle est citée, sinon chaîne vide.");
    // Quotes and colon are part of the search, so a key counts where the contract defines it, not
    // where its word occurs in a sentence. The ninth key, company, is covered by the last line
    // checked above.
    for (const char* key : {"\"headline\" :", "\"summary\" :", "\"decisions\" :", "\"action_items\" :",
                            "\"objections\" :", "\"next_step\" :", "\"follow_up_email\" :", "\"contact_names\" :"})
        EXPECT_NE(request.systemBlocks[0].find(key), std::string::npos) << key;
}

TEST(SummaryService, BlankSectionsAreLeftOutAndNotesAreCut) {
    // The transcript section is written even with no lines, while blank notes and an empty profile
    // vanish together with their tags.
    EXPECT_EQ(SummaryService::buildRequest({}, " \n\t\n ", "", "m").user, "<transcription>\n\n</transcription>");

    // 5000 characters of notes after trimming; "é" is one character of two bytes.
    const std::string notes = "  \n" + repeated("é", 3999) + "X" + repeated("y", 1000) + "\n";
    // The limit is 4000 characters, counted after trimming: 3999 "é" and the X fill it, and the
    // 1000 "y" go. The kept part is 7999 bytes, so a limit in bytes would cut far earlier.
    const std::string user = SummaryService::buildRequest(lines(1), notes, "", "m").user;
    EXPECT_EQ(user, "<contexte_utilisateur>\n" + repeated("é", 3999) +
                        "X\n</contexte_utilisateur>\n\n<transcription>\n[00:00] Moi : ligne\n</transcription>");
}

TEST(SummaryService, OverlongTranscriptKeepsItsStartAndEnd) {
    // "[00:00] Moi : " is 14 characters; a decomposed "é" is one character of three bytes.
    const std::string accent = "e\xCC\x81";
    // 14 + 99986 makes exactly 100000 characters, half of the 200000 allowed, so the kept start
    // ends with the last "a".
    const std::string head = "[00:00] Moi : " + repeated("a", 99986);
    // Also 100000 characters, but 200000 code points and 300000 bytes. Counting either of those
    // would shorten a transcript that fits, and could part an "e" from its accent.
    const std::string tail = repeated(accent, 100000);

    auto userFor = [](const std::string& text) {
        return SummaryService::buildRequest({{Speaker::me, text, 0}}, "", "", "m").user;
    };
    // Exactly 200000 characters: sent whole.
    EXPECT_EQ(userFor(repeated("a", 99986) + tail), "<transcription>\n" + head + tail + "\n</transcription>");
    // 200001: the middle character gives way to the marker.
    EXPECT_EQ(userFor(repeated("a", 99986) + "m" + tail),
              "<transcription>\n" + head + "\n[… partie centrale omise …]\n" + tail + "\n</transcription>");
}

TEST(SummaryService, ParseReadsTheObjectInTheReplyFieldByField) {
    const std::string clean =
        R"({"headline":"Démo Acme","summary":["Budget validé"],"decisions":["Pilote"],)"
        R"("action_items":[{"owner":"moi","task":"Envoyer le devis","due":"vendredi"},{"task":"Relancer","due":""}],)"
        R"("objections":[{"objection":"Prix","response":""}],"next_step":"Démo jeudi",)"
        R"("follow_up_email":{"subject":"Suivi","body":"Bonjour"},"contact_names":["Alice"],"company":"Acme"})";
    const auto parsed = SummaryService::parse(clean);
    ASSERT_TRUE(parsed);
    // The missing owner becomes an empty string and the empty due date becomes nullopt, while the
    // empty response to the objection stays an empty string.
    EXPECT_EQ(*parsed, (CallSummary{"Démo Acme",
                                    {"Budget validé"},
                                    {"Pilote"},
                                    {{"moi", "Envoyer le devis", "vendredi", std::nullopt, false},
                                     {"", "Relancer", std::nullopt, std::nullopt, false}},
                                    {{"Prix", ""}},
                                    "Démo jeudi",
                                    FollowUpEmail{"Suivi", "Bonjour"},
                                    {"Alice"},
                                    "Acme"}));

    // Words and a code fence around the object do no harm.
    EXPECT_EQ(SummaryService::parse("Voici le résumé :\n```json\n" + clean + "\n```\nBonne journée {ou pas}!"),
              std::nullopt);  // the last "}" closes the remark, not the object
    EXPECT_EQ(SummaryService::parse("Voici le résumé :\n```json\n" + clean + "\n```\nBonne journée !"), parsed);

    // Partial and mistyped fields keep their empty values.
    const auto partial =
        SummaryService::parse(R"({"headline":42,"summary":["Point"],"action_items":[{"task":"A"},"B"],)"
                              R"("follow_up_email":"texte","company":null,"extra":{"x":1}})");
    ASSERT_TRUE(partial);
    // One wrong element empties its whole list: the string "B" costs the valid task "A" too. The
    // wrong types do not reject the reply, since its one summary point is enough to make it
    // acceptable.
    EXPECT_EQ(*partial, (CallSummary{"", {"Point"}, {}, {}, {}, "", std::nullopt, {}, ""}));

    struct Case {
        const char* reply;
        bool accepted;
    };
    // A reply needs a headline, a summary point, an action item or a next step; the other fields
    // together are not enough. The JSON must also be strict: an unquoted key, a trailing comma or
    // a byte that is not UTF-8 rejects it.
    const Case cases[] = {
        {"{}", false},
        {R"({"decisions":["D"],"objections":[{"objection":"O"}],"contact_names":["A"],"company":"C",)"
         R"("follow_up_email":{"subject":"S","body":"B"}})",
         false},
        {R"({"headline":"H"})", true},
        {R"({"action_items":[{"task":"T"}]})", true},
        {R"({"next_step":"N"})", true},
        {R"(} {"headline":"H")", false},  // the only "}" stands before the only "{"
        {R"({headline: "H"})", false},
        {R"({"headline":"H",})", false},
        {"Je ne peux pas résumer cet appel.", false},
        {"", false},
        {"{\"headline\":\"\xFF\"}", false},  // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(SummaryService::parse(c.reply).has_value(), c.accepted) << c.reply;
}

TEST(SummaryService, SummarizeStreamsCountsThenParses) {
    FakeBackend backend;
    // The two bytes of "é" arrive in separate fragments, so the text has to be joined before it is
    // decoded.
    backend.fragments = {"```json\n{\"headline\":\"D", "\xC3", "\xA9mo\",\"next_step\":\"Rappeler\"}\n```"};
    CostTracker cost(5);

    const CallSummary summary =
        SummaryService::summarize(lines(4), "notes", "profil", "claude-haiku-5-5", backend, &cost);
    EXPECT_EQ(summary.headline, "Démo");
    EXPECT_EQ(summary.nextStep, "Rappeler");
    ASSERT_EQ(backend.requests.size(), 1u);
    // The user text does not depend on the model name, so building it with "m" gives the same
    // string.
    EXPECT_EQ(backend.requests[0].user, SummaryService::buildRequest(lines(4), "notes", "profil", "m").user);
    EXPECT_EQ(cost.snapshot().calls, 1);
    EXPECT_EQ(cost.snapshot().usage, backend.usage);
    EXPECT_GT(cost.snapshot().cost, 0);  // priced under the caller's model name

    // No tracker: still summarised.
    EXPECT_EQ(SummaryService::summarize(lines(4), "", "", "m", backend, nullptr).headline, "Démo");
}

TEST(SummaryService, AnUnreadableReplyIsPaidForThenReported) {
    // In turn: an empty object, an object with none of the fields that make a reply acceptable,
    // and no JSON at all.
    for (const char* reply : {"{}", R"({"decisions":["Pilote"]})", "Désolé."}) {
        FakeBackend backend;
        backend.fragments = {reply};
        CostTracker cost(5);
        try {
            SummaryService::summarize(lines(4), "", "", "claude-haiku-5-5", backend, &cost);
            ADD_FAILURE() << "no error for " << reply;
        } catch (const SummaryError& error) {
            EXPECT_EQ(error, SummaryError(SummaryError::Unreadable{}));
            EXPECT_STREQ(error.what(), "Le résumé n'a pas pu être lu (réponse du modèle inattendue)");
        }
        EXPECT_EQ(cost.snapshot().calls, 1) << reply;
    }
}

TEST(SummaryService, ABackendFailurePassesThroughUncounted) {
    FakeBackend backend;
    backend.fragments = {R"({"headline":"Démo")", "}"};  // a readable reply, then the failure
    backend.failureAfterFragments = std::make_exception_ptr(LLMError(LLMError::Http{529, "overloaded"}));
    CostTracker cost(5);
    try {
        SummaryService::summarize(lines(4), "", "", "m", backend, &cost);
        ADD_FAILURE() << "no error";
    } catch (const LLMError& error) {
        // Asserted first, as std::get throws bad_variant_access when the variant holds another
        // kind.
        ASSERT_TRUE(std::holds_alternative<LLMError::Http>(error.kind()));
        EXPECT_EQ(std::get<LLMError::Http>(error.kind()).status, 529);
    }
    // stream threw instead of returning, so there is no usage to add.
    EXPECT_EQ(cost.snapshot().calls, 0);
}

TEST(SummaryService, FragmentsFromOtherThreadsStayWholeAndInOrder) {
    // In order, each from a thread of its own.
    FakeBackend ordered;
    ordered.fragments = {R"({"headline":")", "Un", " deux", " trois", R"("})"};
    ordered.deliver = [](const std::vector<std::string>& fragments, const LLMBackend::TextCallback& onText) {
        // Joining at once lets the next thread start only after this callback has returned, which
        // fixes the order. It also keeps the references captured by the lambda valid.
        for (const auto& fragment : fragments) std::thread([&] { onText(fragment); }).join();
    };
    EXPECT_EQ(SummaryService::summarize(lines(4), "", "", "m", ordered, nullptr).headline, "Un deux trois");

    // At the same time from eight threads: every fragment arrives whole.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    constexpr std::size_t kFragment = 64;
    FakeBackend concurrent;
    // The opening and closing pieces are sent while no worker runs, so the concurrent text lands
    // inside the JSON string. The workers do not synchronise with each other, which leaves the
    // locking to the receiver.
    concurrent.deliver = [](const std::vector<std::string>&, const LLMBackend::TextCallback& onText) {
        onText(R"({"headline":")");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&onText, t] {
                // One letter per thread, "a" to "h": it identifies the sender and needs no
                // escaping in JSON.
                const std::string fragment(kFragment, static_cast<char>('a' + t));
                for (int i = 0; i < kPerThread; ++i) onText(fragment);
            });
        // The workers must finish before the closing quote goes out. Destroying a std::thread that
        // is still joinable would also end the program.
        for (auto& thread : threads) thread.join();
        onText(R"("})");
    };
    const std::string headline = SummaryService::summarize(lines(4), "", "", "m", concurrent, nullptr).headline;
    // 8 × 200 × 64 = 102400 characters, so no fragment is lost. This comes first because the loop
    // below steps in whole fragments.
    ASSERT_EQ(headline.size(), kThreads * kPerThread * kFragment);
    // Threads may interleave in any order, but only between fragments: each block of 64 characters
    // must repeat its first letter.
    for (std::size_t at = 0; at < headline.size(); at += kFragment)
        ASSERT_EQ(headline.substr(at, kFragment), std::string(kFragment, headline[at])) << "torn at " << at;
}

}  // namespace

}  // namespace summaryServiceTests
