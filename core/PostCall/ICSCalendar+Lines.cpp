// Content lines, dates and time zones of the ICS reader.
#include <unicode/regex.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>

#include "core/PostCall/ICSCalendar+Internal.hpp"
#include "core/PostCall/ICSCalendar.hpp"

namespace orvanta {

namespace {

using platform::Calendar;

// The properties eventBlocks() keeps; others are dropped while reading. Code that wants another
// property must add its name here, in upper case, or prop() will not find it. The transparent
// comparator allows lookups without building a string.
const std::set<std::string, std::less<>>& neededProps() {
    static const std::set<std::string, std::less<>> names = {
        "UID",     "DTSTART",     "RRULE",    "EXDATE",   "RECURRENCE-ID",       "STATUS",
        "SUMMARY", "DESCRIPTION", "LOCATION", "ATTENDEE", "ORGANIZER", "X-GOOGLE-CONFERENCE",
        "X-MICROSOFT-SKYPETEAMSMEETINGURL"};
    return names;
}

// Zone names that calendars written on another desktop system use, to the
// database identifiers.
const std::map<std::string, std::string, std::less<>>& windowsZones() {
    // Keys are in lower case because resolveZone() lowers the name before looking it up; a key
    // with a capital would not be found.
    static const std::map<std::string, std::string, std::less<>> zones = {
        {"romance standard time", "Europe/Paris"},
        {"w. europe standard time", "Europe/Berlin"},
        {"central europe standard time", "Europe/Budapest"},
        {"central european standard time", "Europe/Warsaw"},
        {"gmt standard time", "Europe/London"},
        {"greenwich standard time", "Atlantic/Reykjavik"},
        {"utc", "UTC"},
        {"utc standard time", "UTC"},
        {"coordinated universal time", "UTC"},
        {"e. europe standard time", "Europe/Chisinau"},
        {"fle standard time", "Europe/Kiev"},
        {"gtb standard time", "Europe/Bucharest"},
        {"turkey standard time", "Europe/Istanbul"},
        {"russian standard time", "Europe/Moscow"},
        {"israel standard time", "Asia/Jerusalem"},
        {"egypt standard time", "Africa/Cairo"},
        {"south africa standard time", "Africa/Johannesburg"},
        {"w. central africa standard time", "Africa/Lagos"},
        {"morocco standard time", "Africa/Casablanca"},
        {"arabian standard time", "Asia/Dubai"},
        {"arab standard time", "Asia/Riyadh"},
        {"india standard time", "Asia/Kolkata"},
        {"pakistan standard time", "Asia/Karachi"},
        {"se asia standard time", "Asia/Bangkok"},
        {"china standard time", "Asia/Shanghai"},
        {"singapore standard time", "Asia/Singapore"},
        {"tokyo standard time", "Asia/Tokyo"},
        {"korea standard time", "Asia/Seoul"},
        {"aus eastern standard time", "Australia/Sydney"},
        {"e. australia standard time", "Australia/Brisbane"},
        {"new zealand standard time", "Pacific/Auckland"},
        {"eastern standard time", "America/New_York"},
        {"us eastern standard time", "America/Indiana/Indianapolis"},
        {"central standard time", "America/Chicago"},
        {"mountain standard time", "America/Denver"},
        {"us mountain standard time", "America/Phoenix"},
        {"pacific standard time", "America/Los_Angeles"},
        {"alaskan standard time", "America/Anchorage"},
        {"hawaiian standard time", "Pacific/Honolulu"},
        {"atlantic standard time", "America/Halifax"},
        {"newfoundland standard time", "America/St_Johns"},
        {"canada central standard time", "America/Regina"},
        {"central america standard time", "America/Guatemala"},
        {"mexico standard time", "America/Mexico_City"},
        {"sa pacific standard time", "America/Bogota"},
        {"e. south america standard time", "America/Sao_Paulo"},
        {"argentina standard time", "America/Argentina/Buenos_Aires"},
    };
    return zones;
}

// Compiled on first use and shared from then on. If ICU cannot compile it the pointer is null, and
// zoneFromOffset() finds no zone. The groups are the sign, the hours and the optional minutes.
const icu::RegexPattern* offsetPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            u"(?:UTC|GMT)\\s*([+-])(\\d{1,2})(?::?(\\d{2}))?", UREGEX_CASE_INSENSITIVE, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }();
    return pattern.get();
}

