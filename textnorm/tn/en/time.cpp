/*
 * Reads clock times and hour:minute:second durations. parse lower-cases the text and strips it
 * from the end, zone first and then the AM/PM marker, so that only the clock remains. The number
 * of colon-separated fields picks the wording, and the two markers are put back in upper case,
 * AM/PM before the zone. Without a colon, an AM/PM marker is required.
 */
#include "tn/en/time.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::time {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> ZONES = {{
    {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"},
    {"c.s.t", "CST"}, {"cst", "CST"}, {"m.s.t", "MST"}, {"mst", "MST"},
    {"g.m.t", "GMT"}, {"gmt", "GMT"}, {"u.t.c", "UTC"}, {"utc", "UTC"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> MERIDIEMS = {{
    {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"},
}};

std::string n(std::uint32_t x) { return number_to_words(static_cast<std::int64_t>(x)); }

// Just the value 1 takes the singular, so 0 gives "zero hours".
std::string unit(std::uint32_t value, std::string_view word) {
    return n(value) + " " + std::string(word) + (value == 1 ? "" : "s");
}

// Cuts the first matching suffix of `table` off `text`.
std::string_view cut_suffix(std::string_view& text,
                            const auto& table) {
    // Shortens the caller's view in place. The returned view points into the table, not into the
    // text, and is empty when no row matches.
    for (const auto& [written, spoken] : table) {
        if (text.ends_with(written)) {
            text.remove_suffix(written.size());
            return spoken;
        }
    }
    return {};
}

}  // namespace

// Minutes below ten get "oh", as in "nine oh five" for 9:05. On the full hour "o'clock" is added
// only when the caller asks for it.
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool oclock) {
    if (minute == 0) return oclock ? n(hour) + " o'clock" : n(hour);
    if (minute < 10) return n(hour) + " oh " + n(minute);
    return n(hour) + " " + n(minute);
}

bool ends_with_marker(std::string_view text) {
    // The longest marker has five characters, so the last eight are enough to test and long text
    // need not be lower-cased whole. The size test keeps the subtraction from wrapping on short
    // text.
    const std::string tail = util::to_lower(text.substr(text.size() > 8 ? text.size() - 8 : 0));
    const auto ends_with_any = [&](const auto& table) {
        return std::any_of(table.begin(), table.end(), [&](const auto& row) { return tail.ends_with(row.first); });
    };
    return ends_with_any(ZONES) || ends_with_any(MERIDIEMS);
}

// Trims first, so spaces around a colon or point do no harm.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    return util::parse_u32(util::trim(text));
}

std::optional<std::string> parse(std::string_view span) {
    // Only ASCII letters can take part in a zone, a meridiem or a clock, so
    // ASCII lower-casing reads the same as full lower-casing here.
    const std::string lowered = util::to_lower(util::trim(span));
    std::string_view text = lowered;

    // The zone is written last, so it must be cut, and the space before it trimmed, before the
    // AM/PM marker is at the end: "9:30 pm est" becomes "9:30 pm", then "9:30".
    const std::string_view zone = cut_suffix(text, ZONES);
    text = util::trim_end(text);
    const std::string_view meridiem = cut_suffix(text, MERIDIEMS);
    const std::string_view clock = util::trim(text);

    std::string spoken;
    if (clock.find(':') != std::string_view::npos) {
        std::vector<std::uint32_t> fields;
        for (std::string_view field : util::split(clock, ':')) {
            const auto value = parse_u32(field);
            if (!value) return std::nullopt;
            fields.push_back(*value);
        }
        if (fields.size() == 2) {
            if (fields[0] > 23 || fields[1] > 59) return std::nullopt;
            // "o'clock" is asked for only when no AM/PM marker follows: "7:00 est" gives "seven
            // o'clock EST".
            spoken = spell_hour_minute(fields[0], fields[1], meridiem.empty());
        } else if (fields.size() == 3) {
            if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return std::nullopt;
            // Three fields are read as a duration: "1:02:03" gives "one hour two minutes and three
            // seconds".
            spoken = unit(fields[0], "hour") + " " + unit(fields[1], "minute") + " and " +
                     unit(fields[2], "second");
        } else {
            return std::nullopt;
        }
    } else {
        // A bare number, even with a zone, is too weak a sign of a time and is declined.
        if (meridiem.empty()) return std::nullopt;
        // A point may stand for the colon here: "9.30 am" gives "nine thirty AM".
        if (const std::size_t dot = clock.find('.'); dot != std::string_view::npos) {
            const auto hour = parse_u32(clock.substr(0, dot));
            const auto minute = parse_u32(clock.substr(dot + 1));
            if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
            spoken = spell_hour_minute(*hour, *minute, false);
        } else {
            const auto hour = parse_u32(clock);
            if (!hour || *hour > 23) return std::nullopt;
            spoken = n(*hour);
        }
    }
    if (!meridiem.empty()) spoken.append(1, ' ').append(meridiem);
    if (!zone.empty()) spoken.append(1, ' ').append(zone);
    return spoken;
}

}  // namespace textnorm::tn::en::time
