// ICS events to meetings: single events, series with their exclusions, and
// moved or cancelled occurrences.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "core/PostCall/ICSCalendar+Internal.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/SecurityKit/Graphemes.hpp"

namespace orvanta {

namespace {

using platform::Calendar;
using RawProp = ICSCalendar::RawProp;
using Block = std::vector<RawProp>;

// One budget for the whole notes text: the location line, the link lines and the description are
// joined first and clamped together in fields().
constexpr std::size_t kMaxEventNotesCharacters = 1000;

// Addresses of the shared group and resource (room, equipment) calendars of a
// large calendar service: calendars, not people.
constexpr std::array<std::string_view, 2> kCalendarAddressSuffixes{"@group.calendar.google.com",
                                                                   "@resource.calendar.google.com"};

// Finds the first property of that name; a repeated one later in the block goes unseen, which is
// why EXDATE and ATTENDEE lines are read by looping over the block. Names are compared exactly,
// and eventBlocks() stores them in upper case, so ask in upper case. The pointer leads into
// `block` and lives no longer than it.
const RawProp* prop(const Block& block, std::string_view name) {
    for (const RawProp& p : block)
        if (p.name == name) return &p;
    return nullptr;
}

// The text after the parameters, still escaped. An absent property and an empty one both give an
// empty string; where the difference matters, as for RECURRENCE-ID, call prop() instead.
std::string value(const Block& block, std::string_view name) {
    const RawProp* p = prop(block, name);
    return p == nullptr ? std::string() : ICSCalendar::splitProp(p->rest).value;
}

// The size test comes first because the subtraction after it would wrap around for a text shorter
// than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Makes the sort key of a title: "é" written as one code point or as "e" plus a combining accent
// gives the same bytes. If ICU fails, the text is returned as it came, so sorting still works,
// only less evenly.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// The meeting's start. An instant system_clock cannot hold gets no meeting
// rather than a wrong date; meetings() never asks for one, its window being
// a system_clock range itself.
std::optional<ICSCalendar::TimePoint> timePoint(ICSCalendar::Instant instant) {
    using namespace std::chrono;
    using Duration = ICSCalendar::TimePoint::duration;
    // The range is tested in seconds, before the cast, because the cast itself multiplies and
    // would overflow. With a nanosecond clock the bound is 9223372036 s, in the year 2262.
    const seconds since = instant.time_since_epoch();
    if (since > floor<seconds>(Duration::max()) || since < -floor<seconds>(Duration::max())) return std::nullopt;
    return ICSCalendar::TimePoint(duration_cast<Duration>(since));
}

// The first whole second at or after `date` (`up`), or the last at or before
// it. Worked on the count: converting a second count back to nanoseconds
// would overflow at the ends of the range.
ICSCalendar::Instant wholeSecond(ICSCalendar::TimePoint date, bool up) {
    using namespace std::chrono;
    const auto nanos = duration_cast<nanoseconds>(date.time_since_epoch()).count();
    // Integer division truncates toward zero, so a correction is needed on one side only. 1.5 s
    // gives 1 and rest 0.5: up makes it 2, down leaves 1. -1.5 s gives -1 and rest -0.5: up leaves
    // -1, down makes it -2.
    std::int64_t whole = nanos / 1'000'000'000;
    const std::int64_t rest = nanos % 1'000'000'000;
    if (up && rest > 0) ++whole;
    if (!up && rest < 0) --whole;
    return ICSCalendar::Instant(seconds(whole));
}

}  // namespace

// Both ends are clamped to the same limits, which keeps `from` <= `to` if the caller passed them
// in that order. The machine's zone is read once here, so every floating time of a run is read in
// the same zone.
ICSCalendar::Engine::Engine(Instant from_, Instant to_, std::set<std::string> own_)
    : from(std::clamp(from_, Instant(-windowLimit), Instant(windowLimit))),
      to(std::clamp(to_, Instant(-windowLimit), Instant(windowLimit))),
      own(std::move(own_)),
      utc_(Calendar::utc()),
      current_(Calendar::current()) {}

std::vector<UpcomingMeeting> ICSCalendar::meetings(std::string_view text, TimePoint from, TimePoint to, TimePoint,
                                                  const std::vector<std::string>& ownEmails) {
    // Occurrences fall on whole seconds: those inside [from, to].
    const Instant start = wholeSecond(from, true);
    const Instant end = wholeSecond(to, false);
    // The window is rounded inward and may end up holding no whole second: 10.2 s to 10.8 s
    // becomes 11 to 10, and there is nothing to look for.
    if (start > end) return {};
    std::set<std::string> own;
    // Put in the form fields() gives to attendee addresses, trimmed and lower case; otherwise the
    // user would be listed among the attendees.
    for (const std::string& email : ownEmails) own.insert(ics::lower(ics::trimBlanksAndBreaks(email)));
    Engine engine(start, end, std::move(own));
    return engine.run(eventBlocks(text));
}

// Works in passes, as blocks may come in any order: zones of the series, then the occurrences that
// are replaced, then the meetings, then the sort. The first two must be complete before process()
// sees any block, since a moved occurrence may be written before or after its series.
std::vector<UpcomingMeeting> ICSCalendar::Engine::run(const std::vector<Block>& blocks) {
    // The zone of each series' start: an occurrence id written without a zone
    // names a local time of its series, not of this computer.
    std::unordered_map<std::string, Calendar> seriesZones;
    for (const Block& block : blocks) {
        if (prop(block, "RECURRENCE-ID") != nullptr) continue;
        const RawProp* start = prop(block, "DTSTART");
        if (start == nullptr) continue;
        // emplace keeps the first zone found for a UID; a later block with the same UID does not
        // change it.
        if (const auto w = when(start->rest)) seriesZones.emplace(std::string(ics::trimBlanks(value(block, "UID"))), w->tz);
    }

    std::unordered_map<std::string, Overrides> overrides;
    // STATUS is not looked at here. A cancelled occurrence must still be recorded, so that its
    // series skips it; process() then drops the cancelled block itself, and nothing is shown for
    // that time.
    for (const Block& block : blocks) {
        const RawProp* recurrenceId = prop(block, "RECURRENCE-ID");
        if (recurrenceId == nullptr) continue;
        auto instance = when(recurrenceId->rest);
        if (!instance) continue;
        const std::string uid(ics::trimBlanks(value(block, "UID")));
        // An id with a "Z" or a TZID keeps its own zone. Without either, 20240305T090000 in a New
        // York series means 9:00 in New York, even on a computer set to Paris.
        if (instance->floating)
            if (const auto zone = seriesZones.find(uid); zone != seriesZones.end()) instance->tz = zone->second;
        // A date-only id has no time to compare, so it replaces what the series places on that
        // day; a timed id replaces exactly one instant.
        if (instance->local.isDate) {
            overrides[uid].days.insert(daysFromCivil(instance->local.y, instance->local.m, instance->local.d));
        } else if (const auto epoch = date(instance->local, instance->tz)) {
            overrides[uid].epochs.insert(*epoch);
        }
    }

    std::vector<UpcomingMeeting> result;
    for (const Block& block : blocks) process(block, overrides, result);

    // The normalized titles are computed once per meeting rather than in each comparison. The sort
    // is stable, so meetings with equal start and title keep the order of their blocks.
    std::vector<std::pair<UpcomingMeeting, std::string>> keyed;
    keyed.reserve(result.size());
    for (UpcomingMeeting& meeting : result) {
        // The key is made before the meeting is moved, since the move takes its title away.
        std::string key = nfc(meeting.title);
        keyed.emplace_back(std::move(meeting), std::move(key));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.start != b.first.start) return a.first.start < b.first.start;
        return a.second < b.second;  // UTF-8 byte order is code point order
    });
    result.clear();
    for (auto& [meeting, key] : keyed) result.push_back(std::move(meeting));
    return result;
}

