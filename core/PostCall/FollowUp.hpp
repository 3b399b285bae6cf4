#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/PostCall/CallRecord.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta::platform {
class Calendar;
}

// What is left to do after calls: the user's open action items across calls,
// and the calls whose follow-up mail is still waiting to be sent. Pure
// functions over records the caller loaded; any thread.
namespace orvanta {

// One open action item of one call, as the task board lists it.
struct BoardItem {
    platform::Uuid callID;
    std::int64_t index = 0;  // position in the summary's actionItems
    std::string task;
    std::string owner;  // as stored
    std::optional<std::string> dueText;
    std::optional<std::chrono::system_clock::time_point> dueDate;
    std::string contact;    // "Léa Roux · Nordel", either part alone, or empty
    std::string callTitle;  // CallRecord::title()

    // "<call id in upper case>#<index>": finds the item again.
    std::string id() const;

    bool operator==(const BoardItem&) const = default;
};

namespace TaskBoard {

// The user's own open items (owner empty, "moi", "me", "i", "moi …" or
// containing "vous"; not done; task not empty) of every summarised record,
// dated items first by due date, then undated ones by call title; equal keys
// keep the records' and items' order. At most `limit` items. `now` takes no
// part in the choice.
std::vector<BoardItem> openItems(const std::vector<CallRecord>& from, std::chrono::system_clock::time_point now,
                                 std::size_t limit);

// Due on a day before today in `calendar`; an item due earlier today is not.
bool isOverdue(const BoardItem& item, std::chrono::system_clock::time_point now, const platform::Calendar& calendar);

// "En retard", "Aujourd'hui", "Demain", the weekday within the week
// ("Vendredi"), else day and month ("12 Mars"); empty without a date. Days
// are counted in `calendar`, the text is written in the machine's time zone.
std::string dueLabel(std::optional<std::chrono::system_clock::time_point> date,
                     std::chrono::system_clock::time_point now, const platform::Calendar& calendar);

}  // namespace TaskBoard

namespace PendingFollowUps {

// The records started in the last `withinDays` days (24-hour days) whose
// summary holds a follow-up mail with a non-blank body that was never opened,
// newest first, at most `limit`.
std::vector<CallRecord> items(const std::vector<CallRecord>& from, std::chrono::system_clock::time_point now,
                              int withinDays, std::size_t limit);

}  // namespace PendingFollowUps

}  // namespace orvanta
