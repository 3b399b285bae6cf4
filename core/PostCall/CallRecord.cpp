/*
 * Converts call records to their stored JSON form and back, and holds the record's few operations.
 * Conversion runs through the to_json and from_json overloads, which nlohmann finds by argument
 * type, so a record pulls in its lines, summary and action items in turn. Reading uses two
 * families of helpers: the strict ones throw and so reject the whole enclosing value, while the
 * tolerant ones fall back to an empty or absent value. Failures travel as json::exception up to
 * encodeCallRecord or another caller that catches them. Due dates are not worked out during
 * conversion; resolveDueDates fills them in separately and needs startedAt and the summary to be
 * set first.
 */
#include "core/PostCall/CallRecord.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <exception>

#include "core/JsonText.hpp"
#include "core/ModelsJson.hpp"
#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/DueDateParser.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace orvanta {

namespace {

using json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// Throws the library's own exception type, so a single catch of json::exception covers these
// failures and those nlohmann raises itself.
[[noreturn]] void unreadable(const std::string& what, const json& context) {
    throw json::type_error::create(302, what, &context);
}

// --- strict reading: a missing, null or malformed value throws -------------

const json& required(const json& object, const char* key) {
    // find gives end() on a value that is not an object, so that case also ends in the throw. The
    // returned reference points into `object` and lasts only as long as it does.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) unreadable(std::string("missing \"") + key + "\"", object);
    return *it;
}

std::string requiredString(const json& object, const char* key) {
    const json& value = required(object, key);
    if (!value.is_string()) unreadable(std::string("\"") + key + "\" must be a string", value);
    return value.get<std::string>();
}

double requiredNumber(const json& object, const char* key) {
    // Integers and floating-point numbers both pass, so 90 and 90.0 read alike; a quoted "90"
    // throws.
    const json& value = required(object, key);
    if (!value.is_number()) unreadable(std::string("\"") + key + "\" must be a number", value);
    return value.get<double>();
}

TimePoint requiredDate(const json& object, const char* key) {
    const json& value = required(object, key);
    if (value.is_string())
        if (auto date = parseInternetDate(value.get_ref<const std::string&>())) return *date;
    // Reached both for a value that is not a string and for a string parseInternetDate refuses.
    unreadable(std::string("\"") + key + "\" must be a date", value);
}

// --- tolerant reading: anything unreadable keeps the empty value -----------

const json* present(const json& object, const char* key) {
    // Null and missing keys are treated alike. The pointer refers into `object`, so it must not
    // outlive it.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string lenientString(const json& object, const char* key) {
    const json* value = present(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> optionalString(const json& object, const char* key) {
    const json* value = present(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<TimePoint> optionalDate(const json& object, const char* key) {
    const json* value = present(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    // A string in another date form comes back as nullopt from the parser, the same result as a
    // missing key.
    return parseInternetDate(value->get_ref<const std::string&>());
}

// An array is read whole: one element that cannot be read empties it.
template <class T>
std::vector<T> lenientArray(const json& object, const char* key) {
    const json* value = present(object, key);
    if (value == nullptr || !value->is_array()) return {};
    try {
        // The element conversion throws on the first bad element and the partly built vector is
        // dropped: ["a", 3, "b"] gives an empty list, not two entries.
        return value->get<std::vector<T>>();
    } catch (const json::exception&) {
        return {};
    }
}

void requireObject(const json& j, const char* type) {
    if (!j.is_object()) unreadable(std::string(type) + " must be an object", j);
}

// JSON has no form for NaN or infinity, so such a value stops the write here instead of leaving a
// record that requiredNumber could not read back.
void requireFinite(double value, const char* what, const json& context) {
    if (!std::isfinite(value)) unreadable(std::string(what) + " is not a finite number", context);
}

void putOptionalDate(json& j, const char* key, const std::optional<TimePoint>& date) {
    if (date) j[key] = internetDateString(*date);
}

}  // namespace

// --- dates -----------------------------------------------------------------

std::string internetDateString(TimePoint date) {
    using namespace std::chrono;
    // floor, unlike a plain cast, rounds towards the past before 1970 too: half a second before
    // the epoch becomes 23:59:59 on 31 December 1969. It also keeps the time of day below from
    // going negative.
    const auto secs = floor<seconds>(date);
    const auto dayPoint = floor<days>(secs);
    const year_month_day ymd{dayPoint};
    const hh_mm_ss<seconds> time{secs - dayPoint};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return out;
}

std::optional<TimePoint> parseInternetDate(std::string_view text) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SS followed by Z or ±HH:MM
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    // Reads `count` decimal digits starting at `at`, with no sign or space accepted. It does no
    // bounds check of its own and relies on the length test above; the offset digits are read only
    // in the 25-character form.
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2);
    const auto h = digits(11, 2), mi = digits(14, 2), s = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    // A seconds value of 60 is refused, so leap seconds do not parse.
    if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Catches what the digits alone allow, such as month 13, or 29 February in a year that is not
    // a leap year.
    if (!ymd.ok()) return std::nullopt;

    std::int64_t offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const char sign = text[19];
        const auto oh = digits(20, 2), om = digits(23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || !oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        // Holds how far local time is ahead of UTC, so it is subtracted below: "+01:00" gives 3600
        // and "-05:30" gives -19800.
        offsetSeconds = (sign == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
    }

    // The day count is widened to 64 bits before the multiplication. "2025-03-04T09:05:00+01:00"
    // is day 20151, so 1741046400 + 32700 - 3600 = 1741075500, which is 08:05:00 UTC.
    const std::int64_t total = static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 +
                               *h * 3600 + *mi * 60 + *s - offsetSeconds;
    // A four-digit year can lie beyond what the clock's tick type holds, for instance year 9999
    // when it counts 64-bit nanoseconds. The test is made in whole seconds, before duration_cast
    // could overflow.
    const auto limit = floor<seconds>(TimePoint::max().time_since_epoch()).count();
    if (total > limit || total < -limit) return std::nullopt;
    return TimePoint(duration_cast<TimePoint::duration>(seconds{total}));
}

// --- JSON forms --------------------------------------------------------------

void to_json(json& j, const CallLine& value) {
    // Checked before `j` is replaced by an object. The throw also abandons a whole record being
    // written, since its lines are converted through here.
    requireFinite(value.offset, "offset", j);
    j = json::object();
    j["offset"] = value.offset;
    j["speaker"] = value.speaker;
    j["text"] = value.text;
}

void from_json(const json& j, CallLine& value) {
    requireObject(j, "line");
    value.speaker = required(j, "speaker").get<Speaker>();
    value.text = requiredString(j, "text");
    value.offset = requiredNumber(j, "offset");
}

void to_json(json& j, const ActionItem& value) {
    j = json::object();
    j["owner"] = value.owner;
    j["task"] = value.task;
    // Absent optionals leave their key out rather than writing null.
    if (value.due) j["due"] = *value.due;
    putOptionalDate(j, "dueDate", value.dueDate);
    j["done"] = value.done;
}

void from_json(const json& j, ActionItem& value) {
    // This throw is what makes lenientArray drop the whole action item list when one element is
    // not an object.
    requireObject(j, "action item");
    value.owner = lenientString(j, "owner");
    value.task = lenientString(j, "task");
    value.due = optionalString(j, "due");
    // An empty deadline counts as none, so that resolveDueDates falls back to the task text.
    if (value.due && value.due->empty()) value.due.reset();
    value.dueDate = optionalDate(j, "dueDate");
    const json* done = present(j, "done");
    // The type is tested before get<bool>, which would throw on a value such as "yes" or 1; those
    // read as not done.
    value.done = done != nullptr && done->is_boolean() && done->get<bool>();
}

void to_json(json& j, const ObjectionNote& value) {
    j = json{{"objection", value.objection}, {"response", value.response}};
}

void from_json(const json& j, ObjectionNote& value) {
    requireObject(j, "objection");
    value.objection = lenientString(j, "objection");
    value.response = lenientString(j, "response");
}

void to_json(json& j, const FollowUpEmail& value) { j = json{{"subject", value.subject}, {"body", value.body}}; }

void from_json(const json& j, FollowUpEmail& value) {
    requireObject(j, "follow-up mail");
    value.subject = lenientString(j, "subject");
    value.body = lenientString(j, "body");
}

void to_json(json& j, const CallSummary& value) {
    j = json::object();
    j["headline"] = value.headline;
    j["summary"] = value.summary;
    j["decisions"] = value.decisions;
    j["action_items"] = value.actionItems;
    j["objections"] = value.objections;
    j["next_step"] = value.nextStep;
    if (value.followUp) j["follow_up_email"] = *value.followUp;
    j["contact_names"] = value.contactNames;
    j["company"] = value.company;
}

void from_json(const json& j, CallSummary& value) {
    requireObject(j, "summary");
    value.headline = lenientString(j, "headline");
    value.summary = lenientArray<std::string>(j, "summary");
    value.decisions = lenientArray<std::string>(j, "decisions");
    value.actionItems = lenientArray<ActionItem>(j, "action_items");
    value.objections = lenientArray<ObjectionNote>(j, "objections");
    value.nextStep = lenientString(j, "next_step");
    // Cleared first because `value` may already hold a mail from earlier use.
    value.followUp.reset();
    // Only an object is converted, so requireObject in the nested from_json cannot throw and lose
    // the rest of the summary.
    if (const json* mail = present(j, "follow_up_email"); mail != nullptr && mail->is_object())
        value.followUp = mail->get<FollowUpEmail>();
    value.contactNames = lenientArray<std::string>(j, "contact_names");
    value.company = lenientString(j, "company");
}

void to_json(json& j, const CallRecord& value) {
    requireFinite(value.duration, "duration", j);
    j = json::object();
    j["id"] = value.id.toString();
    j["startedAt"] = internetDateString(value.startedAt);
    j["duration"] = value.duration;
    j["lines"] = value.lines;
    if (value.summary) j["summary"] = *value.summary;
    if (value.summaryError) j["summaryError"] = *value.summaryError;
    j["contactEmail"] = value.contactEmail;
    putOptionalDate(j, "sentToCRM", value.sentToCRM);
    if (value.advisoryReport) j["advisoryReport"] = *value.advisoryReport;
    putOptionalDate(j, "advisoryAt", value.advisoryAt);
    if (value.isSample) j["isSample"] = *value.isSample;
    putOptionalDate(j, "mailOpenedAt", value.mailOpenedAt);
}

void from_json(const json& j, CallRecord& value) {
    requireObject(j, "call record");
    const auto id = platform::Uuid::parse(requiredString(j, "id"));
    if (!id) unreadable("\"id\" must be a UUID", j);
    value.id = *id;
    value.startedAt = requiredDate(j, "startedAt");
    value.duration = requiredNumber(j, "duration");
    const json& lines = required(j, "lines");
    if (!lines.is_array()) unreadable("\"lines\" must be an array", lines);
    // No catch here, unlike lenientArray: one bad line rejects the whole record rather than
    // leaving a transcript with a gap.
    value.lines = lines.get<std::vector<CallLine>>();
    value.contactEmail = requiredString(j, "contactEmail");

    // A malformed optional field reads as absent rather than hiding the whole
    // call from the user: the transcript is worth more than the field.
    value.summary.reset();
    if (const json* summary = present(j, "summary"); summary != nullptr && summary->is_object())
        value.summary = summary->get<CallSummary>();
    value.summaryError = optionalString(j, "summaryError");
    value.sentToCRM = optionalDate(j, "sentToCRM");
    value.advisoryReport = optionalString(j, "advisoryReport");
    value.advisoryAt = optionalDate(j, "advisoryAt");
    value.isSample.reset();
    if (const json* sample = present(j, "isSample"); sample != nullptr && sample->is_boolean())
        value.isSample = sample->get<bool>();
    value.mailOpenedAt = optionalDate(j, "mailOpenedAt");
}

// --- stored text -------------------------------------------------------------

std::optional<std::string> encodeCallRecord(const CallRecord& record) {
    try {
        // Parentheses matter: with braces, nlohmann may take the record as an initializer list and
        // wrap it in a one-element array.
        return compactJson(json(record));
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<CallRecord> decodeCallRecord(std::string_view text) {
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    try {
        return j.get<CallRecord>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// --- operations ----------------------------------------------------------------

std::string CallRecord::title() const {
    // A malformed headline is read as empty, so it too falls through to the dated title.
    if (summary && !summary->headline.empty()) return summary->headline;
    return "Appel du " + platform::Calendar::current().format(startedAt, "d MMM HH:mm", "fr_FR");
}

void CallRecord::resolveDueDates(const platform::Calendar& calendar) {
    if (!summary) return;
    for (auto& item : summary->actionItems) {
        if (item.dueDate) continue;
        // The task is tried only when there is no due text at all. A due text that names no date
        // leaves the item undated, even if the task mentions one.
        item.dueDate = DueDateParser::parse(item.due ? *item.due : item.task, startedAt, calendar);
    }
}

void CallRecord::setActionDone(std::int64_t index, bool done) {
    // The negative test comes first because the cast would turn -1 into a huge unsigned number;
    // after it, the comparison with size() is between unsigned values.
    if (!summary || index < 0 || static_cast<std::uint64_t>(index) >= summary->actionItems.size()) return;
    summary->actionItems[static_cast<std::size_t>(index)].done = done;
}

}  // namespace orvanta
