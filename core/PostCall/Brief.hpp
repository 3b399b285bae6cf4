#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvanta {

// One person invited to a meeting, as the calendar gives it.
struct Attendee {
    std::string name;   // may be empty
    std::string email;  // may be empty

    bool operator==(const Attendee&) const = default;
};

// One occurrence of a calendar meeting. `id` tells meetings apart (equal ids
// are the same meeting); `start` is an absolute instant that each reader
// formats in its own calendar. Never stored.
struct UpcomingMeeting {
    std::string id;
    std::string title;
    std::chrono::system_clock::time_point start;
    std::vector<Attendee> attendees;
    std::string notes;

    bool operator==(const UpcomingMeeting&) const = default;
};

// The one-page brief the model writes before a meeting.
struct MeetingBrief {
    std::string headline;
    std::vector<std::string> status;
    std::vector<std::string> followUps;
    std::vector<std::string> questions;
    std::string watchOut;
    std::vector<std::string> basedOn;  // titles of the past calls it rests on
    std::chrono::system_clock::time_point generatedAt;

    bool operator==(const MeetingBrief&) const = default;
};

// {"name": …, "email": …} in that order; decoding needs both keys as strings
// and throws nlohmann::json::exception otherwise.
void to_json(nlohmann::ordered_json& j, const Attendee& value);
void from_json(const nlohmann::json& j, Attendee& value);

// Every key is written, in the order headline, status, questions, follow_ups,
// watch_out, basedOn, generatedAt (an internet date in UTC).
void to_json(nlohmann::ordered_json& j, const MeetingBrief& value);

// Reads a brief as a model writes it: every field is optional and a field of
// the wrong shape keeps its empty value; a list may also come as one string of
// sentences, or as an array of one-member objects. `generatedAt` is `now`
// when the object has no readable date. Throws std::invalid_argument only when
// `j` is not a JSON object.
MeetingBrief decodeMeetingBrief(const nlohmann::json& j, std::chrono::system_clock::time_point now);

}  // namespace orvanta
