#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Models.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta::platform {
class Calendar;
}

// A finished call as it is kept: its transcript, the notes the model wrote on
// it and what the user did with it afterwards. Plain values, copied freely.
namespace orvanta {

// One transcript line.
struct CallLine {
    Speaker speaker = Speaker::me;
    std::string text;
    double offset = 0;  // seconds from the start of the call

    bool operator==(const CallLine&) const = default;
};

// One task agreed in the call.
struct ActionItem {
    std::string owner;  // may be empty
    std::string task;
    std::optional<std::string> due;  // the deadline in the call's own words
    std::optional<std::chrono::system_clock::time_point> dueDate;  // filled by resolveDueDates
    bool done = false;

    bool operator==(const ActionItem&) const = default;
};

// One objection of the other party, and what was answered.
struct ObjectionNote {
    std::string objection;
    std::string response;  // may be empty

    bool operator==(const ObjectionNote&) const = default;
};

// The proposed follow-up mail.
struct FollowUpEmail {
    std::string subject;
    std::string body;

    bool operator==(const FollowUpEmail&) const = default;
};

// The model's notes on a call.
struct CallSummary {
    std::string headline;
    std::vector<std::string> summary;
    std::vector<std::string> decisions;
    std::vector<ActionItem> actionItems;
    std::vector<ObjectionNote> objections;
    std::string nextStep;  // may be empty
    std::optional<FollowUpEmail> followUp;
    std::vector<std::string> contactNames;
    std::string company;  // may be empty

    bool operator==(const CallSummary&) const = default;
};

// One stored call; `id` also names its file.
struct CallRecord {
    platform::Uuid id;
    std::chrono::system_clock::time_point startedAt;
    double duration = 0;  // seconds
    std::vector<CallLine> lines;
    std::optional<CallSummary> summary;
    std::optional<std::string> summaryError;
    std::string contactEmail;  // empty when unknown
    std::optional<std::chrono::system_clock::time_point> sentToCRM;
    std::optional<std::string> advisoryReport;
    std::optional<std::chrono::system_clock::time_point> advisoryAt;
    std::optional<bool> isSample;  // true only for the demonstration call
    std::optional<std::chrono::system_clock::time_point> mailOpenedAt;  // absent while the follow-up is pending

    // The summary's headline when it has one, else "Appel du 4 mars 09:05"
    // (French date of the start in the machine's time zone).
    std::string title() const;

    // Gives every action item without a due date the date its due text (or,
    // lacking one, its task) names, counted from the start of the call. Dates
    // already set are kept; items with no date are tried again next time.
    void resolveDueDates(const platform::Calendar& calendar);

    // Ticks or unticks one action item; an index out of range is ignored.
    void setActionDone(std::int64_t index, bool done);

    bool operator==(const CallRecord&) const = default;
};

// The stored JSON form of a record: compact UTF-8, keys in ascending order,
// "/" written "\/", dates as "2025-03-04T08:05:00Z" (whole seconds, UTC),
// absent optional fields left out. Nothing when a duration or an offset is not
// a finite number. Text that is not valid UTF-8 is written with U+FFFD in place
// of the bad bytes, so the file always reads back.
std::optional<std::string> encodeCallRecord(const CallRecord& record);

// Reads that form back. The record's own required fields and its lines are
// read strictly (nothing when one is missing or malformed); a malformed
// optional field reads as absent, and the summary is read field by field,
// each malformed field keeping its empty value.
std::optional<CallRecord> decodeCallRecord(std::string_view json);
// Only the call's start as decodeCallRecord would read it, the rest skipped
// (checked as JSON, not as a call): nothing when there is none to read. Much
// cheaper than decoding; a record it dates may still be refused.
std::optional<std::chrono::system_clock::time_point> callStartOf(std::string_view json);

}  // namespace orvanta
