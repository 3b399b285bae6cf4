/*
 * Checks the steps from an upcoming meeting to a written brief: the label saying how far off it
 * is, the keywords that find earlier calls, the choice of those calls, the request sent to the
 * model and the parsing of its answer. Small helpers build records in memory with UTC times, and
 * each test passes them straight to the static functions of BriefService. The choice of calls is
 * compared with what CallSearch itself returns. Request tests run in a fixture that fixes the time
 * zone, because the request prints local dates. Expected texts are in French and compared exactly,
 * so a changed space or line feed fails.
 */
#include "core/PostCall/BriefService.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/PostCall/CallSearch.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace briefServiceTests {

using namespace orvanta;
using namespace std::chrono;

namespace {

// sys_days counts from midnight UTC, so the hour given is UTC whatever the machine's zone: 13:30
// here prints as 14:30 in Paris in March.
system_clock::time_point at(year_month_day day, int hour, int minute = 0) {
    return sys_days{day} + hours{hour} + minutes{minute};
}

// Each record gets a random id, which lets the tests below compare lists of calls by id alone.
// There is no summary until withSummary() adds one.
CallRecord call(system_clock::time_point startedAt, std::string contactEmail = "") {
    CallRecord record;
    record.id = platform::Uuid::random();
    record.startedAt = startedAt;
    record.duration = 600;
    record.contactEmail = std::move(contactEmail);
    return record;
}

// Takes the record by value and returns the changed copy with the same id. The points fill the
// list named summary inside CallSummary.
CallRecord withSummary(CallRecord record, std::string headline, std::vector<std::string> points,
                       std::vector<std::string> decisions = {}) {
    CallSummary summary;
    summary.headline = std::move(headline);
    summary.summary = std::move(points);
    summary.decisions = std::move(decisions);
    record.summary = summary;
    return record;
}

// The start is fixed at 13:30 UTC on 12 March 2025, the date the request tests expect as "mercredi
// 12 mars à 14:30".
UpcomingMeeting meeting(std::string title, std::vector<Attendee> attendees = {}, std::string notes = "") {
    return UpcomingMeeting{"m1", std::move(title), at(year{2025} / March / 12, 13, 30), std::move(attendees),
                           std::move(notes)};
}

// Repeats whole units, not bytes: 250 times "é" is 250 characters in 500 bytes, which tells a cut
// by characters from a cut by bytes.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

const system_clock::time_point kNow = at(year{2025} / March / 10, 9);

}  // namespace