// A zone named by the UTC or GMT offset it carries ("(UTC+01:00) Brussels", "GMT-03").
std::optional<Calendar> zoneFromOffset(std::string_view name) {
    const icu::RegexPattern* pattern = offsetPattern();
    if (pattern == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    // A group that took no part in the match starts at -1 and counts as 0: "GMT-03" has no
    // minutes.
    auto number = [&](int group) -> std::int64_t {
        if (matcher->start(group, status) < 0) return 0;
        std::string digits;
        matcher->group(group, status).toUTF8String(digits);
        return ics::readInteger(digits).value_or(0);
    };
    const std::int64_t hours = number(2);
    const std::int64_t minutes = number(3);
    std::string matched;
    matcher->group(status).toUTF8String(matched);
    // The largest offset accepted is 14 hours and its minutes; a larger number is taken as
    // something other than an offset.
    if (U_FAILURE(status) || hours >= 15) return std::nullopt;
    // The matched part holds exactly one sign, so looking for "-" is enough. "UTC+05:30" gives 5 *
    // 3600 + 30 * 60 = 19800 seconds, "GMT-03" gives -10800.
    const int sign = matched.find('-') != std::string::npos ? -1 : 1;
    return Calendar::fixedOffset(sign * static_cast<int>(hours * 3600 + minutes * 60));
}

// False for an empty text, so a missing part does not pass as a number.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing: the caller must have tested the range with isDigits() and made sure it lies
// inside the text.
int number(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace

// --- Lines ---------------------------------------------------------------------

std::vector<std::string> ICSCalendar::unfold(std::string_view text) {
    std::vector<std::string> raw;
    std::size_t start = 0;
    // Runs one step past the end so that a last line without a break is stored as well.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
        // Empty pieces are skipped. This is also what lets CR LF work here: the empty piece
        // between the two characters disappears, and a blank after them still continues the line
        // before.
        if (i > start) {
            const std::string_view piece = text.substr(start, i - start);
            if (!raw.empty() && (piece.front() == ' ' || piece.front() == '\t'))
                raw.back().append(piece.substr(1));
            else
                raw.emplace_back(piece);
        }
        start = i + 1;
    }
    // Decoded after joining, since a fold may have split a character in two.
    for (std::string& line : raw) line = ics::lossyUtf8(line);
    return raw;
}

// Collects the needed properties of each event by following BEGIN and END with a stack. A property
// is kept only when it stands directly inside an event, so the DESCRIPTION of an alarm does not
// mix with that of its event.
std::vector<std::vector<ICSCalendar::RawProp>> ICSCalendar::eventBlocks(std::string_view text) {
    // Open components inside one event go this deep; deeper ones are only
    // counted, and each END inside them closes one, whatever it names. This
    // bounds the walk an END makes down the stack.
    constexpr std::size_t kMaxOpen = 64;
    struct Event {
        std::vector<RawProp> props;
        bool ended = false;
        bool holdsAnother = false;  // an event began inside it
    };
    // An open component. It refers to its event by index because `events` may move its elements
    // when it grows.
    struct Component {
        std::string name;
        bool isEvent = false;
        std::size_t event = 0;  // its index in `events`, for an event
    };
    std::vector<Event> events;     // in the order they begin
    std::vector<Component> open;   // from the outermost event in, innermost last
    std::size_t tooDeep = 0;       // components open past kMaxOpen
    std::optional<std::size_t> innermostEvent;  // position in `open`

    // Closes the innermost component. For an event it then searches down the stack for the event
    // around it, starting below the top, so that `innermostEvent` stays true after the pop.
    auto pop = [&] {
        if (open.back().isEvent) {
            events[open.back().event].ended = true;
            innermostEvent.reset();
            for (std::size_t i = open.size() - 1; i-- > 0;)
                if (open[i].isEvent) {
                    innermostEvent = i;
                    break;
                }
        }
        open.pop_back();
    };
    auto beginEvent = [&] {
        // Events do not nest: one that begins directly inside another means
        // that one's END is missing, and ends it.
        if (tooDeep == 0 && !open.empty() && open.back().isEvent) pop();
        if (open.size() >= kMaxOpen) {
            ++tooDeep;
            return;
        }
        // Inside an alarm (or other component) it is an event of its own;
        // the outer one goes on once the alarm is closed.
        if (innermostEvent) events[open[*innermostEvent].event].holdsAnother = true;
        // Taken before the push, when the size of the stack is the position the new event will
        // get.
        innermostEvent = open.size();
        events.emplace_back();
        open.push_back(Component{"VEVENT", true, events.size() - 1});
    };

    for (const std::string& line : unfold(text)) {
        const std::size_t separator = line.find_first_of(":;");
        if (separator == std::string::npos) continue;
        // Names are put in upper case here, so a file that writes "dtstart" is read like any
        // other.
        const std::string key = ics::upper(ics::trimBlanks(std::string_view(line).substr(0, separator)));
        if (key == "BEGIN" || key == "END") {
            std::string component = ics::upper(ics::trimBlanks(std::string_view(line).substr(separator + 1)));
            // A component other than an event is pushed only inside an event. The calendar itself
            // and its time zone definitions stay off the stack, so the DTSTART and RRULE lines of
            // a time zone are not taken for an event's, and their END lines match nothing.
            if (key == "BEGIN") {
                if (component == "VEVENT")
                    beginEvent();
                else if (tooDeep > 0 || open.size() >= kMaxOpen)
                    ++tooDeep;
                else if (!open.empty())
                    open.push_back(Component{std::move(component), false, 0});
            } else if (tooDeep > 0) {
                // While components past the limit are open, an END belongs to one of them and
                // leaves the stack alone.
                --tooDeep;
            } else {
                // The innermost open component of that name ends, with all
                // that was left open inside it; an END that names none is
                // ignored.
                const auto match = std::find_if(open.rbegin(), open.rend(),
                                                [&](const Component& c) { return c.name == component; });
                // The number of components to close is worked out before the first pop, which
                // invalidates `match`. The 1 stands for the matched component itself.
                if (match != open.rend())
                    for (auto left = std::distance(open.rbegin(), match) + 1; left > 0; --left) pop();
            }
            continue;
        }
        // The separator is kept at the front of the rest, because splitProp() needs it to know
        // whether parameters follow.
        if (tooDeep == 0 && !open.empty() && open.back().isEvent && neededProps().contains(key))
            events[open.back().event].props.push_back(RawProp{key, line.substr(separator)});
    }

    // An event still open at the end may have been cut off, and is dropped;
    // one that another event began in was only left open by an inner
    // component never closed, and is kept.
    std::vector<std::vector<RawProp>> blocks;
    for (Event& event : events)
        if (event.ended || event.holdsAnother) blocks.push_back(std::move(event.props));
    return blocks;
}

// Splits what follows a property's name. ";TZID=Europe/Paris:20240305T090000" gives the parameter
// TZID = Europe/Paris and the value 20240305T090000. Without a colon outside quotes the value
// stays empty.
ICSCalendar::PropParts ICSCalendar::splitProp(std::string_view rest) {
    PropParts parts;
    if (rest.empty()) return parts;
    if (rest.front() == ':') {
        parts.value = ics::lossyUtf8(rest.substr(1));
        return parts;
    }
    // A segment without "=" is ignored, and a repeated parameter keeps its last value. Names are
    // stored in upper case, the form in which callers look them up; quotes go only as a pair.
    auto addSegment = [&](std::string_view segment) {
        const std::size_t equals = segment.find('=');
        if (equals == std::string_view::npos) return;
        std::string_view value = segment.substr(equals + 1);
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        parts.params[ics::upper(ics::lossyUtf8(segment.substr(0, equals)))] = ics::lossyUtf8(value);
    };
    // Between quotes ";" and ":" are plain text, as in a name written "Sales: North; South".
    // Without this flag the value would begin in the middle of the name.
    bool quoted = false;
    std::size_t segmentStart = 1;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || (c != ';' && c != ':')) continue;
        addSegment(rest.substr(segmentStart, i - segmentStart));
        segmentStart = i + 1;
        // The first colon outside quotes ends the parameters. Later ones belong to the value, as
        // in "mailto:" addresses.
        if (c == ':') {
            parts.value = ics::lossyUtf8(rest.substr(i + 1));
            return parts;
        }
    }
    return parts;
}

