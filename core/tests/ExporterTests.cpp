/*
 * Pins the exact text that CallExporter makes from a call record: a Markdown page, a short HTML
 * note and the follow-up mail as plain text. call() builds a record without a summary and
 * fullSummary() supplies one with its sections filled; the tests adjust their own copies and
 * mostly compare whole strings, so a moved space or line break fails them. The fixture sets TZ to
 * Paris because records hold UTC instants while titles and date lines show local time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/PostCall/Exporter.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace exporterTests {

namespace {

using namespace orvanta;
using namespace std::chrono;

// Reads the date and time as UTC whatever TZ says: at(year{2025} / March / 4, 8, 5) is 08:05 UTC,
// which the exporter prints as 09:05 in Paris, one hour ahead in winter.
system_clock::time_point at(year_month_day day, int hour, int minute) {
    return sys_days{day} + hours{hour} + minutes{minute};
}

// 4 March 2025, 09:05 in Paris.
CallRecord call(double duration = 600) {
    CallRecord record;
    record.id = platform::Uuid::random();
    record.startedAt = at(year{2025} / March / 4, 8, 5);
    record.duration = duration;
    // This transcript text reaches neither the Markdown nor the note; without a summary the
    // Markdown carries a fixed notice instead.
    record.lines = {{Speaker::other, "Bonjour", 0}};
    return record;
}

CallSummary fullSummary() {
    CallSummary summary;
    summary.headline = "Démo Acme";
    summary.summary = {"Budget validé", "Équipe de 12"};
    summary.decisions = {"Pilote en avril"};
    // The three items cover the optional parts of an action: owner and due text, neither, then
    // owner alone. The first is also marked done, yet the expected Markdown still gives it an
    // empty "[ ]" box.
    summary.actionItems = {{"Moi", "Envoyer le devis", "vendredi", std::nullopt, true},
                           {"", "Relancer", std::nullopt, std::nullopt, false},
                           {"Alice", "Valider", std::nullopt, std::nullopt, false}};
    // The second objection has no answer, so its line must end after "Délai" with no arrow.
    summary.objections = {{"Trop cher", "Remise de 10 %"}, {"Délai", ""}};
    summary.nextStep = "Démo jeudi";
    summary.followUp = FollowUpEmail{"Suivi", "Bonjour Alice"};
    summary.contactNames = {"Anne", "Paul"};
    summary.company = "Acme";
    return summary;
}

class CallExporterTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the zone is set before the test
    // body formats any date.
    orvanta::testing::ScopedEnv tz{"TZ", "Europe/Paris"};
};

TEST_F(CallExporterTest, WithoutSummaryOnlyTheHeaderIsWritten) {
    struct Case {
        double seconds;
        const char* minutes;
    };
    // Minutes are rounded to the nearest, with halves going away from zero: 89 s is 1.48 and gives
    // 1, 90 s is 1.5 and gives 2, and -30 s is -0.5 and gives -1. A negative duration is printed,
    // not clamped to 0.
    const Case cases[] = {{30, "1"}, {29, "0"}, {89, "1"}, {90, "2"}, {0, "0"}, {3600, "60"}, {-30, "-1"}};
    for (const Case& c : cases)
        EXPECT_EQ(CallExporter::markdown(call(c.seconds)), std::string("# Appel du 4 mars 09:05\n\n*4 mars 2025 à "
                                                                       "09:05 · ") +
                                                               c.minutes + " min*\n\n(Résumé indisponible)\n")
            << c.seconds;

    // Without a summary the title is plain; once a summary exists, even an empty one, the note
    // wraps it in <strong>.
    EXPECT_EQ(CallExporter::crmNoteHTML(call()), "<p>Appel du 4 mars 09:05</p>");
    EXPECT_EQ(CallExporter::followUpText(call()), std::nullopt);
}

TEST_F(CallExporterTest, DateLineFollowsTheLocalClockAcrossDaylightSaving) {
    // The night Paris moves to summer time: 00:30 UTC is 01:30, 01:30 UTC is 03:30.
    CallRecord before = call();
    before.startedAt = at(year{2025} / March / 30, 0, 30);
    CallRecord after = call();
    after.startedAt = at(year{2025} / March / 30, 1, 30);
    // substr counts bytes, not characters: "à" and "·" take two bytes each in UTF-8, so title and
    // date line together are exactly 60 bytes. The cut drops the notice about the missing summary,
    // and a longer expected header would need a larger count.
    EXPECT_EQ(CallExporter::markdown(before).substr(0, 60), "# Appel du 30 mars 01:30\n\n*30 mars 2025 à 01:30 · 10 min*\n");
    EXPECT_EQ(CallExporter::markdown(after).substr(0, 60), "# Appel du 30 mars 03:30\n\n*30 mars 2025 à 03:30 · 10 min*\n");
}

TEST_F(CallExporterTest, FullSummaryInMarkdownAndCrmNote) {
    // 1830 s is 30.5 minutes, which the date line shows as 31.
    CallRecord record = call(1830);
    record.summary = fullSummary();
    // The headline replaces the dated title, and each section brings its own blank line before it,
    // so leaving one out leaves no gap behind. An action reads as task, owner in brackets, then
    // due text after a dash, and the parts that are empty vanish with their punctuation.
    EXPECT_EQ(CallExporter::markdown(record),
              "# Démo Acme\n\n*4 mars 2025 à 09:05 · 31 min*\n"
              "\n**Interlocuteur :** Anne, Paul — Acme\n"
              "\n## Résumé\n- Budget validé\n- Équipe de 12\n"
              "\n## Décisions\n- Pilote en avril\n"
              "\n## Actions\n- [ ] Envoyer le devis (Moi) — vendredi\n- [ ] Relancer\n- [ ] Valider (Alice)\n"
              "\n## Objections\n- Trop cher → Remise de 10 %\n- Délai\n"
              "\n## Prochaine étape\nDémo jeudi\n");
    // The note keeps the order of the Markdown sections but has no date line, no contacts and no
    // check boxes. The next step stays on one line with its label instead of getting a heading.
    EXPECT_EQ(CallExporter::crmNoteHTML(record),
              "<p><strong>Démo Acme</strong></p>"
              "<p><strong>Résumé</strong></p><ul><li>Budget validé</li><li>Équipe de 12</li></ul>"
              "<p><strong>Décisions</strong></p><ul><li>Pilote en avril</li></ul>"
              "<p><strong>Actions</strong></p><ul><li>Envoyer le devis (Moi) — vendredi</li><li>Relancer</li>"
              "<li>Valider (Alice)</li></ul>"
              "<p><strong>Objections</strong></p><ul><li>Trop cher → Remise de 10 %</li><li>Délai</li></ul>"
              "<p><strong>Prochaine étape :</strong> Démo jeudi</p>");
}

TEST_F(CallExporterTest, EmptySectionsAreLeftOut) {
    CallRecord record = call();
    // An empty summary is not the same as none: the title still falls back to the call's date, but
    // the "(Résumé indisponible)" notice disappears.
    record.summary = CallSummary{};
    record.summary->nextStep = "Rappeler lundi";
    EXPECT_EQ(CallExporter::markdown(record),
              "# Appel du 4 mars 09:05\n\n*4 mars 2025 à 09:05 · 10 min*\n\n## Prochaine étape\nRappeler lundi\n");
    EXPECT_EQ(CallExporter::crmNoteHTML(record),
              "<p><strong>Appel du 4 mars 09:05</strong></p><p><strong>Prochaine étape :</strong> Rappeler lundi</p>");

    // With the last filled field gone, only the title and, in Markdown, the date line may remain.
    record.summary->nextStep.clear();
    EXPECT_EQ(CallExporter::markdown(record), "# Appel du 4 mars 09:05\n\n*4 mars 2025 à 09:05 · 10 min*\n");
    EXPECT_EQ(CallExporter::crmNoteHTML(record), "<p><strong>Appel du 4 mars 09:05</strong></p>");
}

TEST_F(CallExporterTest, ContactsLineJoinsNamesAndCompany) {
    struct Case {
        std::vector<std::string> names;
        std::string company;
        std::string line;
    };
    // The dash belongs to the pair: it appears only when there are both names and a company. With
    // neither, the whole line goes, along with the blank line before it.
    const Case cases[] = {
        {{"Anne", "Paul"}, "Acme", "\n**Interlocuteur :** Anne, Paul — Acme\n"},
        {{}, "Acme", "\n**Interlocuteur :** Acme\n"},
        {{"Anne"}, "", "\n**Interlocuteur :** Anne\n"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        CallRecord record = call();
        record.summary = CallSummary{};
        record.summary->contactNames = c.names;
        record.summary->company = c.company;
        EXPECT_EQ(CallExporter::markdown(record), "# Appel du 4 mars 09:05\n\n*4 mars 2025 à 09:05 · 10 min*\n" + c.line)
            << c.company;
        EXPECT_EQ(CallExporter::crmNoteHTML(record), "<p><strong>Appel du 4 mars 09:05</strong></p>");  // never there
    }
}

TEST_F(CallExporterTest, CrmNoteEscapesEveryRecordText) {
    CallRecord record = call();
    record.summary = CallSummary{};
    // The text already holds "&amp;" to show that escaping does not look for existing entities:
    // its "&" is escaped again, giving "&amp;amp;". Double quotes are escaped, while the
    // apostrophe in "d'été" stays as it is.
    record.summary->headline = "Offre <urgent> & \"remise\" d'été &amp;";
    record.summary->summary = {"<script>alert(1)</script>"};
    // Owner, task and due text each carry a special character, since the three are joined into one
    // list item and each must be escaped.
    record.summary->actionItems = {{"<b>", "A&B", "<demain>", std::nullopt, false}};
    record.summary->objections = {{"\"x\"", "y>z"}};
    record.summary->nextStep = "</p>";
    EXPECT_EQ(CallExporter::crmNoteHTML(record),
              "<p><strong>Offre &lt;urgent&gt; &amp; &quot;remise&quot; d'été &amp;amp;</strong></p>"
              "<p><strong>Résumé</strong></p><ul><li>&lt;script&gt;alert(1)&lt;/script&gt;</li></ul>"
              "<p><strong>Actions</strong></p><ul><li>A&amp;B (&lt;b&gt;) — &lt;demain&gt;</li></ul>"
              "<p><strong>Objections</strong></p><ul><li>&quot;x&quot; → y&gt;z</li></ul>"
              "<p><strong>Prochaine étape :</strong> &lt;/p&gt;</p>");
    // Markdown is for the user's own notes: written as stored.
    EXPECT_EQ(CallExporter::markdown(record).rfind("# Offre <urgent> & \"remise\" d'été &amp;\n\n", 0), 0u);
}

TEST_F(CallExporterTest, FollowUpTextNeedsABody) {
    struct Case {
        std::optional<FollowUpEmail> mail;
        std::optional<std::string> text;
    };
    // The body decides whether there is a text at all: a subject without a body gives nothing,
    // while a body without a subject is returned alone, with no "Objet" line. Neither is trimmed,
    // hence the two spaces after "Objet :" in the third case.
    const Case cases[] = {
        {FollowUpEmail{"Suivi", "Bonjour,\nMerci."}, "Objet : Suivi\n\nBonjour,\nMerci."},
        {FollowUpEmail{"", "Bonjour"}, "Bonjour"},
        {FollowUpEmail{" Suivi ", " Bonjour "}, "Objet :  Suivi \n\n Bonjour "},
        {FollowUpEmail{"Suivi", ""}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        CallRecord record = call();
        record.summary = CallSummary{};
        record.summary->followUp = c.mail;
        EXPECT_EQ(CallExporter::followUpText(record), c.text);
    }
}

}  // namespace

}  // namespace exporterTests