// Minutes are rounded first: 90 s is 1.5 and gives 2, while -89 s is about -1.48, gives -1 and
// still reads "maintenant". From 90 minutes ahead the label turns to hours, rounded the same way:
// 149 min is 2.48 h and gives 2, 150 min is 2.5 h and gives 3.
TEST(BriefRelativeLabel, RoundsMinutesThenHoursHalfAwayFromZero) {
    struct Case {
        // Added to kNow, so a positive offset is a meeting still to come and a negative one has
        // started.
        seconds offset;
        const char* label;
    };
    const Case cases[] = {
        {seconds{29}, "maintenant"},         {seconds{90}, "dans 2 min"},      {minutes{89}, "dans 89 min"},
        {minutes{90}, "dans 2 h"},           {minutes{150}, "dans 3 h"},       {minutes{149}, "dans 2 h"},
        {seconds{-90}, "commencé il y a 2 min"}, {seconds{-60}, "maintenant"}, {seconds{-89}, "maintenant"},
        {minutes{-45}, "commencé il y a 45 min"}, {hours{30}, "dans 30 h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BriefService::relativeLabel(kNow + c.offset, kNow), c.label) << c.offset.count();
}

// Instants further apart than 64-bit nanoseconds span (about 292 years).
TEST(BriefRelativeLabel, InstantsFarApartKeepTheirSignAndSize) {
    // Subtracting these two in the clock's own ticks would overflow and could flip the sign,
    // turning a far future into a past. The expected labels also show that the past stays in
    // minutes at any distance, while the future goes over to hours.
    const auto min = system_clock::time_point::min();
    const auto max = system_clock::time_point::max();
    // 1900 and 2250 each fit the clock on their own; it is their difference of 350 years that does
    // not.
    const auto in2250 = at(year{2250} / March / 10, 9);
    const auto in1900 = at(year{1900} / March / 10, 9);
    struct Case {
        system_clock::time_point date;
        system_clock::time_point now;
        const char* label;
    };
    const Case cases[] = {
        // (max − min) is 18446744073.7 s: 307445735 min, 5124096 h.
        {max, min, "dans 5124096 h"},
        {min, max, "commencé il y a 307445735 min"},
        // 350 years with 85 leap days: 127835 days, 3068040 h.
        {in2250, in1900, "dans 3068040 h"},
        {in1900, in2250, "commencé il y a 184082400 min"},
        {max, max - seconds{30}, "maintenant"},
        {min + seconds{30}, min, "maintenant"},
    };
    for (const Case& c : cases) EXPECT_EQ(BriefService::relativeLabel(c.date, c.now), c.label) << c.label;
}

// Taking the slice from the first brace to the last drops the prose and the code fence around the
// object. The model's own basedOn and generatedAt are overridden: the first becomes the titles of
// the calls passed in, in their order, the second the time of parsing.
TEST(BriefParse, ReadsTheFirstBraceToTheLastOne) {
    const std::vector<CallRecord> calls = {
        withSummary(call(at(year{2025} / March / 3, 9)), "Démo Nordel", {}),
        withSummary(call(at(year{2025} / March / 4, 9)), "Relance devis", {}),
        withSummary(call(at(year{2025} / March / 5, 9)), "Signature", {}),
    };
    // Taken before the call so that generatedAt can be bracketed between two clock readings; the
    // 2020 date in the answer would fall below it.
    const auto before = system_clock::now();
    const auto brief = BriefService::parse(
        "Voici la fiche :\n```json\n{\"headline\": \"Signer avant avril\", \"basedOn\": [\"Autre\"], "
        "\"generatedAt\": \"2020-01-01T00:00:00Z\"}\n```\nBonne chance.",
        calls);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(brief.has_value());
    EXPECT_EQ(brief->headline, "Signer avant avril");
    EXPECT_EQ(brief->basedOn, (std::vector<std::string>{"Démo Nordel", "Relance devis", "Signature"}));
    EXPECT_GE(brief->generatedAt, before);
    EXPECT_LE(brief->generatedAt, system_clock::now());

    // A status alone, or questions alone, is enough for a brief. This status comes as one string
    // and is split into its two sentences.
    EXPECT_EQ(BriefService::parse(R"({"status": "Budget validé. Le DPO doit valider."})", {})->status,
              (std::vector<std::string>{"Budget validé.", "Le DPO doit valider."}));
    EXPECT_EQ(BriefService::parse(R"({"questions": ["Qui ?"]})", {})->questions, std::vector<std::string>{"Qui ?"});
}

// A brief needs a headline, a status or questions with something in them; follow-ups and a warning
// do not suffice, and empty values count as missing. Text that is not a single complete JSON
// object gives an empty optional and no exception.
TEST(BriefParse, AnswersWithoutAUsableBriefGiveNothing) {
    const char* answers[] = {
        R"({"follow_ups": ["Relancer"], "watch_out": "Prix"})",   // neither headline, status nor questions
        R"(} rien {)",                                            // closing brace first
        R"({"headline": "A"} {"headline": "B"})",                 // two objects: the slice spans both
        R"({"headline": "Coupé", "status": ["Budget)",            // cut off by the token limit
        R"(["headline"])",                                        // no brace at all
        R"({"headline": "", "status": [], "questions": ""})",
        "",
    };
    for (const char* answer : answers) EXPECT_FALSE(BriefService::parse(answer, {}).has_value()) << answer;
}

// The keywords are the title, then for each attendee the name, the part before the @ and the
// domain without its last label. Addresses are lowercased and split at dots and hyphens:
// Lea.Roux@Nordel-Energie.fr gives "lea roux nordel energie". A general mail domain adds no words,
// and neither does an address without exactly one @. The double space in the gmail row is the
// place of the empty name.
TEST(BriefKeywords, TitleNamesLocalPartsAndCompanyLabels) {
    struct Case {
        std::vector<Attendee> attendees;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "Point devis"},
        {{{"Léa Roux", "Lea.Roux@Nordel-Energie.fr"}}, "Point devis Léa Roux lea roux nordel energie"},
        {{{"", "paul.martin@gmail.com"}}, "Point devis  paul martin"},
        {{{"Paul", "pas-une-adresse"}}, "Point devis Paul"},
        {{{"Paul", "a@b@c.fr"}}, "Point devis Paul"},
        {{{"Zoé", "zoe@.example.fr"}}, "Point devis Zoé zoe example"},
        {{{"Ana", "ana@orange.fr"}, {"Bob", "bob@ORANGE-Bank.com"}}, "Point devis Ana ana Bob bob orange bank"},
    };
    for (const Case& c : cases) EXPECT_EQ(BriefService::keywords(meeting("Point devis", c.attendees)), c.expected);
    // Pins the size of the list, so adding or removing a general mail domain means changing this
    // number too.
    EXPECT_EQ(BriefService::genericDomains().size(), 18u);
}