// Works in one pass from left to right, so a doubled backslash followed by "n" yields a backslash
// and an "n". Replacing one escape after another over the whole text would turn it into a line
// break.
std::string ICSCalendar::unescape(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == 'n' || next == 'N') {
            out += '\n';
            ++i;
        } else if (next == ',' || next == ';' || next == '\\') {
            out += next;
            ++i;
        } else {
            out += '\\';  // kept with the character after it, which the loop copies next
        }
    }
    return out;
}

// Tells the three accepted forms apart by length: 8 for a date (20240305), 15 for a local time
// (20240305T090000), 16 for the same with a final "Z". Other lengths are refused.
std::optional<ICSCalendar::LocalDT> ICSCalendar::parseDT(std::string_view text) {
    const std::string_view t = ics::trimBlanksAndBreaks(text);
    if (t.size() != 8 && t.size() != 15 && t.size() != 16) return std::nullopt;
    if (!isDigits(t.substr(0, 8))) return std::nullopt;
    LocalDT dt;
    dt.y = number(t, 0, 4);
    dt.m = number(t, 4, 2);
    dt.d = number(t, 6, 2);
    // The month is tested before daysInMonth(), which uses it as an array index. The day depends
    // on month and year: 20240229 passes, 20230229 does not.
    if (dt.y < 1900 || dt.y > 2400 || dt.m < 1 || dt.m > 12 || dt.d < 1 || dt.d > ics::daysInMonth(dt.y, dt.m))
        return std::nullopt;
    if (t.size() == 8) {
        dt.isDate = true;
        return dt;
    }
    if ((t[8] != 'T' && t[8] != 't') || !isDigits(t.substr(9, 6))) return std::nullopt;
    dt.h = number(t, 9, 2);
    dt.mi = number(t, 11, 2);
    dt.s = number(t, 13, 2);
    if (dt.h > 23 || dt.mi > 59 || dt.s > 60) return std::nullopt;
    // A leap second is read as the second before it, so 235960 becomes 23:59:59 and stays on its
    // day.
    if (dt.s == 60) dt.s = 59;
    if (t.size() == 16) {
        if (t[15] != 'Z' && t[15] != 'z') return std::nullopt;
        dt.isUTC = true;
    }
    return dt;
}

