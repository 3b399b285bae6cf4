/*
 * Picks from stored calls the user's open action items and the calls whose follow-up mail has not
 * been opened yet, and words due dates for display. Both lists are built in the same order:
 * filter, stable sort, then cut to the limit, so the cut drops the lowest-ranked entries and not
 * merely the last ones read. Due dates are compared by calendar day, not by elapsed hours. The
 * present moment comes in as an argument.
 */
#include "core/PostCall/FollowUp.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/Foundation/Ascii.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"
#include "platform/Foundation/Clock.hpp"

namespace orvanta {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kContactSeparator = " · ";

// Owners that mean the user: blank, "moi"/"me"/"i", "moi (Léa)", or any "vous".
bool isUsersOwn(std::string_view owner) {
    const std::string lowered = platform::text::lowercased(owner);
    // The key is a view, so the lowered text needs a named string that lives as long. The space in
    // "moi " below keeps longer words that merely begin with those letters from matching.
    const std::string_view key = platform::trimmedBlanks(lowered);
    return key.empty() || key == "moi" || key == "me" || key == "i" || key.starts_with("moi ") ||
           key.find("vous") != std::string_view::npos;
}

// Only the first contact name is used: "Anna" and "Acme" give "Anna · Acme". Either one alone
// comes without the separator, and neither gives an empty string.
std::string contactOf(const CallSummary& summary) {
    std::string contact;
    if (!summary.contactNames.empty()) contact = summary.contactNames.front();
    const bool hasName = !summary.contactNames.empty();
    if (!summary.company.empty()) {
        if (hasName) contact += kContactSeparator;
        contact += summary.company;
    }
    return contact;
}

// First letter of every blank-separated word upper case, the rest lower case.
std::string capitalizedWords(const std::string& text) {
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out;
    bool wordStart = true;
    // Steps by code point, so a character stored as a surrogate pair is read whole.
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        const UChar32 c = source.char32At(i);
        if (u_isUWhiteSpace(c)) {
            out.append(c);
            wordStart = true;
            continue;
        }
        // Any character that is not white space uses up the word start, digits included: "15 mars"
        // becomes "15 Mars", and a letter after a hyphen stays lower case.
        out.append(wordStart ? u_totitle(c) : u_tolower(c));
        wordStart = false;
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

// Whole calendar days from the day holding `from` to the day holding `to`.
std::optional<std::int64_t> daysBetween(TimePoint from, TimePoint to, const platform::Calendar& calendar) {
    try {
        const auto start = calendar.startOfDay(from);
        const auto end = calendar.startOfDay(to);
        if (!start || !end) return std::nullopt;
        // Subtracting dates instead of dividing seconds keeps a 23- or 25-hour day counting as
        // one. From 23:50 to 00:10 the next day is 1, though only 20 minutes pass.
        const std::chrono::sys_days a{calendar.day(*start)};
        const std::chrono::sys_days b{calendar.day(*end)};
        return (b - a).count();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The index is the action's position in the call's full list, as set by openItems, so finishing
// another item does not change this id as long as that list keeps its order.
std::string BoardItem::id() const { return callID.toString() + "#" + std::to_string(index); }

namespace TaskBoard {

std::vector<BoardItem> openItems(const std::vector<CallRecord>& from, TimePoint /*now*/, std::size_t limit) {
    std::vector<BoardItem> items;
    for (const CallRecord& record : from) {
        if (!record.summary) continue;
        const CallSummary& summary = *record.summary;
        std::optional<std::string> title;  // formatted only when the call has an item to show
        std::optional<std::string> contact;
        for (std::size_t i = 0; i < summary.actionItems.size(); ++i) {
            const ActionItem& action = summary.actionItems[i];
            if (action.done || action.task.empty() || !isUsersOwn(action.owner)) continue;
            if (!title) title = record.title();
            if (!contact) contact = contactOf(summary);
            // Skipped actions still advance i: if action 0 is done and action 1 is open, the open
            // one is stored with index 1.
            items.push_back(BoardItem{record.id, static_cast<std::int64_t>(i), action.task, action.owner, action.due,
                                      action.dueDate, *contact, *title});
        }
    }
    // Dated items come first, earliest on top, then undated ones by call title. Equal items keep
    // the order in which the records and their actions were read.
    std::stable_sort(items.begin(), items.end(), [](const BoardItem& a, const BoardItem& b) {
        if (a.dueDate && b.dueDate) return *a.dueDate < *b.dueDate;
        if (a.dueDate || b.dueDate) return a.dueDate.has_value();
        return a.callTitle < b.callTitle;  // byte order of UTF-8 is code-point order
    });
    if (items.size() > limit) items.resize(limit);
    return items;
}

// An item due today at 09:00 is not overdue at 15:00; it becomes so when the next day starts. A
// calendar that fails or gives no day counts as not overdue.
bool isOverdue(const BoardItem& item, TimePoint now, const platform::Calendar& calendar) {
    if (!item.dueDate) return false;
    try {
        const auto due = calendar.startOfDay(*item.dueDate);
        const auto today = calendar.startOfDay(now);
        return due && today && *due < *today;
    } catch (const std::exception&) {
        return false;
    }
}

std::string dueLabel(std::optional<TimePoint> date, TimePoint now, const platform::Calendar& calendar) {
    if (!date) return {};
    // When the days cannot be counted, the 0 leads to the label for today.
    const std::int64_t days = daysBetween(now, *date, calendar).value_or(0);
    if (days < 0) return "En retard";
    if (days == 0) return "Aujourd'hui";
    if (days == 1) return "Demain";
    const auto machine = platform::Calendar::current();
    // Two to six days ahead, a weekday name points to one day only; at seven it would repeat
    // today's name, so the date takes over.
    if (days <= 6) return capitalizedWords(machine.format(*date, "EEEE", "fr_FR"));
    return capitalizedWords(machine.format(*date, "d MMM", "fr_FR"));
}

}  // namespace TaskBoard

namespace PendingFollowUps {

std::vector<CallRecord> items(const std::vector<CallRecord>& from, TimePoint now, int withinDays, std::size_t limit) {
    // The window is elapsed time, not calendar days: 7 days are 604800 seconds back from now. A
    // call started exactly at the cutoff is kept.
    const TimePoint cutoff = platform::secondsBefore(now, static_cast<double>(withinDays) * 86400.0);

    std::vector<CallRecord> kept;
    for (const CallRecord& record : from) {
        if (record.startedAt < cutoff || record.mailOpenedAt) continue;
        if (!record.summary || !record.summary->followUp) continue;
        // A body of nothing but white space counts as no mail.
        if (platform::text::trimmedWhitespace(record.summary->followUp->body).empty()) continue;
        kept.push_back(record);
    }
    // Newest first, so the cut to the limit drops the oldest calls.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    if (kept.size() > limit) kept.resize(limit);
    return kept;
}

}  // namespace PendingFollowUps

}  // namespace orvanta
