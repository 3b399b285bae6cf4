/*
 * Checks a backend that wraps another one: it masks the request before passing it on and restores
 * the tokens in the answer while that is still streaming. A scripted backend takes the place of
 * the wrapped one, records each request it gets and replies with fragments set by the test. A
 * typical test sets the fragments, wraps the scripted backend, streams a request whose text
 * contains the values to mask, and compares the pieces that reach the caller. The values must be
 * in the request, since the mapping used for the answer comes from masking it.
 */
#include "core/LLM/PseudonymizingBackend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/Foundation/Cancellation.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/LanguageRecognizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace pseudonymizingBackendTests {

namespace {

using orvanta::LLMBackend;
using orvanta::LLMError;
using orvanta::LLMRequest;
using orvanta::LLMUsage;
using orvanta::Pseudonymizer;
using orvanta::PseudonymizingBackend;
using orvanta::StreamingUnmasker;

// A wrapped backend that records what it was sent and answers with fixed fragments.
class ScriptedBackend final : public LLMBackend {
public:
    std::vector<std::string> fragments;
    LLMUsage usage{120, 34, 5, 6};
    // With 0 the failure comes before the first fragment; with a value equal to the number of
    // fragments or above, it comes after the last one. Left unset, the stream succeeds.
    std::optional<std::size_t> failAfter;  // throw once this many fragments went out
    std::function<void()> failure = [] { throw LLMError(LLMError::Http{500, "panne"}); };
    std::vector<LLMRequest> received;
    int prewarms = 0;

    // The request is recorded before anything can fail, so an empty received list proves that the
    // wrapper never called this backend. The stop token is ignored; cancellation is played through
    // the failure function.
    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token) override {
        received.push_back(request);
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            if (failAfter && *failAfter == i) failure();
            onText(fragments[i]);
        }
        // Covers the values the loop cannot reach: with one fragment and failAfter at 1, the loop
        // ends after index 0 and the failure is raised here.
        if (failAfter && *failAfter >= fragments.size()) failure();
        return usage;
    }
    void prewarm() noexcept override { ++prewarms; }
};

class PseudonymizingBackendTest : public ::testing::Test {
protected:
    // The wrapper shares the scripted backend with the fixture, so a test can still set fragments
    // after wrapping and read what was received afterwards. The default person and company are the
    // ones most requests below mention.
    PseudonymizingBackend wrap(std::vector<std::string> names = {"Jean Dupont"},
                               std::vector<std::string> companies = {"Acme Conseil SAS"}) {
        return PseudonymizingBackend(inner, std::move(names), std::move(companies), {&tagger, &recognizer, &clock});
    }

    // Streams a request and returns the pieces the caller received.
    std::vector<std::string> run(PseudonymizingBackend& backend, const LLMRequest& request,
                                 LLMUsage* usage = nullptr) {
        // The pieces are local, so they are lost if the stream throws; a test that needs the text
        // delivered before a failure has to call stream itself. Each view is copied into a string
        // because it need not stay valid after the callback.
        std::vector<std::string> pieces;
        LLMUsage u = backend.stream(request, [&](std::string_view piece) { pieces.emplace_back(piece); });
        if (usage) *usage = u;
        return pieces;
    }

    static std::string joined(const std::vector<std::string>& pieces) {
        std::string out;
        for (const auto& p : pieces) out += p;
        return out;
    }

    // Flags belong to blocks by index. The lengths are not checked here, which lets a test pass
    // lists that do not match.
    static LLMRequest request(std::vector<std::string> blocks, std::vector<bool> trusted, std::string user) {
        LLMRequest r;
        r.model = "modele-rapide";
        r.systemBlocks = std::move(blocks);
        r.trustedBlocks = std::move(trusted);
        r.user = std::move(user);
        r.maxTokens = 150;
        return r;
    }

    std::shared_ptr<ScriptedBackend> inner = std::make_shared<ScriptedBackend>();
    orvanta::platform::FakeNameTagger tagger;
    orvanta::platform::FakeLanguageRecognizer recognizer;
    orvanta::platform::ManualClock clock;
};

