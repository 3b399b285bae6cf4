/*
 * Runs three drafting features on canned mails and calls and prints what the language model
 * answers. Each run completes its environment, opens a backend under the environment-only key rule
 * and returns 1 at once when none opens. It then builds requests from the data below, streams the
 * answers through the shared printer and prints the finished text. A failed request does not by
 * itself stop a run; it is remembered and turns the exit code to 1. That code tells whether
 * requests were answered, so the quality of the wording is for the reader of the output to judge.
 */
#include "app/SelfTest/DraftCommands.hpp"

#include <chrono>

#include "app/SelfTest/PostCallCommands.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/ReplyDraft.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace orvanta::tools {

namespace {

// Both views point at string literals, which live as long as the program, so the table can be
// constexpr and nothing here owns text. An empty instruction means the draft request carries the
// mail with no wish from the user.
struct ReplyCase {
    std::string_view mail;
    std::string_view instruction;
};

constexpr ReplyCase replyCases[] = {
    {"Objet : Devis 12 licences\nBonjour,\nSuite à notre échange de mardi, pourriez-vous nous envoyer un devis pour 12 "
     "licences ainsi que votre note de sécurité ? Notre DPO souhaite la lire avant jeudi.\nCordialement,\nNadège "
     "Brossard, Acme Logistique",
     "dis que j'envoie tout demain"},
    {"Hi, we looked at your offer. The price seems high compared to what we pay today. Can you do anything on it? "
     "Thanks, Ned",
     ""},
    {"Bonjour, ça marche pour jeudi 14h, vous me confirmez le lien visio ? Merci", ""},
};

// One call with transcript, e-mail, contact name and summary filled in. runAdvisoryTest hands
// ClientBook::cards this record alone, so the client card its second request needs can come from
// nothing but the fields set here.
CallRecord advisoryRecord(std::chrono::system_clock::time_point now) {
    CallRecord record;
    record.id = platform::Uuid::random();
    // Relative to the caller's clock reading, here half an hour earlier, so the call stays recent
    // whenever the test is run.
    record.startedAt = now - std::chrono::seconds(1'800);
    record.duration = 1'500;
    record.lines = {
        {Speaker::me, "Bonjour Monsieur Perrot, merci d'être venu. Rappelez-moi l'objet de votre démarche.", 4},
        {Speaker::other,
         "Bonjour. J'ai cinquante-deux ans, je suis salarié, deux enfants à charge, et j'ai quatre-vingt mille euros "
         "sur des livrets. Je voudrais préparer ma retraite, avec un complément de revenus à soixante-deux ans.",
         12},
        {Speaker::me, "D'accord. Sur quel horizon, et êtes-vous prêt à voir votre capital varier ?", 40},
        {Speaker::other, "Dix ans à peu près. Je ne veux pas perdre plus de dix pour cent, ça me ferait peur.", 50},
        {Speaker::me,
         "Je vous explique : sur les unités de compte, le capital n'est pas garanti, vous pouvez perdre une partie de la "
         "somme. Il y a aussi des frais de gestion de un pour cent par an.",
         70},
        {Speaker::other, "Ok. Et un plan d'épargne retraite, ça bloque l'argent ?", 95},
        {Speaker::me,
         "Oui, sauf cas de déblocage anticipé. Je vous prépare une proposition pour jeudi, et vous m'envoyez votre "
         "dernier avis d'imposition.",
         105},
        {Speaker::other, "Parfait, je vous l'envoie demain.", 125},
    };
    record.contactEmail = "loic.perrot@exemple-client.fr";
    CallSummary summary;
    summary.headline = "Retraite";
    summary.nextStep = "Proposition jeudi";
    summary.contactNames = {"Loïc Perrot"};
    record.summary = summary;
    return record;
}

// Two calls that differ on purpose in what a question can find: the first has a transcript, a
// contact name and a stated budget, the second only a summary saying the budget was not given. An
// answer drawn from the wrong call therefore shows in the printed text.
std::vector<CallRecord> questionRecords(std::chrono::system_clock::time_point now) {
    CallRecord a;
    a.id = platform::Uuid::random();
    // 518,400 s is 6 × 86,400, six days before now; the second call's 1,728,000 s is twenty days.
    a.startedAt = now - std::chrono::seconds(518'400);
    a.duration = 840;
    a.lines = discoveryCall();
    CallSummary summaryA;
    summaryA.headline = "Découverte · Acme Logistique";
    summaryA.summary = {"12 commerciaux, tous sous " + std::string(PlatformWords::system) + ", HubSpot",
                        "Budget environ 30 € par siège", "Confidentialité bloquante, le DPO doit valider"};
    summaryA.contactNames = {"Nadège"};
    summaryA.company = "Acme Logistique";
    a.summary = summaryA;

    CallRecord b;
    b.id = platform::Uuid::random();
    b.startedAt = now - std::chrono::seconds(1'728'000);
    b.duration = 600;
    CallSummary summaryB;
    summaryB.headline = "Point Beta Conseil";
    summaryB.summary = {"Cabinet de 4 personnes", "Budget non communiqué"};
    summaryB.company = "Beta Conseil";
    b.summary = summaryB;
    return {a, b};
}

constexpr std::string_view askQuestions[] = {"Quel budget a mentionné Nadège ?", "Qui a parlé de Windows ?"};

}  // namespace

std::string mailHead(std::string_view mail) {
    // The cut is made on UTF-8 text, where a plain byte cut could split an accented letter. The
    // ellipsis is added whatever the length: the third canned mail has 74 characters, so it
    // appears whole and still ends in one.
    return std::string(platform::utf8Prefix(mail, 80)) + "…";
}

int runReplyTest(TestCommandEnvironment environment) {
    const TestCommandEnvironment env = environment.completed();
    const auto backend = openBackend(KeyRule::environmentOnly, env, environmentMissingKeyLine);
    if (!backend) return 1;
    bool failed = false;
    for (const auto& reply : replyCases) {
        const LLMRequest request = ReplyDraft::buildRequest(reply.mail, reply.instruction, "", {}, testCommandModel);
        const KeptText answer = streamKeepingText(*backend, request, env.print);
        // Once true it stays true, so one failed request fails the run even when the later ones
        // succeed.
        failed = failed || answer.failed;
        env.print("MAIL : " + mailHead(reply.mail) + "\nRÉPONSE :\n" + ReplyDraft::tidy(answer.text) + "\n---");
    }
    return failed ? 1 : 0;
}

// Two requests in sequence: the advisory note from the whole record, then a follow-up message from
// the client card derived from that record. The second does not use the text of the first, so it
// is tried even when the note failed.
int runAdvisoryTest(TestCommandEnvironment environment) {
    const TestCommandEnvironment env = environment.completed();
    const auto backend = openBackend(KeyRule::environmentOnly, env, environmentMissingKeyLine);
    if (!backend) return 1;
    // One clock reading serves both the record's start and the card computation, which keeps the
    // two consistent.
    const auto now = std::chrono::system_clock::now();
    const CallRecord record = advisoryRecord(now);
    // A steady clock, because the wall clock may be adjusted while the answer streams. The time
    // printed covers building the request as well as receiving the answer.
    const auto start = std::chrono::steady_clock::now();
    const KeptText note =
        streamKeepingText(*backend, AdvisoryReport::buildRequest(record, "", testCommandModel, 24'000), env.print);
    env.print(format("Fiche en %.1f s\n", secondsSince(start)) + AdvisoryReport::normalize(note.text) + "\n");
    // Without a client card the nudge cannot be tried: not a pass either.
    const auto cards = ClientBook::cards({record}, now);
    if (cards.empty()) return 1;
    const KeptText nudge = streamKeepingText(
        *backend, RelanceDraft::buildRequest(cards.front(), std::nullopt, "propose jeudi", testCommandModel), env.print);
    env.print("--- RELANCE ---\n" + ReplyDraft::tidy(nudge.text));
    // The || binds tighter than the ?:, so either failure gives 1.
    return note.failed || nudge.failed ? 1 : 0;
}

int runAskTest(TestCommandEnvironment environment) {
    const TestCommandEnvironment env = environment.completed();
    const auto backend = openBackend(KeyRule::environmentOnly, env, environmentMissingKeyLine);
    if (!backend) return 1;
    const std::vector<CallRecord> records = questionRecords(std::chrono::system_clock::now());
    bool failed = false;
    for (const std::string_view question : askQuestions) {
        // At most 8 hits are asked for. The hits feed the request, while the records copied out of
        // them serve only to print the titles found. With no hit the question is still sent, with
        // an empty list, and only a failed request counts against the run.
        const std::vector<SearchHit> hits = CallSearch::search(question, records, 8);
        std::vector<CallRecord> found;
        for (const auto& hit : hits) found.push_back(hit.record);
        const KeptText answer =
            streamKeepingText(*backend, CallQA::buildRequest(question, hits, testCommandModel, 9'000), env.print);
        failed = failed || answer.failed;
        env.print("Q : " + std::string(question) + "  (appels retrouvés : " + quotedTitles(found) + ")\nR : " +
                  answer.text + "\n");
    }
    return failed ? 1 : 0;
}

}  // namespace orvanta::tools