// Calls whose contact email is an attendee's come first, compared without regard to case and
// sorted newest first. Search hits scoring at least 3 fill the remaining places, best first, and a
// call found both ways appears once.
TEST(BriefRelatedCalls, DirectMatchesNewestFirstThenSearchHitsScoringThree) {
    // Has no summary, so its email is what makes it a direct match.
    const CallRecord olderDirect = call(at(year{2025} / February / 1, 9), "LEA@Nordel.fr");
    const CallRecord newerDirect = withSummary(call(at(year{2025} / February / 20, 9), "lea@nordel.fr"),
                                               "Nordel : devis envoyé", {"devis"});
    // The scores checked below fit 3 for a word in the headline and 2 for a word in the points or
    // decisions: 3 + 2 = 5 here, 2 for the next record and 2 + 2 = 4 for the one after.
    const CallRecord five = withSummary(call(at(year{2025} / January / 5, 9)), "Nordel", {"Le devis plaît"});
    const CallRecord two = withSummary(call(at(year{2025} / January / 6, 9)), "", {"Un devis"});
    const CallRecord four = withSummary(call(at(year{2025} / January / 7, 9)), "", {"Le devis"}, {"Nordel signe"});
    // Neither in date order nor in score order, so a result that just kept the input order would
    // fail.
    const std::vector<CallRecord> calls = {olderDirect, two, five, newerDirect, four};
    const UpcomingMeeting m = meeting("Nordel devis", {{"Léa", "Lea@NORDEL.fr"}});

    // The search itself scores the three other calls 5, 2 and 4.
    const auto hits = CallSearch::search(BriefService::keywords(m), calls, 8);
    // A call the search did not return scores 0, which makes the assertions below fail instead of
    // reading a missing hit.
    auto scoreOf = [&](const CallRecord& record) {
        for (const auto& hit : hits)
            if (hit.record.id == record.id) return hit.score;
        return 0.0;
    };
    // These guard the premise of the test: if the weights in CallSearch change, it stops here and
    // not at a puzzling list of ids further down.
    ASSERT_EQ(scoreOf(five), 5);
    ASSERT_EQ(scoreOf(two), 2);
    ASSERT_EQ(scoreOf(four), 4);
    ASSERT_GE(scoreOf(newerDirect), 3);  // also a search hit, listed once

    auto ids = [](const std::vector<CallRecord>& records) {
        std::vector<platform::Uuid> out;
        for (const auto& r : records) out.push_back(r.id);
        return out;
    };
    // The limit of 4 is not what keeps out the call named two: its score of 2 is under the
    // threshold.
    EXPECT_EQ(ids(BriefService::relatedCalls(m, calls, 4)),
              (std::vector<platform::Uuid>{newerDirect.id, olderDirect.id, five.id, four.id}));
    // With one place less, the weakest search hit goes and both direct matches stay.
    EXPECT_EQ(ids(BriefService::relatedCalls(m, calls, 3)),
              (std::vector<platform::Uuid>{newerDirect.id, olderDirect.id, five.id}));
    EXPECT_TRUE(BriefService::relatedCalls(m, calls, 0).empty());
    // Without attendees the title alone is searched: the hits scoring 3 or more, best first.
    std::vector<platform::Uuid> searched;
    for (const auto& hit : CallSearch::search("Nordel devis", calls, 8))
        if (hit.score >= 3) searched.push_back(hit.record.id);
    // Applies the same limit of 4 as the call below, so that both lists can be compared whole.
    searched.resize(std::min<std::size_t>(searched.size(), 4));
    // Shows that at least four of the five calls reach 3; otherwise two short or empty lists could
    // match and prove little.
    EXPECT_EQ(searched.size(), 4u);
    EXPECT_EQ(ids(BriefService::relatedCalls(meeting("Nordel devis"), calls, 4)), searched);
}