// Turns one block into zero or more meetings: one for a single event or a moved occurrence,
// several for a series. Both ways end in `add`, so ids and texts are built in one place.
void ICSCalendar::Engine::process(const Block& block, const std::unordered_map<std::string, Overrides>& overrides,
                                  std::vector<UpcomingMeeting>& into) {
    if (ics::upper(ics::trimBlanks(value(block, "STATUS"))) == "CANCELLED") return;
    const RawProp* startLine = prop(block, "DTSTART");
    if (startLine == nullptr) return;
    const auto start = when(startLine->rest);
    // All-day events give no meeting, whether the value has eight digits or the line says
    // VALUE=DATE.
    if (!start || start->local.isDate) return;
    const std::string uid(ics::trimBlanks(value(block, "UID")));

    // Filled by the first occurrence that is added and reused by the rest of the series, so a
    // block with nothing to show never pays for parsing its attendees and notes.
    std::optional<Fields> shown;
    auto add = [&](Instant instant) {
        const auto at = timePoint(instant);
        if (!at) return;
        if (!shown) shown = fields(block);
        // The start in epoch seconds tells apart the occurrences of one series: UID "abc" at 9:00
        // UTC on 5 March 2024 becomes "abc@1709629200".
        into.push_back(UpcomingMeeting{(uid.empty() ? std::string("event") : uid) + "@" +
                                           std::to_string(instant.time_since_epoch().count()),
                                       shown->title, *at, shown->attendees, shown->notes});
    };
    // Gives the reference below something lasting to bind to when this UID has no replaced
    // occurrence.
    static const Overrides none;
    const auto found = overrides.find(uid);
    const Overrides& replaced = found == overrides.end() ? none : found->second;

    // An occurrence block stands for one date, so an RRULE inside it is ignored; reading it would
    // start a second series.
    const bool isInstance = prop(block, "RECURRENCE-ID") != nullptr;
    std::optional<Rule> rule;
    if (!isInstance)
        if (const RawProp* rrule = prop(block, "RRULE")) rule = parseRule(splitProp(rrule->rest).value);

    if (!rule) {
        // Occurrence blocks skip the replacement test below. One that changed only its title still
        // starts at the instant its own id recorded, and would remove itself.
        const auto instant = date(start->local, start->tz);
        if (!instant) return;
        // A moved or re-described instance of an event without a rule replaces it.
        if (!isInstance && (replaced.epochs.contains(*instant) ||
                            replaced.days.contains(daysFromCivil(start->local.y, start->local.m, start->local.d))))
            return;
        if (from <= *instant && *instant <= to) add(*instant);
        return;
    }

    // Timed exclusions are compared as instants, so they match even when written in another zone
    // than the series; dates are compared as calendar days.
    std::set<Instant> excludedInstants;
    std::set<std::int64_t> excludedDays;
    for (const RawProp& line : block) {
        if (line.name != "EXDATE") continue;
        const PropParts parts = splitProp(line.rest);
        const auto type = parts.params.find("VALUE");
        const bool dateLine = type != parts.params.end() && ics::upper(type->second) == "DATE";
        const auto tzid = parts.params.find("TZID");
        for (std::string_view piece : ics::splitNonEmpty(parts.value, ',')) {
            const auto excluded = parseDT(piece);
            // An unreadable entry is skipped alone; the other entries of the list still count.
            if (!excluded) continue;
            if (dateLine || excluded->isDate) {
                excludedDays.insert(daysFromCivil(excluded->y, excluded->m, excluded->d));
                continue;
            }
            // An exclusion without a TZID is read in the zone of the series start. For one ending
            // in "Z" the choice has no effect, as date() ignores the zone of a UTC value.
            const Calendar zone = tzid != parts.params.end() ? timeZone(tzid->second) : start->tz;
            if (const auto instant = date(*excluded, zone)) excludedInstants.insert(*instant);
        }
    }

    expand(*rule, start->local, start->tz, [&](std::int64_t day, Instant instant) {
        if (excludedInstants.contains(instant) || excludedDays.contains(day) || replaced.epochs.contains(instant) ||
            replaced.days.contains(day))
            return;
        add(instant);
    });
}

