/*
 * Checks the French texts, row selections and glossary edits behind the dashboard panels by
 * calling free functions of the dashboard namespace and comparing exact results. Several tests run
 * a table of cases through one or two functions; those that need application state fill the model
 * of a DashboardFixture and pass it in. That model is changed step by step within a test, so later
 * expectations rest on earlier assignments. Expected strings are compared byte for byte, accents,
 * dashes and narrow spaces included, so a change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardPanels.hpp"
#include "app/tests/DashboardTestSupport.hpp"

namespace orvanta::dashboardPanelsTests {
namespace {

using namespace std::chrono_literals;
namespace d = dashboard;

TEST(DashboardPanelsTest, CountsAndMinutes) {
    // Zero takes the singular, as French requires; the plural s starts at 2.
    EXPECT_EQ(d::countLabel(0, "client"), "0 client");
    EXPECT_EQ(d::countLabel(1, "appel"), "1 appel");
    EXPECT_EQ(d::countLabel(2, "appel"), "2 appels");
    struct Case {
        double seconds;
        const char* card;
        const char* history;
    };
    // Both functions round to the nearest minute with halves going up: 90 s is 1.5 and gives 2,
    // 150 s is 2.5 and gives 3. They differ only below half a minute, where the card shows at
    // least 1 and the history shows 0. Negative and non-finite durations give a dash, and so does
    // 1e300, which is finite but fits no integer type, so a finiteness check alone would not be
    // enough.
    const Case cases[] = {
        {0, "1 min", "0 min"},    {20, "1 min", "0 min"},   {29.9, "1 min", "0 min"},
        {30, "1 min", "1 min"},   {90, "2 min", "2 min"},   {150, "3 min", "3 min"},
        {-5, "—", "—"},           {std::nan(""), "—", "—"}, {std::numeric_limits<double>::infinity(), "—", "—"},
        {1e300, "—", "—"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d::cardMinutes(c.seconds), c.card) << c.seconds;
        EXPECT_EQ(d::historyMinutes(c.seconds), c.history) << c.seconds;
    }
}

// LC_ALL outranks LANG and the other LC_ variables, so French is the requested locale whatever the
// machine is set to.
TEST(DashboardPanelsTest, RelativeDatesUseNamedFormsInFrench) {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    // The reference instant is fixed and passed in, so no expectation depends on the day the test
    // runs.
    const auto now = std::chrono::system_clock::time_point{} + 1'000'000'000s;
    EXPECT_EQ(d::relativeDate(now - 24h, now), "hier");
    EXPECT_EQ(d::relativeDate(now - 72h, now), "il y a 3 jours");
    EXPECT_EQ(d::relativeDate(now - 2h, now), "il y a 2 heures");
    // Fifteen days are a little over two weeks, and the text drops the remainder.
    EXPECT_EQ(d::relativeDate(now - 15 * 24h, now), "il y a 2 semaines");
    EXPECT_EQ(d::relativeDate(now + 24h, now), "demain");
    // For two equal instants only the presence of a text is required, not its wording.
    EXPECT_FALSE(d::relativeDate(now, now).empty());
    ::unsetenv("LC_ALL");
}

TEST(DashboardPanelsTest, HistoryRowsFollowTheTrimmedQuery) {
    testing::DashboardFixture f;
    std::vector<CallRecord> history;
    // The records run from newest to oldest, one hour apart, and there are more of them than the
    // 30 rows shown for an empty query.
    for (int i = 0; i < 45; ++i) history.push_back(testing::callRecord(f.at(2026, 3, 1) - std::chrono::hours(i), 60));
    f.model.history = history;
    SearchHit hit;
    // Record 40 lies beyond the 30 recent rows, so finding it below proves that the row came from
    // searchResults.
    hit.record = history[40];
    f.model.searchResults = std::vector<SearchHit>{hit};

    EXPECT_EQ(d::historyRows(f.model, "").size(), 30U);
    EXPECT_EQ(d::historyRows(f.model, "").front()->id, history[0].id);
    EXPECT_EQ(d::historyRows(f.model, " \t ").size(), 30U);  // blank: the recent history
    ASSERT_EQ(d::historyRows(f.model, " tarif ").size(), 1U);
    EXPECT_EQ(d::historyRows(f.model, " tarif ").front()->id, history[40].id);

    EXPECT_EQ(d::historyEmptyText(""), "Vos appels apparaîtront ici, avec leur compte rendu et leurs actions.");
    // Unlike historyRows, this function does not trim: two spaces already count as a query and
    // select the no-result text.
    EXPECT_EQ(d::historyEmptyText("  "), "Aucun résultat.");
}

TEST(DashboardPanelsTest, HistoryIndexingLineOnlyWhileTheIndexIsBuilt) {
    struct Case {
        HistoryIndexing indexing;
        std::string text;
    };
    // A text appears only while indexed is below total. The noun follows the indexed count, so 0
    // and 1 stay singular even when the total is large, and thousands are grouped with U+202F, the
    // narrow no-break space.
    const Case cases[] = {
        {{0, 0}, ""},
        {{50000, 50000}, ""},
        {{12, 7}, ""},  // calls removed since the count: nothing left to index
        {{1200, 50000}, "Indexation de l'historique : 1\u202F200 appels sur 50\u202F000…"},
        {{1, 3}, "Indexation de l'historique : 1 appel sur 3…"},
        {{0, 1000}, "Indexation de l'historique : 0 appel sur 1\u202F000…"},
        {{999999, 1234567}, "Indexation de l'historique : 999\u202F999 appels sur 1\u202F234\u202F567…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d::historyIndexingText(c.indexing), c.text) << c.indexing.indexed << "/" << c.indexing.total;
}

TEST(DashboardPanelsTest, SearchHitsSayTheyArePartialWhileTheIndexIsBuilt) {
    struct Case {
        const char* query;
        HistoryIndexing indexing;
        bool partial;
    };
    // The notice needs both a query that is not blank and an indexed count below the total; {12,
    // 7} therefore counts as finished.
    const Case cases[] = {
        {"tarif", {1200, 50000}, true}, {"tarif", {0, 1}, true},       {"tarif", {50000, 50000}, false},
        {"tarif", {0, 0}, false},       {"tarif", {12, 7}, false},     {"", {1200, 50000}, false},
        {" \t ", {1200, 50000}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d::historySearchNotice(c.query, c.indexing),
                  c.partial ? "Résultats partiels : l'historique est encore en cours d'indexation." : "")
            << "'" << c.query << "' " << c.indexing.indexed << "/" << c.indexing.total;
}

TEST(DashboardPanelsTest, ActionTextsTranscriptAndStatusColour) {
    struct Case {
        ActionItem item;
        const char* text;
    };
    // The owner follows a dash and the due text goes in brackets. A missing due text adds nothing,
    // but one that is present and empty still prints its brackets. The final flag, true in the
    // last case, leaves no trace in the text.
    const Case cases[] = {
        {{"", "Envoyer le devis", std::nullopt, std::nullopt, false}, "Envoyer le devis"},
        {{"Léa", "Envoyer le devis", std::nullopt, std::nullopt, false}, "Envoyer le devis — Léa"},
        {{"", "Envoyer le devis", std::string(), std::nullopt, false}, "Envoyer le devis ()"},
        {{"Moi", "Rappeler", std::string("vendredi"), std::nullopt, true}, "Rappeler — Moi (vendredi)"},
    };
    for (const auto& c : cases) EXPECT_EQ(d::actionItemText(c.item), c.text);

    CallRecord record;
    EXPECT_EQ(d::transcriptText(record), "");
    record.lines = {{Speaker::me, "Bonjour", 0}, {Speaker::other, "Bonjour à vous", 1}};
    EXPECT_EQ(d::transcriptText(record), "Moi : Bonjour\nInterlocuteur : Bonjour à vous");

    EXPECT_TRUE(d::crmStatusIsSuccess("✓ Envoyé au webhook"));
    EXPECT_FALSE(d::crmStatusIsSuccess("Envoi en cours…"));
    // The tick must be the very first character; a leading space is enough to fail.
    EXPECT_FALSE(d::crmStatusIsSuccess(" ✓ décalé"));
    EXPECT_TRUE(d::advisoryBodyNotCovered("Non abordé pendant l'entretien."));
    // The phrase counts only at the start of the body, so a quotation of it further on does not
    // match.
    EXPECT_FALSE(d::advisoryBodyNotCovered("Le client dit : Non abordé"));
}

TEST(DashboardPanelsTest, AddingAnEntryNormalisesTheTextAndSkipsCaseDuplicates) {
    struct Case {
        const char* glossary;
        const char* written;
        const char* heard;
        const char* text;
        std::size_t appended;
    };
    // Existing lines are trimmed and empty ones dropped, with U+2028 and U+0085 also ending a
    // line. An empty heard form yields a line with the written form alone. In the third case the
    // entry differs from the existing line only by case, so nothing is appended.
    const Case cases[] = {
        {"", " Black-Scholes ", " black sholes\n", "black sholes = Black-Scholes", 1},
        {"  heston = Heston  \n\n# mes termes\r\n", "Dupire", "", "heston = Heston\n# mes termes\nDupire", 1},
        {"HESTON = heston", "Heston", "heston", "HESTON = heston", 0},
        {"a\u2028b\u0085c", "d", "", "a\nb\nc\nd", 1},
    };
    for (const auto& c : cases) {
        const auto edit = d::addGlossaryEntry(c.glossary, c.written, c.heard);
        ASSERT_TRUE(edit) << c.glossary;
        EXPECT_EQ(edit->text, c.text);
        EXPECT_EQ(edit->appended, c.appended);
        // The feedback is the same when the entry was already there and appended is 0.
        EXPECT_EQ(edit->feedback, "✓ « " + std::string(d::trimmedText(c.written)) + " » ajouté à votre vocabulaire");
    }
    // A blank written form gives no edit at all, even with a heard form.
    EXPECT_FALSE(d::addGlossaryEntry("x", " \n", "heard"));
}

TEST(DashboardPanelsTest, RemovingAChipKeepsEveryOtherLineAsWritten) {
    // Lines two and three both match the removed pair, since case and the spaces around each form
    // are ignored. The unfinished line and the last one, made of spaces only, must survive
    // untouched.
    const std::string glossary = "# clients\npostgres = PostgreSQL\n  POSTGRES =   postgresql \nnote à finir =\nKafka\n   ";
    const auto edit = d::removeGlossaryEntry(glossary, "postgres", "PostgreSQL");
    EXPECT_EQ(edit.text, "# clients\nnote à finir =\nKafka\n   ");
    EXPECT_TRUE(edit.feedback.empty());
    // Removing a term that is not there changes nothing but empty lines.
    EXPECT_EQ(d::removeGlossaryEntry("a\n\nb", "z", "z").text, "a\nb");
}

TEST(DashboardPanelsTest, PacksAppendOnlyMissingTermsAndReport) {
    const auto& packs = d::glossaryPacks();
    ASSERT_EQ(packs.size(), 3U);
    EXPECT_EQ(packs[0].lines.size(), 17U);
    EXPECT_EQ(packs[1].lines.size(), 11U);
    EXPECT_EQ(packs[2].lines.size(), 9U);
    const auto& sales = packs[2];

    auto first = d::addGlossaryPack("", sales.name, sales.lines);
    EXPECT_EQ(first.appended, 9U);
    EXPECT_EQ(first.feedback, "✓ Pack Vente & CRM ajouté (9 termes)");
    // Adding the pack to its own result must change nothing, which makes a second click harmless
    // to the text.
    auto again = d::addGlossaryPack(first.text, sales.name, sales.lines);
    EXPECT_EQ(again.appended, 0U);
    EXPECT_EQ(again.text, first.text);
    EXPECT_EQ(again.feedback, "✓ Le pack Vente & CRM est déjà dans votre vocabulaire");

    // A user entry with the same written form blocks the pack's line, whatever its heard form.
    auto blocked = d::addGlossaryPack("RGPD", sales.name, sales.lines);
    EXPECT_EQ(blocked.appended, 8U);
    EXPECT_EQ(blocked.text.find("rgpd = RGPD"), std::string::npos);
    EXPECT_EQ(d::addGlossaryPack("", "X", {"solo"}).feedback, "✓ Pack X ajouté (1 termes)");

    EXPECT_EQ(d::activeTermCount(""), 12U);
    // The empty glossary already counts 12 terms. Kafka adds one, while the note and the entry
    // without a written form add none.
    EXPECT_EQ(d::activeTermCount("# note\nKafka\nx ="), 13U);
    EXPECT_FALSE(d::chipShowsHeard({"kubernetes", "Kubernetes"}));
    EXPECT_TRUE(d::chipShowsHeard({"postgres", "PostgreSQL"}));
}

TEST(DashboardPanelsTest, MailRowsFallBackToRecentFollowUps) {
    testing::DashboardFixture f;
    const auto withMail = [&](int day, std::string body, std::string subject = "Suite") {
        // The record is given a summary point so that it has a summary, which the next line
        // dereferences.
        auto record = testing::callRecord(f.at(2026, 3, day), 60, {"point"});
        record.summary->followUp = FollowUpEmail{std::move(subject), std::move(body)};
        return record;
    };
    EXPECT_TRUE(d::mailRows(f.model).empty());

    // Day 9 has a blank body and day 6 no summary, so both are skipped. Days 8, 7 and 5 fill the
    // three rows, and day 4 is left out.
    const std::vector<CallRecord> history{withMail(9, " \n "), withMail(8, "a"), withMail(7, "b"),
                                          testing::callRecord(f.at(2026, 3, 6), 60), withMail(5, "c"), withMail(4, "d")};
    f.model.history = history;
    auto rows = d::mailRows(f.model);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].record->id, history[1].id);
    EXPECT_EQ(rows[2].record->id, history[4].id);
    EXPECT_FALSE(rows[0].pending);

    // A single pending mail replaces the whole fallback list instead of being added to it.
    f.model.pendingMails = std::vector<CallRecord>{history[2]};
    rows = d::mailRows(f.model);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_TRUE(rows[0].pending);

    auto named = history[1];
    EXPECT_EQ(d::mailRowTitle(named), named.title());
    named.summary->contactNames = {"Léa Roux", "Marc"};
    EXPECT_EQ(d::mailRowTitle(named), "Pour Léa Roux");
}

TEST(DashboardPanelsTest, ReplyAndLibraryEnablingRules) {
    testing::DashboardFixture f;
    EXPECT_FALSE(d::canDraftReply(f.model));
    // A newline counts as blank here, whereas canAddToLibrary below accepts it as content.
    f.model.replyReceived = " \n\t";
    EXPECT_FALSE(d::canDraftReply(f.model));
    f.model.replyReceived = "Bonjour";
    EXPECT_TRUE(d::canDraftReply(f.model));
    f.model.replyBusy = true;
    EXPECT_FALSE(d::canDraftReply(f.model));

    EXPECT_FALSE(d::canAddToLibrary(" \t "));
    EXPECT_TRUE(d::canAddToLibrary("\n"));  // only spaces and tabs are trimmed here
    EXPECT_TRUE(d::canAddToLibrary(" oui "));
    EXPECT_EQ(d::quotedQuestion("C'est cher"), "« C'est cher »");
}

}  // namespace
}  // namespace orvanta::dashboardPanelsTests