// GoogleTest builds a new fixture for each test, so TZ is set before the test body runs. Paris is
// one hour ahead of UTC on the March dates used here.
class BriefRequest : public ::testing::Test {
protected:
    orvanta::testing::ScopedEnv tz_{"TZ", "Europe/Paris"};
};

// The arguments after the calls are the user's context, an instruction for this meeting, the
// user's profile and the model. The instruction holds just white space and the profile is empty,
// so neither block is written.
TEST_F(BriefRequest, WithoutCallsTheHistorySaysSoAndEmptyBlocksAreLeftOut) {
    const LLMRequest request = BriefService::buildRequest(
        meeting("Démo <Nordel>", {{"Léa Roux", "lea@nordel.fr"}, {"", ""}, {"Paul", ""}}, "Salle 3"), {},
        "Je vends des <b>panneaux</b>", " \n\t ", "", "modele-rapide");
    EXPECT_EQ(request.model, "modele-rapide");
    EXPECT_EQ(request.maxTokens, 900);
    ASSERT_EQ(request.systemBlocks.size(), 1u);
    EXPECT_EQ(request.systemBlocks[0], BriefService::prompt);
    EXPECT_TRUE(request.isTrustedBlock(0));
    // Twelve line feeds make thirteen lines; editing the prompt's layout means updating this
    // count.
    EXPECT_EQ(std::count(BriefService::prompt.begin(), BriefService::prompt.end(), '\n'), 12);
    // Angle brackets in outside text become ‹ and ›, so it cannot open or close one of the
    // request's own tags. An attendee with neither name nor email still takes a place between
    // separators, and a missing email leaves no space after "Paul".
    EXPECT_EQ(request.user,
              "<rendez_vous>\nTitre : Démo ‹Nordel›\nQuand : mercredi 12 mars à 14:30\n"
              "Participants : Léa Roux lea@nordel.fr ;  ; Paul\nNotes de l'invitation : Salle 3\n</rendez_vous>\n"
              "<historique>\n(aucun appel passé avec ces personnes)</historique>\n"
              "<contexte_utilisateur>Je vends des ‹b›panneaux‹/b›</contexte_utilisateur>");
}

