/*
 * Checks the rules that turn the dashboard model into what is shown: which state, dot, badge,
 * banner or row applies, and how names, minutes and days are written. Many tests are tables in
 * which each row sets several conditions at once, so they fix the priority between rules as well
 * as their outcome. One fixture serves all rows of a table, so a loop has to assign every field it
 * varies on each pass. The current time and the calendar are handed to the functions that need
 * them, which keeps day limits tied to fixed instants instead of the clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/tests/DashboardTestSupport.hpp"

namespace orvanta::dashboardPresentationTests {
namespace {

using namespace std::chrono_literals;
using dashboard::NowState;
using dashboard::StatusDot;
using testing::DashboardFixture;

// The order under test is listening, then a brief or a next meeting, then a summary being written,
// then a recent last call, then empty. Rows switch on lower rules along with the expected one, to
// show that those lose.
TEST(DashboardNowState, FirstRuleThatHoldsWins) {
    DashboardFixture f;
    const auto now = f.at(2026, 3, 10, 15);
    struct Case {
        const char* name;
        bool listening, brief, next, busy;
        // Without a value the model has no last call at all.
        std::optional<std::chrono::seconds> lastCallAge;  // with a summary
        bool lastHasError;
        NowState expected;
    };
    // The age limit for a last call is strict: 86,399 s still gives afterCall, while 86,400 s,
    // exactly 24 hours, gives empty.
    const Case cases[] = {
        {"listening beats a brief", true, true, true, true, 10s, false, NowState::listening},
        {"brief", false, true, false, true, std::nullopt, false, NowState::meeting},
        {"next meeting beats a summary being written", false, false, true, true, std::nullopt, false, NowState::meeting},
        {"summary being written without a call", false, false, false, true, std::nullopt, false, NowState::afterCall},
        {"summarised call a second short of a day", false, false, false, false, 86'399s, false, NowState::afterCall},
        {"summarised call a full day ago", false, false, false, false, 86'400s, false, NowState::empty},
        {"call with only a summary error", false, false, false, false, 60s, true, NowState::afterCall},
        {"nothing", false, false, false, false, std::nullopt, false, NowState::empty},
    };
    for (const auto& c : cases) {
        f.model.listening = c.listening;
        f.model.brief = c.brief ? std::optional<MeetingBrief>(MeetingBrief{}) : std::nullopt;
        f.model.nextMeeting =
            c.next ? std::optional<UpcomingMeeting>(testing::meeting("m", "RDV", now + 1h)) : std::nullopt;
        f.model.summaryBusy = c.busy;
        std::optional<CallRecord> last;
        if (c.lastCallAge) {
            // Called without points, callRecord leaves the summary unset, so in the error row the
            // error text is the only thing that can keep the call on the card.
            last = c.lastHasError ? testing::callRecord(now - *c.lastCallAge, 60)
                                  : testing::callRecord(now - *c.lastCallAge, 60, {"Budget validé"});
            if (c.lastHasError) last->summaryError = "Résumé impossible";
        }
        f.model.lastCall = last;
        EXPECT_EQ(dashboard::nowState(f.model, now), c.expected) << c.name;
    }
    // A last call with neither summary nor error leaves the card empty.
    f.model.listening = false;
    // Every rule that outranks the last call is switched off, so the expected empty state can come
    // only from the call having nothing to show.
    f.model.brief = std::nullopt;
    f.model.nextMeeting = std::nullopt;
    f.model.summaryBusy = false;
    f.model.lastCall = testing::callRecord(now - 60s, 60);
    EXPECT_EQ(dashboard::nowState(f.model, now), NowState::empty);
}

TEST(DashboardStatus, DotAndTextFollowEngineAndListening) {
    DashboardFixture f;
    struct Case {
        EngineLoadState engine;
        bool listening, pending;
        std::string note;
        StatusDot dot;
        std::string text;
        std::string tooltip;
    };
    // For the text, listening wins over every engine state, and a pending start wins over ready.
    // The dot differs in one case: while the engine compiles, the spinner stays even during
    // listening, although the text already says so. The fraction is shown as a whole percentage,
    // 0.423 giving 42 %. A note changes the ready text to the fast mode, and the tooltip adds the
    // note itself, also during a pending start, where the text does not mention it.
    const Case cases[] = {
        {EngineDownloading{0.423}, false, false, "", StatusDot::spinner, "Téléchargement du modèle 42 %",
         "Téléchargement du modèle 42 %"},
        {EngineDownloading{1.0}, false, false, "", StatusDot::spinner, "Téléchargement du modèle 100 %",
         "Téléchargement du modèle 100 %"},
        {EngineCompiling{}, true, false, "", StatusDot::spinner, "Écoute en cours", "Écoute en cours"},
        {EngineIdle{}, false, false, "", StatusDot::spinner, "Initialisation…", "Initialisation…"},
        {EngineIdle{}, true, false, "", StatusDot::brand, "Écoute en cours", "Écoute en cours"},
        {EngineFailed{"disque plein"}, false, false, "", StatusDot::danger, "Modèle en échec", "Modèle en échec"},
        {EngineFailed{"disque plein"}, true, false, "", StatusDot::brand, "Écoute en cours", "Écoute en cours"},
        {EngineReady{}, false, false, "", StatusDot::ok, "Prêt", "Prêt"},
        {EngineReady{}, false, false, "CPU", StatusDot::ok, "Prêt · mode rapide", "Prêt · mode rapide · CPU"},
        {EngineReady{}, false, true, "CPU", StatusDot::ok, "Démarrage…", "Démarrage… · CPU"},
        {EngineReady{}, true, true, "", StatusDot::brand, "Écoute en cours", "Écoute en cours"},
    };
    // No row sets engineModel, so the ready rows show no model name; that is covered after the
    // loop.
    for (const auto& c : cases) {
        f.model.engineState = c.engine;
        f.model.listening = c.listening;
        f.model.pendingStart = c.pending;
        f.model.engineNote = c.note;
        EXPECT_EQ(dashboard::statusDot(f.model), c.dot) << c.text;
        EXPECT_EQ(dashboard::statusText(f.model), c.text);
        EXPECT_EQ(dashboard::statusTooltip(f.model), c.tooltip);
    }

    // Once ready, the model that serves is named; the stand-by mode says so first.
    f.model.listening = false;
    f.model.pendingStart = false;
    f.model.engineState = EngineReady{};
    f.model.engineNote = "";
    f.model.engineModel = "Whisper tiny.en";
    EXPECT_EQ(dashboard::statusText(f.model), "Prêt · Whisper tiny.en");
    // The model name is still set from the step above, so this shows that a note replaces the name
    // instead of being joined to it.
    f.model.engineNote = "mode rapide (PocketSphinx) en attendant le modèle Whisper";
    EXPECT_EQ(dashboard::statusText(f.model), "Prêt · mode rapide");
}

TEST(DashboardTabs, LooksAndBadgesOfTheFiveTabs) {
    DashboardFixture f;
    // Badges depend only on the number of elements, so default-built items are enough.
    f.model.tasks = std::vector<BoardItem>(3);
    f.model.pendingMails = std::vector<CallRecord>(12);
    struct Case {
        HomeTab tab;
        std::string symbol, label, title;
        std::optional<std::size_t> badge;
    };
    // Only the today and mails tabs carry a count, 3 tasks and 12 pending mails; the other three
    // have none whatever the model holds here. The label and the title differ for some tabs, so
    // they are checked apart.
    const Case cases[] = {
        {HomeTab::today, "sun.max", "Aujourd'hui", "Aujourd'hui", 3},
        {HomeTab::calls, "person.2", "Appels", "Clients & Appels", std::nullopt},
        {HomeTab::write, "mic", "Dictée", "Dictée & Vocabulaire", std::nullopt},
        {HomeTab::mails, "envelope", "Mails", "Mails & Réponses", 12},
        {HomeTab::train, "figure.mind.and.body", "Simulateur", "Simulateur", std::nullopt},
    };
    // The strip and the Control-digit shortcuts follow this order.
    ASSERT_EQ(allCases<HomeTab>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Adds the raw value of the tab to any failure below, since the loop index alone would not
        // tell which tab is wrong.
        SCOPED_TRACE(toRaw(c.tab));
        EXPECT_EQ(allCases<HomeTab>()[i], c.tab);
        const auto look = dashboard::tabLook(c.tab);
        EXPECT_EQ(look.symbol, c.symbol);
        EXPECT_EQ(look.label, c.label);
        EXPECT_EQ(look.title, c.title);
        EXPECT_EQ(dashboard::tabBadge(c.tab, f.model), c.badge);
    }
    // No count at all rather than a zero.
    f.model.tasks = std::vector<BoardItem>();
    f.model.pendingMails = std::vector<CallRecord>();
    EXPECT_EQ(dashboard::tabBadge(HomeTab::today, f.model), std::nullopt);
    EXPECT_EQ(dashboard::tabBadge(HomeTab::mails, f.model), std::nullopt);
}

TEST(DashboardUpdate, BlockingScreenAndBannerConditions) {
    DashboardFixture f;
    struct Case {
        bool blocking, available, mandatory, dismissed;
        bool blocks, banner;
    };
    // Either a blocking update or an available one that is mandatory locks the screen, and
    // dismissing it does not help. The banner needs an available update that neither blocks nor
    // was dismissed. The mandatory flag without an available update does nothing, as the last row
    // shows.
    const Case cases[] = {
        {true, false, false, false, true, false},  {false, true, true, true, true, false},
        {false, true, false, false, false, true},  {false, true, false, true, false, false},
        {false, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        f.model.blockingUpdateAvailable = c.blocking;
        f.model.updateAvailable = c.available;
        f.model.updateMandatory = c.mandatory;
        f.model.updateDismissed = c.dismissed;
        EXPECT_EQ(dashboard::updateBlocks(f.model), c.blocks);
        EXPECT_EQ(dashboard::showsUpdateBanner(f.model), c.banner);
    }
    // An ordinary update announced to a fresh model never locks the user out.
    DashboardFixture fresh;
    // A new fixture is needed because the loop left updateMandatory true in the first one, where
    // an available update would block.
    fresh.model.updateAvailable = true;
    EXPECT_FALSE(dashboard::updateBlocks(fresh.model));
    EXPECT_TRUE(dashboard::showsUpdateBanner(fresh.model));
}

TEST(DashboardQuestion, TrimsSpacesAndTabsOnly) {
    // A newline counts as content, so it is kept at both ends and would also stop the trimming of
    // spaces behind it. Input made only of spaces and tabs gives no value instead of an empty
    // string, so a caller can tell that there is nothing to ask.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"  budget  ", "budget"}, {"\tbudget\t ", "budget"}, {"   ", std::nullopt},
        {"", std::nullopt},       {"\nbudget\n", "\nbudget\n"}, {"a b", "a b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(dashboard::trimmedQuestion(input), expected) << input;
}

TEST(DashboardQuestion, ExamplesNameTheFirstContactAndPutTheMeetingFirst) {
    DashboardFixture f;
    const auto now = f.at(2026, 3, 10);
    // With no history there is no contact to name, so a built-in example name is used.
    EXPECT_EQ(dashboard::askExamples(f.model),
              (std::vector<std::string>{"Qu'a dit Dozaz sur le budget ?", "Que dois-je relancer ?"}));
    // A call without a summary offers no contact either, and the built-in name stays.
    f.model.history = std::vector<CallRecord>{testing::callRecord(now, 60)};  // no summary
    EXPECT_EQ(dashboard::askExamples(f.model).front(), "Qu'a dit Dozaz sur le budget ?");
    // Only the first contact of the first record is named; Marc and the second record must not
    // appear.
    f.model.history = std::vector<CallRecord>{testing::callRecord(now, 60, {"x"}, {"Léa Roux", "Marc"}),
                                              testing::callRecord(now, 60, {"y"}, {"Autre"})};
    // A next meeting adds a third example in front and leaves the other two in their order.
    f.model.nextMeeting = testing::meeting("m", "RDV", now);
    EXPECT_EQ(dashboard::askExamples(f.model),
              (std::vector<std::string>{"Prépare mon prochain rendez-vous", "Qu'a dit Léa Roux sur le budget ?",
                                        "Que dois-je relancer ?"}));
}

TEST(DashboardModes, LabelsAndCaption) {
    // With no mode chosen the menu falls back to the sales label, while the caption below has no
    // such fallback and ends right after its separator.
    EXPECT_EQ(dashboard::modesMenuLabel({}), "Vente");
    EXPECT_EQ(dashboard::modesMenuLabel({CallMode::coding, CallMode::behavioral}), "Code + STAR");
    EXPECT_EQ(dashboard::listeningCaption({}), "À L'ÉCOUTE · ");
    EXPECT_EQ(dashboard::listeningCaption({CallMode::sales, CallMode::coding}), "À L'ÉCOUTE · VENTE + CODE");
    // The caption is in capitals, accented letters included, and joins the modes with a plus sign
    // like the menu label.
    EXPECT_EQ(dashboard::listeningCaption({CallMode::quantFinance, CallMode::caseInterview}),
              "À L'ÉCOUTE · QUANT & MATHS + ÉTUDE DE CAS");
}

TEST(DashboardCards, MinutesAttendeesSummaryAndTitles) {
    // Rounds to the nearest minute and never goes below 1: 89 s is 1.48 and gives 1, 90 s is 1.5
    // and gives 2. Zero, negative and NaN durations also give 1, because this function returns a
    // number and has no dash for a bad value.
    const std::pair<double, long> minutes[] = {{29, 1}, {89, 1}, {90, 2}, {150, 3}, {0, 1}, {-400, 1},
                                               {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const auto& [seconds, expected] : minutes) EXPECT_EQ(dashboard::callMinutes(seconds), expected) << seconds;

    // A person is shown by name, or by address when the name is empty, and is skipped when both
    // are. The limit counts the people shown, not the entries read: with a limit of 2, Léa still
    // appears although she is third in the list.
    const std::vector<Attendee> people = {{"", "a@x.fr"}, {"", ""}, {"Léa", "lea@x.fr"}, {"Marc", ""}};
    EXPECT_EQ(dashboard::attendeeLine(people, 2), "a@x.fr, Léa");
    EXPECT_EQ(dashboard::attendeeLine(people, 3), "a@x.fr, Léa, Marc");
    EXPECT_EQ(dashboard::attendeeLine({}, 3), "");

    CallSummary summary;
    // Five points are given and only the first three are joined; an empty summary gives an empty
    // line.
    summary.summary = {"un", "deux", "trois", "quatre", "cinq"};
    EXPECT_EQ(dashboard::summaryLine(summary), "un  ·  deux  ·  trois");
    EXPECT_EQ(dashboard::summaryLine(CallSummary{}), "");

    DashboardFixture f;
    EXPECT_EQ(dashboard::emptyCardTitle(f.model), "Votre copilote d'appels et d'entretiens.");
    // The title moves on as the user gets further: one past call is enough to leave the welcome
    // text, and a working calendar then changes it again.
    f.model.history = std::vector<CallRecord>{testing::callRecord(f.at(2026, 1, 1), 60)};
    EXPECT_EQ(dashboard::emptyCardTitle(f.model), "Préparez et écoutez vos rendez-vous en un clic.");
    f.model.calendarOK = true;
    EXPECT_EQ(dashboard::emptyCardTitle(f.model), "Prêt pour votre prochain échange.");
}

TEST(DashboardLiveCall, BadgesSaveOfferAndLastLines) {
    const std::pair<SuggestionKind, std::string> badges[] = {{SuggestionKind::answer, "RÉPONSE"},
                                                             {SuggestionKind::insight, "INTUITION"},
                                                             {SuggestionKind::recall, "RAPPEL"},
                                                             {SuggestionKind::translation, "TRADUCTION"}};
    for (const auto& [kind, text] : badges) {
        EXPECT_EQ(dashboard::kindBadge(kind).text, text);
        // Insight is the only kind drawn in amber.
        EXPECT_EQ(dashboard::kindBadge(kind).amber, kind == SuggestionKind::insight);
        // An offer to save needs both an answer or insight kind and the flag passed as true; the
        // check with false shows that the kind alone is not enough.
        EXPECT_EQ(dashboard::offersSave(testing::suggestion(kind, "x", true)),
                  kind == SuggestionKind::answer || kind == SuggestionKind::insight);
        EXPECT_FALSE(dashboard::offersSave(testing::suggestion(kind, "x", false)));
    }
    std::vector<TranscriptLine> lines(20);
    // Each text is its own index, so the last 8 of 20 must run from 12 to 19, still in their
    // original order.
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].text = std::to_string(i);
    const auto last = dashboard::lastLines(lines, 8);
    ASSERT_EQ(last.size(), 8u);
    EXPECT_EQ(last.front().text, "12");
    EXPECT_EQ(last.back().text, "19");
    // Asking for more lines than there are must not step before the start of the list.
    EXPECT_TRUE(dashboard::lastLines({}, 8).empty());
}

TEST(DashboardCalendar, WeekAndMonthPagesStartOnMonday) {
    DashboardFixture f;
    const auto& cal = f.calendar;
    // Month and day are written without leading zeros, which is why the expected texts read like
    // 2026-3-9.
    const auto dayOf = [&](std::chrono::system_clock::time_point t) {
        const auto d = cal.dateTime(t);
        return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
    };
    // Sunday 15 March 2026: the strip runs from Monday the 9th.
    auto week = dashboard::calendarDays(CalendarViewScope::week, 0, f.at(2026, 3, 15, 18), cal);
    // Stops the test on a wrong size, since front and back on an empty vector would be undefined.
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(dayOf(week.front()), "2026-3-9");
    EXPECT_EQ(dayOf(week.back()), "2026-3-15");
    EXPECT_EQ(cal.dateTime(week.front()).hour, 0);
    // On a Monday it starts that day; a page back is the week before.
    week = dashboard::calendarDays(CalendarViewScope::week, -1, f.at(2026, 3, 16), cal);
    EXPECT_EQ(dayOf(week.front()), "2026-3-9");
    // A week across two months is named after its Thursday: 29 June – 5 July 2026 → "Juillet 2026".
    week = dashboard::calendarDays(CalendarViewScope::week, 0, f.at(2026, 6, 30), cal);
    // The page starts on 29 June, and so does the week of the day passed in, yet the label is
    // July: Thursday is 2 July.
    EXPECT_EQ(dashboard::calendarMonthLabel(week, CalendarViewScope::week, f.at(2026, 6, 30), cal), "Juillet 2026");

    // December 2025 begins on a Monday: days 1 to 28.
    auto month = dashboard::calendarDays(CalendarViewScope::month, 0, f.at(2025, 12, 20), cal);
    // The page holds four full weeks, 28 cells, so 29 to 31 December are not on it.
    ASSERT_EQ(month.size(), 28u);
    EXPECT_EQ(dayOf(month.front()), "2025-12-1");
    EXPECT_EQ(dayOf(month.back()), "2025-12-28");
    // June 2025 begins on a Sunday: 26 to 31 May, then 1 to 22 June; paged from May.
    month = dashboard::calendarDays(CalendarViewScope::month, 1, f.at(2025, 5, 31), cal);
    // Paging starts from 31 May on purpose: June has no 31st, so moving the date itself one month
    // on would give an invalid day or slip into July.
    EXPECT_EQ(dayOf(month.front()), "2025-5-26");
    EXPECT_EQ(dayOf(month.back()), "2025-6-22");
    // The label is June even though the first six cells belong to May.
    EXPECT_EQ(dashboard::calendarMonthLabel(month, CalendarViewScope::month, f.at(2025, 5, 31), cal), "Juin 2025");
    // Across a daylight-saving change every cell still starts at midnight.
    month = dashboard::calendarDays(CalendarViewScope::month, 0, f.at(2026, 3, 2), cal);
    for (const auto day : month) EXPECT_EQ(cal.dateTime(day).hour, 0) << dayOf(day);
}

TEST(DashboardCalendar, SelectedDayTitle) {
    DashboardFixture f;
    // The time is late in the evening so that 00:05 the next day is only 35 minutes away. It must
    // still read as tomorrow, and 8:00 earlier that day as today, because days are compared and
    // not elapsed hours.
    const auto now = f.at(2026, 3, 10, 23, 30);
    EXPECT_EQ(dashboard::selectedDayTitle(f.at(2026, 3, 10, 8), now, f.calendar), "Aujourd'hui · Mardi 10 Mars");
    EXPECT_EQ(dashboard::selectedDayTitle(f.at(2026, 3, 11, 0, 5), now, f.calendar), "Demain · Mercredi 11 Mars");
    // Any other day gets no prefix, only the capitalised weekday and month.
    EXPECT_EQ(dashboard::selectedDayTitle(f.at(2026, 8, 14), now, f.calendar), "Vendredi 14 Août");
}

TEST(DashboardCalendar, MeetingsMergeOnceInStartOrderAndDueItemsByDay) {
    DashboardFixture f;
    const auto nine = f.at(2026, 3, 10, 9);
    // Ids repeat across the three sources with other titles and times. The first one met wins,
    // taking allMeetings, then agenda, then nextMeeting, so the titles tell which copy was kept.
    f.model.allMeetings = std::vector<UpcomingMeeting>{testing::meeting("b", "B (agenda)", nine + 2h),
                                                        testing::meeting("a", "A", nine + 1h)};
    f.model.agenda = std::vector<UpcomingMeeting>{testing::meeting("b", "B (doublon)", nine),
                                                   testing::meeting("c", "C", nine + 1h),
                                                   testing::meeting("c", "C bis", nine)};
    f.model.nextMeeting = testing::meeting("a", "A (suivant)", nine);
    std::vector<std::string> titles;
    for (const auto& m : dashboard::allKnownMeetings(f.model)) titles.push_back(m.title);
    // A and C both start at 10:00 and keep the order in which they were met; B follows at 11:00.
    // The dropped copies start at 9:00 and would have come first had they replaced the kept ones.
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "C", "B (agenda)"}));
    EXPECT_EQ(dashboard::meetingsOn(dashboard::allKnownMeetings(f.model), f.at(2026, 3, 11), f.calendar).size(), 0u);

    const auto call = platform::Uuid::random();
    // One minute before midnight still belongs to the 10th, midnight itself to the 11th, and an
    // item without a date belongs to no day.
    const std::vector<BoardItem> tasks = {testing::boardItem(call, 0, "tard", f.at(2026, 3, 10, 23, 59)),
                                          testing::boardItem(call, 1, "minuit", f.at(2026, 3, 11, 0, 0)),
                                          testing::boardItem(call, 2, "sans date", std::nullopt)};
    // The day is given as 9:00, and the item due at 23:59 is still found, so the hour of that
    // argument does not matter.
    const auto due = dashboard::tasksOn(tasks, nine, f.calendar);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due.front().task, "tard");
}

TEST(DashboardTasks, RelanceNeedsAClientAndAnItemDueTodayOrLate) {
    DashboardFixture f;
    const auto now = f.at(2026, 3, 10, 15);
    const auto call = testing::callRecord(now - 48h, 60);
    ClientCard client;
    client.id = "e:lea@x.fr";
    // The client is found through its calls: a board item belongs to it when the item carries the
    // id of this call.
    client.calls = {call};
    const std::vector<ClientCard> clients = {client};
    struct Case {
        const char* name;
        std::optional<std::chrono::system_clock::time_point> due;
        bool known;
        bool offered;
    };
    // The limit is the end of the current day, not the current time: at 15:00 on the 10th, items
    // due on the 9th or at 9:00 that day are offered, and one due on the 11th is not. An item
    // without a date is never late.
    const Case cases[] = {
        {"overdue, known client", f.at(2026, 3, 9), true, true},
        {"due earlier today", f.at(2026, 3, 10, 9), true, true},
        {"due tomorrow", f.at(2026, 3, 11), true, false},
        {"no due date", std::nullopt, true, false},
        {"overdue, no client", f.at(2026, 3, 1), false, false},
    };
    for (const auto& c : cases) {
        // A random id matches no call of the client, so clientOf returns null for that row.
        const auto item = testing::boardItem(c.known ? call.id : platform::Uuid::random(), 0, "Envoyer le devis", c.due);
        const ClientCard* owner = dashboard::clientOf(item, clients);
        EXPECT_EQ(owner != nullptr, c.known) << c.name;
        // The owner may be null here, and offersRelance has to accept that and answer false even
        // for an overdue item.
        EXPECT_EQ(dashboard::offersRelance(item, owner, now, f.calendar), c.offered) << c.name;
    }
}

TEST(DashboardText, CaseMappingAndVersionTexts) {
    // The accented letter takes more than one byte in UTF-8, so a byte-by-byte conversion would
    // leave it in lower case.
    EXPECT_EQ(dashboard::upperCased("dans 5 min · étude"), "DANS 5 MIN · ÉTUDE");
    // The rest of each word is lowered as well, so a word in full capitals comes out with only its
    // first letter raised. Leading, trailing and doubled spaces are kept, as the next line shows.
    EXPECT_EQ(dashboard::capitalisedWords("jeudi 17 DÉCEMBRE"), "Jeudi 17 Décembre");
    EXPECT_EQ(dashboard::capitalisedWords("  été  "), "  Été  ");
    EXPECT_EQ(dashboard::downloadHost("https://orvanta.app/telecharger"), "orvanta.app");
    // Text that is not an address gives an empty host instead of an error.
    EXPECT_EQ(dashboard::downloadHost("pas une adresse"), "");
    // Only the build part is checked, so the test holds for whichever version number is compiled
    // in.
    EXPECT_NE(dashboard::installedVersionText().find(" (build "), std::string::npos);
}

TEST(DashboardNoteRow, ShownForVoiceReportsAndAnyProcessing) {
    using State = DictationStatus::State;
    struct Case {
        State state;
        bool note;
        bool shown, listening;
    };
    // Processing shows the row with or without a note target, while recording needs one. Idle
    // hides it even if the target is still set. The listening form is for recording to a note
    // only, so it ends as soon as processing begins.
    const Case cases[] = {{State::idle, true, false, false},
                          {State::recording, false, false, false},
                          {State::recording, true, true, true},
                          {State::processing, false, true, false},
                          {State::processing, true, true, false}};
    for (const auto& c : cases) {
        DictationStatus status;
        status.state = c.state;
        status.noteTarget = c.note;
        EXPECT_EQ(dashboard::showsNoteRow(status), c.shown);
        EXPECT_EQ(dashboard::noteRowListening(status), c.listening);
    }
}

}  // namespace
}  // namespace orvanta::dashboardPresentationTests