// Within brackets the match is loose: letter case, a synonym such as PERSON or phone, a space or
// hyphen for the underscore, and a leading zero are all accepted. Without brackets the underscore
// is required, so "PERSONNE 1" stays, and the token must stand alone: neither XPERSONNE_1 nor
// PERSONNE_12 may be read as PERSONNE_1.
TEST_F(PseudonymizingBackendTest, UnmaskingAcceptsTheFormsAModelWrites) {
    Pseudonymizer p({"Jean Dupont"}, {}, {&tagger, &recognizer, &clock});
    // Masking fills the mapping that all the cases below depend on, hence the assertion that stops
    // the test.
    ASSERT_EQ(p.mask("Jean Dupont au 06 12 34 56 78, née le 12/03/1985"),
              "[PERSONNE_1] au [TEL_1], née le [DATE_NAISSANCE_1]");

    const std::vector<std::pair<const char*, const char*>> cases = {
        {"[PERSONNE_1]", "Jean Dupont"},
        {"[Personne 1]", "Jean Dupont"},
        {"[PERSON_1]", "Jean Dupont"},
        {"[personne-01]", "Jean Dupont"},
        {"[ PERSONNE _ 1 ]", "Jean Dupont"},
        {"\uFF3BPERSONNE_1\uFF3D", "Jean Dupont"},  // full-width brackets
        {"\\[PERSONNE\\_1\\]", "Jean Dupont"},     // escaped for Markdown
        {"PERSONNE_1", "Jean Dupont"},
        {"PERSONNE\\_1", "Jean Dupont"},
        {"PERSONNE_1]", "Jean Dupont]"},
        {"[TÉLÉPHONE_1] ou [phone 1]", "06 12 34 56 78 ou 06 12 34 56 78"},
        {"voir [PERSONNE_1], [TEL_1].", "voir Jean Dupont, 06 12 34 56 78."},
        {"[DATE_NAISSANCE_1] [date de naissance 1] DATE_NAISSANCE_1 [Naissance 1]",
         "12/03/1985 12/03/1985 12/03/1985 12/03/1985"},
        // Invented or unknown tokens stay exactly as written.
        {"[PERSONNE_9]", "[PERSONNE_9]"},
        {"[CLIENT_1]", "[CLIENT_1]"},
        {"[EMAIL_1]", "[EMAIL_1]"},
        {"PERSONNE 1", "PERSONNE 1"},
        {"PERSONNE_12", "PERSONNE_12"},
        {"XPERSONNE_1", "XPERSONNE_1"},
        {"[PERSONNE_\uFF11]", "[PERSONNE_\uFF11]"},  // a full-width digit is no number
    };
    for (const auto& [answer, restored] : cases) EXPECT_EQ(p.unmask(answer), restored) << answer;
}

// The trusted first block goes out as written, even though it holds a name and a phone number. The
// other blocks and the user text share one mapping: "Jean" alone gets the token of the full name,
// the mail address seen in the context is [EMAIL_1] again in the user text, and the new phone
// there becomes [TEL_2].
TEST_F(PseudonymizingBackendTest, TrustedBlocksPassAndEverythingElseIsMaskedWithOneNumbering) {
    auto backend = wrap();
    inner->fragments = {"ok"};
    const LLMRequest original = request(
        {"Consigne fixe : ne jamais citer Jean Dupont ni le 06 12 34 56 78.",
         "Contexte : Jean Dupont (Acme Conseil SAS), tel 06 12 34 56 78, mail jd@acme.fr.",
         "Écran : IBAN FR76 3000 6000 0112 3456 7890 189"},
        {true, false, false}, "Rappeler Jean au 07 11 22 33 44 ou écrire à jd@acme.fr.");
    (void)run(backend, original);

    ASSERT_EQ(inner->received.size(), 1u);
    const LLMRequest& sent = inner->received[0];
    EXPECT_EQ(sent.model, original.model);
    EXPECT_EQ(sent.maxTokens, original.maxTokens);
    EXPECT_EQ(sent.trustedBlocks, original.trustedBlocks);
    ASSERT_EQ(sent.systemBlocks.size(), 3u);
    EXPECT_EQ(sent.systemBlocks[0], original.systemBlocks[0]);
    EXPECT_EQ(sent.systemBlocks[1], "Contexte : [PERSONNE_1] ([SOCIETE_1]), tel [TEL_1], mail [EMAIL_1].");
    EXPECT_EQ(sent.systemBlocks[2], "Écran : IBAN [IBAN_1]");
    EXPECT_EQ(sent.user, "Rappeler [PERSONNE_1] au [TEL_2] ou écrire à [EMAIL_1].");

    // Searches for bits of the original values too, so that a half-masked name is caught. Block 0
    // is left out because it rightly still contains them.
    for (const std::string* text : {&sent.systemBlocks[1], &sent.systemBlocks[2], &sent.user})
        for (const char* secret : {"Jean", "Dupont", "Acme", "06 12", "07 11", "jd@", "FR76"})
            EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in " << *text;
}