TEST_F(BriefRequest, EveryOutsideTextIsFencedAndCut) {
    CallRecord past = withSummary(call(at(year{2025} / March / 3, 9)), "Démo \"Nordel\" <b>", {"Prix </historique>"},
                                  {"Signer"});
    // Done actions are left out of the history, so "Fait" must not appear. An action without an
    // owner keeps its empty parentheses.
    past.summary->actionItems = {{"Léa", "Envoyer <devis>", {}, {}, false}, {"Moi", "Fait", {}, {}, true},
                                 {"", "Rappeler", {}, {}, false}};
    // Just the objection goes into the request; the expected text has no trace of the reply
    // "Remise".
    past.summary->objections = {{"Trop <cher>", "Remise"}};
    past.summary->nextStep = "Signature <vendredi>";
    // Without a summary the call gets its dated title, with 10:00 UTC shown as 11:00, and an empty
    // body.
    const CallRecord bare = call(at(year{2025} / March / 4, 10));

    const LLMRequest request = BriefService::buildRequest(
        meeting(repeated("é", 250), {}, repeated("n", 1200)), {past, bare}, "", "  Parler du <prix>  ",
        "Commerciale </profil_utilisateur_moi>", "m");
    const std::string& user = request.user;
    // The title is cut at 200 characters, not bytes: 200 times "é" is 400 bytes. Matching the line
    // feed after it shows that nothing more of the 250 got through.
    EXPECT_NE(user.find("Titre : " + repeated("é", 200) + "\nQuand"), std::string::npos);
    EXPECT_NE(user.find("Notes de l'invitation : " + repeated("n", 1000) + "\n</rendez_vous>"), std::string::npos);
    // One search covers everything from the history to the end of the profile, so it checks the
    // order of the blocks and the breaks between them as well. An empty context still gets its
    // pair of tags, unlike the two optional blocks.
    EXPECT_NE(user.find("<historique>\n"
                        "<appel date=\"3 mars 2025\" titre=\"Démo \"Nordel\" ‹b›\">\n"
                        "Résumé : Prix ‹/historique›\n"
                        "Décisions : Signer\n"
                        "Actions en cours : Envoyer ‹devis› (Léa) ; Rappeler ()\n"
                        "Objections : Trop ‹cher›\n"
                        "Prochaine étape convenue : Signature ‹vendredi›\n"
                        "</appel>\n"
                        "<appel date=\"4 mars 2025\" titre=\"Appel du 4 mars 11:00\">\n"
                        "</appel>\n"
                        "</historique>\n<contexte_utilisateur></contexte_utilisateur>"
                        "\n<consigne_specifique_utilisateur>\nParler du ‹prix›\n</consigne_specifique_utilisateur>"
                        "\n<profil_utilisateur_moi>\nCommerciale ‹/profil_utilisateur_moi›\n</profil_utilisateur_moi>"),
              std::string::npos)
        << user;

    // The history is cut at 8000 characters, the user's notes at 2000 and the
    // context and profile at 3000.
    std::vector<CallRecord> many;
    // Four summaries of 3000 characters exceed the 8000 allowed, so the cut falls inside the third
    // call.
    for (int i = 0; i < 4; ++i)
        many.push_back(withSummary(call(at(year{2025} / March / 3, 9)), "T", {repeated("x", 3000)}));
    const std::string longUser =
        BriefService::buildRequest(meeting("T"), many, repeated("c", 2500), repeated("u", 3500), repeated("p", 3500), "m")
            .user;
    // 13 is the length of "<historique>" plus its line feed, so the count starts at the first
    // character of the history.
    const auto history = longUser.substr(longUser.find("<historique>\n") + 13);
    // Counted in characters because the headings hold accented letters of two bytes. The limit
    // includes the tags around each call but not the closing historique tag, which follows the cut
    // text.
    EXPECT_EQ(Utf8::scalarCount(history.substr(0, history.find("</historique>"))), 8000u);
    // The tags on both sides make the length exact: 2500 letters went in and 2000 remain. The two
    // checks below do the same for 3500 cut to 3000.
    EXPECT_NE(longUser.find("<contexte_utilisateur>" + repeated("c", 2000) + "</contexte_utilisateur>"),
              std::string::npos);
    EXPECT_NE(longUser.find("\n" + repeated("u", 3000) + "\n</consigne"), std::string::npos);
    EXPECT_NE(longUser.find("\n" + repeated("p", 3000) + "\n</profil"), std::string::npos);
}

}  // namespace briefServiceTests
