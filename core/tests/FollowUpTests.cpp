/*
 * Tests the two lists drawn from past calls: TaskBoard gathers the user's open action items,
 * labels their due dates and tells which are overdue, and PendingFollowUps picks the mails still
 * to be sent. Small builders make records whose number sits in the id, so results can be compared
 * by task text or by that number. The current time is passed in, and the due-date functions also
 * take a calendar; the tests that expect a dated call title set TZ as well, because that title is
 * formatted in local time.
 */
#include "core/PostCall/FollowUp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Foundation/Calendar.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace followUpTests {

using namespace std::chrono;
using orvanta::ActionItem;
using orvanta::BoardItem;
using orvanta::CallRecord;
using orvanta::CallSummary;
using orvanta::FollowUpEmail;
using orvanta::platform::Calendar;
using orvanta::platform::Uuid;
namespace TaskBoard = orvanta::TaskBoard;
namespace PendingFollowUps = orvanta::PendingFollowUps;

namespace {

system_clock::time_point at(year_month_day ymd, int hour, int minute = 0, int second = 0) {
    return sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
}

// Only the last byte carries the number, so n must stay within 0 to 255. The board test sees it at
// the end of the printed id, and the follow-up test reads it back with bytes()[15].
Uuid idFor(int n) {
    Uuid::Bytes bytes{};
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

// Left empty, the headline makes the board use the dated title, such as "Appel du 4 mars 09:05",
// which also affects sorting.
CallRecord call(int n, system_clock::time_point start, std::vector<ActionItem> items, std::string headline = "") {
    CallRecord record;
    record.id = idFor(n);
    record.startedAt = start;
    CallSummary summary;
    summary.headline = std::move(headline);
    summary.actionItems = std::move(items);
    record.summary = summary;
    return record;
}

// Sets only the resolved due date and leaves the due text empty, so sorting tests depend on the
// date alone.
ActionItem item(std::string owner, std::string task, std::optional<system_clock::time_point> due = std::nullopt) {
    return ActionItem{std::move(owner), std::move(task), std::nullopt, due, false};
}

std::vector<std::string> tasks(const std::vector<BoardItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.task);
    return out;
}

const auto kStart = at(year{2025} / March / 4, 8, 5);  // 09:05 in Paris

}  // namespace

TEST(TaskBoard, KeepsOnlyTheUsersOwnOpenItems) {
    struct Case {
        const char* owner;
        bool mine;
    };
    // The owner is compared without regard to case or outer spaces, and an empty or blank owner
    // counts as the user. The word must stand whole: "Moi (Paul)" and "Vous deux" pass because a
    // space follows it, while "mois", "moi-même" and "Imelda" do not.
    const std::vector<Case> cases = {
        {"Moi", true},        {" moi ", true},   {"ME", true},       {"I", true},           {"Moi (Paul)", true},
        {"vous", true},       {"Vous deux", true}, {"", true},       {"\t", true},          {"Léa", false},
        {"moi-même", false},  {"nous", false},   {"the client", false}, {"Imelda", false}, {"mois", false},
    };
    std::vector<ActionItem> items;
    for (const Case& c : cases) items.push_back(item(c.owner, std::string("t:") + c.owner));
    // A finished item is dropped even though the user owns it, and so is the next one, whose task
    // is empty.
    items.push_back(ActionItem{"Moi", "fait", std::nullopt, std::nullopt, true});
    items.push_back(item("Moi", ""));
    items.push_back(item("Moi", "  "));  // a task of spaces still counts as a task

    // A record without a summary has no actions to read; placed first, it must be passed over
    // without stopping the calls after it.
    CallRecord unsummarised;
    unsummarised.id = idFor(9);
    const auto board = TaskBoard::openItems({unsummarised, call(1, kStart, items, "Démo")}, kStart, 100);

    std::vector<std::string> expected;
    // The items share one call and have no date, so nothing reorders them and the board must
    // follow the order of the action list.
    for (const Case& c : cases)
        if (c.mine) expected.push_back(std::string("t:") + c.owner);
    expected.push_back("  ");
    EXPECT_EQ(tasks(board), expected);
}