// Howard Hinnant's algorithms: 400-year eras of 146097 days.
std::int64_t ICSCalendar::daysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days before a month in that count: 0 for March, (153 * 1 + 2) / 5 = 31 for April, (153 * 2 +
    // 2) / 5 = 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1 January 1970. For 5 March 2024: era 5, year 24 of it, day 4 of the
    // year, so 730485 + 8770 - 719468 = 19787.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil(). Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306
// of the year counted from March, month 10 in that count, which is January, so the year goes up by
// one to 1970.
ICSCalendar::Civil ICSCalendar::civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365; without them the last days of
    // a long stretch would fall into the next year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The remainder is taken non-negative, so days before 1970 get their true weekday.
int ICSCalendar::weekday(std::int64_t days) { return static_cast<int>(ics::floorMod(days + 3, 7)); }

// --- Dates and zones -----------------------------------------------------------

std::optional<ICSCalendar::Engine::When> ICSCalendar::Engine::when(std::string_view rest) {
    const PropParts parts = splitProp(rest);
    // A list of dates counts by its first entry. An empty value becomes an empty text, which
    // parseDT() refuses.
    const std::vector<std::string_view> pieces = ics::splitNonEmpty(parts.value, ',');
    auto local = parseDT(pieces.empty() ? std::string_view() : pieces.front());
    if (!local) return std::nullopt;
    if (const auto type = parts.params.find("VALUE"); type != parts.params.end() && ics::upper(type->second) == "DATE")
        local->isDate = true;
    // A final "Z" wins over a TZID on the same line. The last field is true only when the line
    // names neither; run() relies on it to read such an occurrence id in its series' zone.
    if (local->isUTC) return When{*local, utc_, false};
    if (const auto tzid = parts.params.find("TZID"); tzid != parts.params.end())
        return When{*local, timeZone(tzid->second), false};
    return When{*local, current_, true};
}

std::optional<ICSCalendar::Instant> ICSCalendar::Engine::date(const LocalDT& local, const Calendar& tz) const {
    // A UTC value is plain arithmetic and ignores `tz`; other values depend on the zone's rules
    // for that date, and may have no result.
    if (local.isUTC)
        return Instant(std::chrono::seconds(daysFromCivil(local.y, local.m, local.d) * 86400 + local.h * 3600 +
                                            local.mi * 60 + local.s));
    return tz.localSeconds(local.y, local.m, local.d, local.h, local.mi, local.s);
}

Calendar ICSCalendar::Engine::timeZone(std::optional<std::string_view> tzid) {
    if (!tzid) return current_;
    std::string_view name = *tzid;
    // Blanks and quotes can be nested in either order, so both are stripped again until a round
    // changes nothing.
    while (true) {
        const std::string_view before = name;
        name = ics::trimBlanks(name);
        while (!name.empty() && name.front() == '"') name.remove_prefix(1);
        while (!name.empty() && name.back() == '"') name.remove_suffix(1);
        if (name == before) break;
    }
    if (name.empty()) return current_;
    const std::string key(name);
    if (const auto cached = zones_.find(key); cached != zones_.end()) return cached->second;
    // A name that cannot be resolved falls back to the machine's zone. That result is cached too,
    // so an unknown name on many events is searched once per engine.
    const Calendar zone = resolveZone(name).value_or(current_);
    zones_.emplace(key, zone);
    return zone;
}

// Tries the strictest reading first and the loosest last: database identifier, desktop zone name,
// end of a path, offset found in the text, abbreviation. The first hit wins, so moving a step
// changes which zone a doubtful name gets.
std::optional<Calendar> ICSCalendar::Engine::resolveZone(std::string_view name) {
    if (auto zone = Calendar::withIdentifier(name)) return zone;
    if (const auto it = windowsZones().find(ics::lower(name)); it != windowsZones().end())
        if (auto zone = Calendar::withIdentifier(it->second)) return zone;
    const std::vector<std::string_view> pieces = ics::splitNonEmpty(name, '/');
    if (pieces.size() >= 2) {
        // Joins the last `count` pieces of the path; `count` must not exceed their number, or the
        // start index would wrap.
        auto tail = [&](std::size_t count) {
            std::string out;
            for (std::size_t i = pieces.size() - count; i < pieces.size(); ++i) {
                if (!out.empty()) out += '/';
                out += pieces[i];
            }
            return out;
        };
        // Some calendars put a prefix before the identifier. "/vendor/Europe/Paris" fails with
        // three pieces and succeeds with two. The longest end goes first so that
        // America/Argentina/Buenos_Aires is tried whole before its shorter ends.
        for (std::size_t count : {std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
            if (count > pieces.size()) continue;
            if (auto zone = Calendar::withIdentifier(tail(count))) return zone;
        }
    }
    // Tried after the names, because a label with an offset may also hold a name that knows about
    // summer time, while a fixed offset does not.
    if (auto zone = zoneFromOffset(name)) return zone;
    return Calendar::withAbbreviation(ics::upper(name));
}

}  // namespace orvanta