ICSCalendar::Engine::Fields ICSCalendar::Engine::fields(const Block& block) const {
    Fields out;
    // Unescaped before trimming, so that a title ending in an escaped line break loses it too.
    out.title = std::string(ics::trimBlanksAndBreaks(unescape(value(block, "SUMMARY"))));
    if (out.title.empty()) out.title = "(Sans titre)";

    // The organizer is often listed as an attendee as well. The first line with an address wins,
    // and its name is the one shown.
    std::set<std::string> taken;
    for (const RawProp& line : block) {
        if (line.name != "ORGANIZER" && line.name != "ATTENDEE") continue;
        const PropParts parts = splitProp(line.rest);
        std::string_view address = ics::trimBlanksAndBreaks(parts.value);
        std::string lowered = ics::lower(address);
        // `address` now points into `lowered`, which has to outlive it; 7 is the length of
        // "mailto:".
        if (lowered.starts_with("mailto:")) address = ics::trimBlanksAndBreaks(std::string_view(lowered).substr(7));
        const std::string email = ics::lower(address);
        if (email.find('@') == std::string::npos || email.find(' ') != std::string::npos) continue;
        if (std::any_of(kCalendarAddressSuffixes.begin(), kCalendarAddressSuffixes.end(),
                        [&](std::string_view suffix) { return endsWith(email, suffix); }))
            continue;
        if (const auto cutype = parts.params.find("CUTYPE"); cutype != parts.params.end()) {
            const std::string kind = ics::upper(cutype->second);
            if (kind == "RESOURCE" || kind == "ROOM") continue;
        }
        // The user's own addresses are left out before `taken` is touched; for the others,
        // insert() reports whether the address is new.
        if (own.contains(email) || !taken.insert(email).second) continue;
        std::string name;
        if (const auto cn = parts.params.find("CN"); cn != parts.params.end())
            name = std::string(ics::trimBlanksAndBreaks(unescape(cn->second)));
        // Without a CN the name is the part before the "@". An address made of "@" alone yields no
        // piece and is shown as it is.
        if (name.empty()) {
            const auto pieces = ics::splitNonEmpty(email, '@');
            name = pieces.empty() ? email : std::string(pieces.front());
        }
        out.attendees.push_back(Attendee{std::move(name), email});
    }

    const std::string description(ics::trimBlanksAndBreaks(unescape(value(block, "DESCRIPTION"))));
    const std::string location(ics::trimBlanksAndBreaks(unescape(value(block, "LOCATION"))));
    std::vector<std::string> lines;
    // A location the description already quotes is not repeated, and the same goes for the links
    // below.
    if (!location.empty() && description.find(location) == std::string::npos) lines.push_back("Lieu : " + location);
    // Each conference property is a link of its own: an event that carries
    // both gets two lines rather than one glued, unusable address.
    std::vector<std::string> links;
    for (const char* name : {"X-GOOGLE-CONFERENCE", "X-MICROSOFT-SKYPETEAMSMEETINGURL"}) {
        std::string link(ics::trimBlanksAndBreaks(value(block, name)));
        if (!link.empty() && std::find(links.begin(), links.end(), link) == links.end()) links.push_back(std::move(link));
    }
    for (const std::string& link : links)
        if (description.find(link) == std::string::npos && location.find(link) == std::string::npos)
            lines.push_back("Visio : " + link);
    if (!description.empty()) lines.push_back(description);
    std::string notes;
    for (std::size_t i = 0; i < lines.size(); ++i) notes += (i > 0 ? "\n" : "") + lines[i];
    out.notes = Graphemes::clamped(notes, kMaxEventNotesCharacters, "");
    return out;
}

}  // namespace orvanta