TEST(TaskBoard, BuildsItemsFromTheRecordAndTheAction) {
    orvanta::testing::ScopedEnv tz("TZ", "Europe/Paris");
    const auto due = at(year{2025} / March / 6, 8);
    // The dated item is last in the call but comes first on the board. Its index stays 2, its
    // place in the full action list with "Léa"'s item counted, so the index still points at the
    // right action in the record.
    CallRecord record = call(1, kStart, {item("Léa", "pas moi"), item("", "x"), ActionItem{" Moi ", "Devis", "jeudi", due, false}});
    record.summary->contactNames = {"Léa Roux", "Paul"};
    record.summary->company = "Nordel";

    const auto board = TaskBoard::openItems({record}, kStart, 10);
    ASSERT_EQ(board.size(), 2u);
    // The owner keeps its spaces: trimming serves the comparison only. The contact takes the first
    // name alone, so "Paul" does not appear.
    const BoardItem expected{idFor(1), 2, "Devis", " Moi ", "jeudi", due, "Léa Roux · Nordel", "Appel du 4 mars 09:05"};
    EXPECT_EQ(board[0], expected);
    EXPECT_EQ(board[0].id(), "00000000-0000-0000-0000-000000000001#2");
    EXPECT_EQ(board[1].index, 1);

    // The contact: first name and company, either alone, or nothing.
    struct Case {
        std::vector<std::string> names;
        std::string company;
        std::string contact;
    };
    const std::vector<Case> cases = {
        {{}, "Nordel", "Nordel"},
        {{"Léa Roux", "Paul"}, "", "Léa Roux"},
        {{""}, "Nordel", " · Nordel"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        record.summary->contactNames = c.names;
        record.summary->company = c.company;
        // Item 0 is "Devis" each time, since it has the only due date.
        EXPECT_EQ(TaskBoard::openItems({record}, kStart, 10)[0].contact, c.contact) << c.company;
    }
}

TEST(TaskBoard, SortsDatedItemsFirstThenByCallTitle) {
    orvanta::testing::ScopedEnv tz("TZ", "Europe/Paris");
    const auto early = at(year{2025} / March / 5, 8);
    const auto late = at(year{2025} / March / 20, 8);
    // The two items due on 5 March keep the order of the input: by title, "Appel du 4 mars 09:05"
    // would have put "same-2" before "B". Undated items do go by title, with capitals before small
    // letters, so "appel lower" comes after "Zed".
    const std::vector<CallRecord> records = {
        call(1, kStart, {item("", "undated Rappel")}, "Rappel"),
        call(2, kStart, {item("", "late", late), item("", "same-1", early)}, "B"),
        call(3, kStart, {item("", "undated appel-lower")}, "appel lower"),
        call(4, kStart, {item("", "same-2", early), item("", "undated sans titre")}),  // "Appel du 4 mars 09:05"
        call(5, kStart, {item("", "undated Zed")}, "Zed"),
    };
    const auto board = TaskBoard::openItems(records, kStart, 100);
    EXPECT_EQ(tasks(board), (std::vector<std::string>{"same-1", "same-2", "late", "undated sans titre",
                                                      "undated Rappel", "undated Zed", "undated appel-lower"}));

    EXPECT_TRUE(TaskBoard::openItems(records, kStart, 0).empty());
    // The limit applies after sorting. Cutting first would have kept "undated Rappel", which opens
    // the input.
    EXPECT_EQ(tasks(TaskBoard::openItems(records, kStart, 2)), (std::vector<std::string>{"same-1", "same-2"}));
    EXPECT_TRUE(TaskBoard::openItems({}, kStart, 10).empty());
}

TEST(TaskBoard, DueLabelCountsCalendarDays) {
    orvanta::testing::ScopedEnv tz("TZ", "Europe/Paris");
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    const auto now = at(year{2025} / March / 4, 14);  // Tuesday 15:00 in Paris

    struct Case {
        std::optional<system_clock::time_point> date;
        const char* label;
    };
    // Past days give "En retard" however old they are, and two to six days ahead give the weekday.
    // From the seventh day the date is used, as the weekday would be the same as today's. Paris is
    // at UTC+1 here, so 22:59 UTC is 23:59. A date in another year is shown without its year.
    const std::vector<Case> cases = {
        {std::nullopt, ""},
        {at(year{2025} / March / 4, 7), "Aujourd'hui"},       // earlier today
        {at(year{2025} / March / 3, 22, 59), "En retard"},    // yesterday 23:59
        {at(year{2025} / February / 1, 10), "En retard"},
        {at(year{2025} / March / 5, 22, 59), "Demain"},       // tomorrow 23:59
        {at(year{2025} / March / 10, 8), "Lundi"},            // six days ahead
        {at(year{2025} / March / 11, 8), "11 Mars"},          // seven days ahead
        {at(year{2026} / February / 3, 8), "3 Févr."},
    };
    for (const Case& c : cases) EXPECT_EQ(TaskBoard::dueLabel(c.date, now, paris), c.label) << c.label;

    // 30 March 2025 has 23 hours in Paris: still one calendar day to the next.
    const auto beforeChange = at(year{2025} / March / 30, 8);  // 10:00 summer time
    // Only 22 hours separate 10:00 on the 30th from 08:00 on the 31st, so dividing elapsed time by
    // 24 hours would wrongly give today.
    EXPECT_EQ(TaskBoard::dueLabel(at(year{2025} / March / 31, 6), beforeChange, paris), "Demain");
    // 23:30 UTC on the 29th is 00:30 on the 30th in Paris, before the clocks change, so it falls
    // on the current day.
    EXPECT_EQ(TaskBoard::dueLabel(at(year{2025} / March / 29, 23, 30), beforeChange, paris), "Aujourd'hui");

    // The days are the calendar's: 23:30 UTC on 10 March is already the 11th in
    // Paris but still the 10th in New York.
    const auto newYork = Calendar::inTimeZone("America/New_York");
    const auto lateEvening = at(year{2025} / March / 10, 23, 30);
    // 05:00 UTC is 06:00 in Paris and 01:00 in New York, on the 11th in both; only the day of
    // "now" differs.
    const auto nextMorning = at(year{2025} / March / 11, 5);
    EXPECT_EQ(TaskBoard::dueLabel(nextMorning, lateEvening, paris), "Aujourd'hui");
    EXPECT_EQ(TaskBoard::dueLabel(nextMorning, lateEvening, newYork), "Demain");
}

TEST(TaskBoard, OverdueOnlyFromTheDayAfter) {
    const auto paris = Calendar::inTimeZone("Europe/Paris");
    const auto now = at(year{2025} / March / 4, 14);
    // A default item has no due date and so can never be late.
    BoardItem board;
    EXPECT_FALSE(TaskBoard::isOverdue(board, now, paris));
    board.dueDate = at(year{2025} / March / 3, 23);  // 00:00 today in Paris
    EXPECT_FALSE(TaskBoard::isOverdue(board, now, paris));
    board.dueDate = at(year{2025} / March / 4, 8);  // earlier today
    EXPECT_FALSE(TaskBoard::isOverdue(board, now, paris));
    board.dueDate = at(year{2025} / March / 3, 22, 59);  // 23:59 yesterday
    EXPECT_TRUE(TaskBoard::isOverdue(board, now, paris));
}

TEST(PendingFollowUps, KeepsRecentUnsentMailsNewestFirst) {
    const auto now = at(year{2025} / March / 10, 12);
    const auto cutoff = now - hours{24 * 7};
    // The subject is left empty throughout, which shows that a mail needs only a body to be
    // listed.
    auto withMail = [](int n, system_clock::time_point start, std::string body) {
        CallRecord record = call(n, start, {});
        record.summary->followUp = FollowUpEmail{"", std::move(body)};
        return record;
    };

    CallRecord opened = withMail(5, now - hours{1}, "Bonjour");
    opened.mailOpenedAt = now;
    CallRecord noMail = call(6, now - hours{1}, {});
    CallRecord noSummary;
    noSummary.id = idFor(7);
    noSummary.startedAt = now;

    // The window includes its edge: record 1 starts exactly seven days ago and stays, record 2 is
    // one second older and goes. A body of white space counts as no mail. Records 4 and 8 start
    // together and keep their input order, and a call in the future is not filtered out.
    const std::vector<CallRecord> records = {
        withMail(1, cutoff, "À la limite"),
        withMail(2, cutoff - seconds{1}, "Trop ancien"),
        withMail(3, now - hours{2}, " \n\t "),
        withMail(4, now - hours{3}, "Même heure A"),
        opened,
        noMail,
        noSummary,
        withMail(8, now - hours{3}, "Même heure B"),
        withMail(9, now + hours{1}, "Futur"),
    };
    std::vector<int> ids;
    for (const auto& r : PendingFollowUps::items(records, now, 7, 10)) ids.push_back(r.id.bytes()[15]);
    EXPECT_EQ(ids, (std::vector<int>{9, 4, 8, 1}));

    EXPECT_EQ(PendingFollowUps::items(records, now, 7, 1).size(), 1u);
    EXPECT_TRUE(PendingFollowUps::items({}, now, 7, 10).empty());
    // An absurd window neither wraps around nor loses anything.
    EXPECT_EQ(PendingFollowUps::items(records, now, 2'000'000'000, 10).size(), 5u);
}

}  // namespace followUpTests