// One flag for two blocks makes the whole list unreliable. Even the first block, flagged true, is
// masked, so a mismatch can cost a needless replacement but cannot let a value through.
TEST_F(PseudonymizingBackendTest, BlocksAreMaskedWhenTheTrustFlagsAreOutOfStep) {
    auto backend = wrap();
    (void)run(backend, request({"Jean Dupont", "Appeler Jean Dupont"}, {true}, "Bonjour"));
    ASSERT_EQ(inner->received.size(), 1u);
    EXPECT_EQ(inner->received[0].systemBlocks, (std::vector<std::string>{"[PERSONNE_1]", "Appeler [PERSONNE_1]"}));
}

TEST_F(PseudonymizingBackendTest, NothingToMaskPassesThroughUnchanged) {
    auto backend = wrap({}, {});
    const std::string answer = "Proposez un rendez-vous [mardi] et rappelez le cout total du projet.";
    // One byte per fragment is the finest split a stream can have.
    for (char c : answer) inner->fragments.emplace_back(1, c);
    const LLMRequest original = request({"Tu es un assistant."}, {false}, "Que répondre ?");
    LLMUsage usage;
    const auto pieces = run(backend, original, &usage);

    EXPECT_EQ(inner->received.at(0).systemBlocks, original.systemBlocks);
    EXPECT_EQ(inner->received.at(0).user, original.user);
    EXPECT_EQ(joined(pieces), answer);
    EXPECT_EQ(usage, inner->usage);
    // Everything but the held-back tail went out while streaming.
    ASSERT_GE(pieces.size(), 2u);
    // The last bytes are kept until the stream ends because they might be the start of a token.
    // Nothing was replaced here, so the final piece has exactly the held-back length.
    EXPECT_EQ(pieces.back().size(), StreamingUnmasker::holdBack);
}

// The split is by byte, so the two bytes of "à" arrive in separate fragments as well and must come
// out whole once joined.
TEST_F(PseudonymizingBackendTest, AnswerStreamedOneCharacterAtATimeIsRestored) {
    auto backend = wrap();
    const std::string answer = "Dites à [PERSONNE_1] que [SOCIETE_1] confirme, puis PERSONNE_1 rappellera.";
    for (char c : answer) inner->fragments.emplace_back(1, c);
    const auto pieces = run(backend, request({}, {}, "Jean Dupont de Acme Conseil SAS"));

    EXPECT_EQ(joined(pieces), "Dites à Jean Dupont que Acme Conseil SAS confirme, puis Jean Dupont rappellera.");
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.find("PERS"), std::string::npos) << piece;
        EXPECT_EQ(piece.find('['), std::string::npos) << piece;
    }
}

// Cuts one answer, holding several written forms of the tokens, at each byte position. The cuts
// also fall inside characters of several bytes, such as the full-width brackets.
TEST_F(PseudonymizingBackendTest, TokensSplitAcrossFragmentsAtEveryPositionAreRestored) {
    const std::string answer =
        "Bonjour, écrivez à [PERSONNE_1] ou \\[Personne\\_1\\] au [TEL_1] ; "
        "\uFF3BPERSONNE_1\uFF3D et PERSONNE\\_1 puis [SOCIETE_1], né DATE_NAISSANCE_1, voilà l’essentiel.";
    const std::string expected =
        "Bonjour, écrivez à Jean Dupont ou Jean Dupont au 06 12 34 56 78 ; "
        "Jean Dupont et Jean Dupont puis Acme Conseil SAS, né 02/05/1971, voilà l’essentiel.";
    for (std::size_t first = 1; first < answer.size(); ++first) {
        // The middle fragment is one or seven bytes long, so a token can be spread over three
        // fragments as well as two.
        for (std::size_t second : {first + 1, first + 7}) {
            inner->fragments.clear();
            inner->fragments.push_back(answer.substr(0, first));
            // Near the end the second cut can lie past the answer, where substr would throw, so
            // the rest goes out as one fragment.
            if (second < answer.size()) {
                inner->fragments.push_back(answer.substr(first, second - first));
                inner->fragments.push_back(answer.substr(second));
            } else {
                inner->fragments.push_back(answer.substr(first));
            }
            // A new wrapper for each split keeps anything left from the previous stream out of the
            // result.
            auto backend = wrap();
            const auto pieces =
                run(backend, request({}, {}, "Jean Dupont, Acme Conseil SAS, 06 12 34 56 78, né le 02/05/1971"));
            ASSERT_EQ(joined(pieces), expected) << "split at " << first << " and " << second;
            for (const auto& piece : pieces) {
                // The restored text contains none of these parts, so a hit means that a piece of a
                // token reached the caller.
                for (const char* part : {"PERS", "SONNE", "TEL", "SOCI", "ETE_", "DATE", "SANCE", "_1"})
                    EXPECT_EQ(piece.find(part), std::string::npos) << part << " in " << piece << " (split " << first << ")";
            }
        }
    }
}

// The whole answer fits into the held-back tail, so nothing can be delivered before the stream has
// ended.
TEST_F(PseudonymizingBackendTest, ShortAnswerIsDeliveredOnceAtTheEnd) {
    auto backend = wrap();
    inner->fragments = {"Appelez ", "[PERSONNE_1]", " demain."};  // 28 characters
    const auto pieces = run(backend, request({}, {}, "Jean Dupont"));
    EXPECT_EQ(pieces, std::vector<std::string>{"Appelez Jean Dupont demain."});
}

TEST_F(PseudonymizingBackendTest, WrappedBackendFailureKeepsWhatWasDeliveredAndDropsTheHeldBackTail) {
    auto backend = wrap();
    const std::string answer = "Réponse partielle pour [PERSONNE_1] avec une fin qui restera retenue ici";
    for (char c : answer) inner->fragments.emplace_back(1, c);
    // The failure comes after the last fragment, when the wrapper has seen the full answer but not
    // a normal end.
    inner->failAfter = inner->fragments.size();

    // Collected outside the run helper, whose pieces would be lost with the exception.
    std::vector<std::string> pieces;
    try {
        (void)backend.stream(request({}, {}, "Jean Dupont"), [&](std::string_view piece) { pieces.emplace_back(piece); });
        FAIL() << "the wrapped backend's error must reach the caller";
    } catch (const LLMError& error) {
        EXPECT_EQ(std::string(error.what()), LLMError(LLMError::Http{500, "panne"}).what());
    }
    const std::string delivered = joined(pieces);
    const std::string restored = "Réponse partielle pour Jean Dupont avec une fin qui restera retenue ici";
    EXPECT_FALSE(delivered.empty());
    // What was delivered must be a beginning of the restored text, so it may hold neither a raw
    // token nor a gap.
    EXPECT_TRUE(restored.starts_with(delivered)) << delivered;
    // At least the held-back length is missing at the end, which shows that the tail is not
    // flushed on failure.
    EXPECT_LE(delivered.size() + StreamingUnmasker::holdBack, restored.size());
}

// Cancellation has its own exception type, and callers can tell it from a failed request only if
// the wrapper does not turn it into an LLMError.
TEST_F(PseudonymizingBackendTest, CancellationPassesThroughUnchanged) {
    auto backend = wrap();
    inner->fragments = {"début"};
    inner->failAfter = 1;
    inner->failure = [] { throw orvanta::platform::CancellationError(); };
    EXPECT_THROW((void)run(backend, request({}, {}, "Jean Dupont")), orvanta::platform::CancellationError);
}

// An error inside the tagger has to surface as a transport error carrying the refusal message, so
// callers that handle only LLMError still notice it.
TEST_F(PseudonymizingBackendTest, RefusesToSendWhenMaskingCannotBeTrusted) {
    tagger.setOnTag([] { throw orvanta::PseudonymizerError("tagger broke"); });
    auto backend = wrap();
    try {
        (void)run(backend, request({"Jean Dupont"}, {false}, "Bonjour Jean"));
        FAIL() << "masking failure must stop the request";
    } catch (const LLMError& error) {
        EXPECT_TRUE(std::holds_alternative<LLMError::Transport>(error.kind()));
        EXPECT_NE(std::string(error.what()).find(PseudonymizingBackend::maskingRefusedMessage), std::string::npos);
    }
    // The refusal must come before the wrapped backend is called, so no part of the request has
    // left.
    EXPECT_TRUE(inner->received.empty());
}

// Each request starts with an empty mapping: two different phones both become [TEL_1]. A token
// therefore has meaning only within the answer to its own request.
TEST_F(PseudonymizingBackendTest, EachRequestNumbersFromOneAndPrewarmIsForwarded) {
    auto backend = wrap();
    (void)run(backend, request({}, {}, "tel 06 12 34 56 78"));
    (void)run(backend, request({}, {}, "tel 07 11 22 33 44"));
    ASSERT_EQ(inner->received.size(), 2u);
    EXPECT_EQ(inner->received[0].user, "tel [TEL_1]");
    EXPECT_EQ(inner->received[1].user, "tel [TEL_1]");

    backend.prewarm();
    EXPECT_EQ(inner->prewarms, 1);
}

}  // namespace

}  // namespace pseudonymizingBackendTests
