/*
 * Turns a spoken clock time into digits such as "07:30 p.m.". parse takes a time zone and then a
 * meridiem off the end of the text and keeps both in a Context, which also decides whether
 * doubtful wordings count as a time. What is left is tried against the fixed phrases, then
 * to_form, then word_forms, and the first result wins. The forms build their text through written,
 * which refuses negative values before format_time lays it out.
 */
#include "itn/en/time.hpp"

#include <array>
#include <vector>

#include "itn/en/cardinal.hpp"

namespace textnorm::itn::en::time {

namespace {

using cardinal::words_to_number;
using Words = std::vector<std::string_view>;

// Compared with the end of the lower-cased text, where the first hit wins. The table only finds
// the zone; the letters written out come from the input.
constexpr std::array<std::string_view, 10> ZONES = {
    "g m t", "gmt", "e s t", "est", "p s t", "pst", "c s t", "cst", "m s t", "mst",
};

// A phrase that may end a time, and its written marker. The suffix opens with a blank so that it
// cannot match inside a word: "exam" does not end in " am".
struct Meridiem {
    std::string_view suffix;
    std::string_view marker;
    // Least length of the whole text, suffix included, for the entry to be tried.
    std::size_t min_length;
    bool spelled;  // said as letters ("a m"), so its written case follows the input
};

constexpr Meridiem MERIDIEMS[] = {
    {" a m", "a.m.", 4, true},
    {" am", "a.m.", 4, true},
    {" p m", "p.m.", 4, true},
    {" pm", "p.m.", 4, true},
    {" in the morning", "a.m.", 15, false},
    {" in the afternoon", "p.m.", 17, false},
    {" in the evening", "p.m.", 15, false},
};

// Hours that may stand before minute words. A lone hour goes through words_to_number instead and
// may run up to 24.
constexpr std::pair<std::string_view, int> HOUR_WORDS[] = {
    {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4},   {"five", 5},     {"six", 6},
    {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12},
};

constexpr std::array<std::string_view, 4> MINUTE_TENS = {"twenty", "thirty", "forty", "fifty"};
constexpr std::array<std::string_view, 9> MINUTE_UNITS = {
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
};

template <typename Container>
bool one_of(const Container& set, std::string_view word) {
    for (std::string_view w : set) {
        if (w == word) return true;
    }
    return false;
}

std::optional<int> hour_word(std::string_view word) {
    for (const auto& [w, value] : HOUR_WORDS) {
        if (w == word) return value;
    }
    return std::nullopt;
}

// Pads to two digits but never cuts: 5 gives "05", 130 stays "130". The size test also keeps the
// unsigned 2 - s.size() from wrapping round.
std::string padded(i128 value) {
    std::string s = text::to_decimal(value);
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return s;
}

// What was taken off the end of the text. parse fills it before any form is tried, and a string
// stays empty when that part was not said.
struct Context {
    std::string marker;
    std::string zone;
    // A bare "seven" is just a number while "seven p m" is a time, so the doubtful forms ask this
    // first.
    bool qualified() const { return !marker.empty() || !zone.empty(); }
};

// A negative hour or minute ("quarter to zero", "seventy to six") is no time.
std::optional<std::string> written(i128 hour, i128 minute, const Context& ctx) {
    if (hour < 0 || minute < 0) return std::nullopt;
    return format_time(hour, minute, ctx.marker, ctx.zone);
}

// Minutes of the word forms: "fifteen", "oh five", "forty five".
std::optional<i128> minutes(const Words& rest) {
    if (rest.size() == 1) {
        const auto m = words_to_number(rest[0]);
        if (m && *m < 60) return m;
        return std::nullopt;
    }
    // "oh five" gives 5, which padded later writes as 05. Only a single digit may follow, so "oh
    // ten" is refused.
    if (rest.size() == 2 && (rest[0] == "o" || rest[0] == "oh")) {
        const auto m = words_to_number(rest[1]);
        if (m && *m < 10) return m;
        return std::nullopt;
    }
    // Both words are checked before they are joined, so only a tens word followed by a unit gets
    // through: "forty five" gives 45.
    if (rest.size() == 2 && one_of(MINUTE_TENS, rest[0]) && one_of(MINUTE_UNITS, rest[1])) {
        const auto m = words_to_number(text::join(rest));
        if (m && *m <= 59) return m;
    }
    return std::nullopt;
}

// The last form tried. One word needs a marker or zone and an hour from 1 to 24; otherwise the
// first word must be an hour and all the others together its minutes. Without a marker or zone,
// "nine thirty" and "ten oh five" still pass, the first for its hour below ten, the second for its
// minute below ten.
std::optional<std::string> word_forms(std::string_view time_words, const Context& ctx) {
    const Words words = text::split_white_space(time_words);
    if (words.size() == 1) {
        if (!ctx.qualified()) return std::nullopt;
        const auto hour = words_to_number(words[0]);
        if (!hour || *hour < 1 || *hour > 24) return std::nullopt;
        return written(*hour, 0, ctx);
    }
    if (words.size() < 2) return std::nullopt;
    const auto hour = hour_word(words[0]);
    if (!hour) return std::nullopt;
    const auto m = minutes(Words(words.begin() + 1, words.end()));
    if (!m) return std::nullopt;
    // "ten thirty" could be anything; with "p m" it is a time.
    if (*hour >= 10 && *m > 9 && !ctx.qualified()) return std::nullopt;
    return written(*hour, *m, ctx);
}

// Counts back from the named hour: "ten minutes to seven" loses " minutes", then gives hour 6 and
// minute 60 - 10, so 06:50. `time_words` is lower-cased and has lost its meridiem; `given` has the
// input's own letters and still ends in the meridiem.
std::optional<std::string> to_form(std::string_view time_words, std::string_view given, const Context& ctx) {
    const auto parts = text::split(time_words, " to ");
    if (parts.size() != 2) return std::nullopt;
    std::string_view first = parts[0];
    first = text::trim_end_matches(first, " min");
    first = text::trim_end_matches(first, " mins");
    first = text::trim_end_matches(first, " minute");
    first = text::trim_end_matches(first, " minutes");
    const auto h = words_to_number(parts[1]);
    if (!h) return std::nullopt;
    // The hour before one is twelve: "ten to one" is 12:50.
    const i128 hour = *h == 1 ? 12 : *h - 1;
    if (const auto m = words_to_number(first)) return written(hour, 60 - *m, ctx);

    // "meet at ten to seven p m": leading words are kept as said.
    const Words words = text::split_white_space(first);
    // Keeping leading words is a looser match, so it needs a marker or zone and at least one word
    // before the minutes.
    if (!ctx.qualified() || words.size() <= 1) return std::nullopt;
    const auto m = words_to_number(words.back());
    if (!m || *m < 1 || *m > 59 || *h < 1 || *h > 24) return std::nullopt;
    const Words given_words = text::split_white_space(given);
    // In "meet at ten to seven p m" three words stand before "to", so the first two are kept and
    // the result is "meet at 06:50 p.m.". They are taken from `given` to preserve their case.
    const std::size_t keep = std::min(words.size() - 1, given_words.size());
    auto time = written(hour, 60 - *m, ctx);
    if (!time) return std::nullopt;
    return text::join(std::span(given_words).first(keep)) + " " + *time;
}

}  // namespace

std::string format_time(i128 hour, i128 minute, std::string_view marker, std::string_view zone) {
    std::string out = padded(hour) + ":" + padded(minute);
    if (!marker.empty()) out.append(1, ' ').append(marker);
    if (!zone.empty()) out.append(1, ' ').append(zone);
    return out;
}

// Exact comparison, so the caller lower-cases the word. A new phrase in the tables above or in
// parse brings words that belong here too.
bool takes_word(std::string_view lower_word) {
    static constexpr std::string_view WORDS[] = {
        "quarter", "past", "half", "o'clock", "oclock", "to", "min", "mins", "minute", "minutes",
        "m", "am", "p", "pm", "in", "the", "morning", "afternoon", "evening",
        "g", "t", "gmt", "e", "s", "est", "pst", "c", "cst", "mst",
    };
    for (std::string_view w : WORDS) {
        if (w == lower_word) return true;
    }
    return false;
}

std::optional<std::string> parse(std::string_view span) {
    std::string_view given = text::trim(span);
    // Lower-casing can change byte lengths, so offsets are mapped back through `lowered`. It is
    // built from the trimmed text, and `lower` is a view into it, so it has to outlive every use
    // of that view.
    const text::Lowered lowered = text::lower_with_origin(given);
    std::string_view lower = lowered.lower;
    Context ctx;

    for (std::string_view zone : ZONES) {
        if (!lower.ends_with(zone)) continue;
        // The zone goes first because it is said after the meridiem. Its letters are copied as
        // given without blanks, so "P S T" becomes "PST" and "p s t" becomes "pst". Both views are
        // then cut alike.
        const std::size_t cut = lowered.source_offset(lower.size() - zone.size());
        for (char c : given.substr(cut)) {
            if (c != ' ') ctx.zone.push_back(c);
        }
        given = text::trim(given.substr(0, cut));
        lower = text::trim(lower.substr(0, lower.size() - zone.size()));
        break;
    }

    std::string_view time_words = lower;
    for (const Meridiem& m : MERIDIEMS) {
        if (lower.size() < m.min_length || !lower.ends_with(m.suffix)) continue;
        time_words = text::trim(lower.substr(0, lower.size() - m.suffix.size()));
        if (!m.spelled) {
            ctx.marker = std::string(m.marker);
            break;
        }
        // The meridiem as spoken, at the same last bytes of the given text.
        const std::string_view spoken = given.substr(given.size() >= m.suffix.size() ? given.size() - m.suffix.size() : 0);
        // One lower-case letter is enough for the lower-case marker. Otherwise the letters are
        // capitals, and an 'A' tells "A M" from "P M".
        bool has_lower = false;
        bool has_a = false;
        for (char c : spoken) {
            has_lower = has_lower || text::is_ascii_lower(c);
            has_a = has_a || c == 'A';
        }
        if (has_lower) {
            ctx.marker = std::string(m.marker);
        } else {
            ctx.marker = has_a ? "A.M." : "P.M.";
        }
        break;
    }

    // A phrase whose hour cannot be read or written does not end the search; the later forms still
    // get their turn.
    if (time_words.size() >= 13 && time_words.starts_with("quarter past ")) {
        if (const auto h = words_to_number(text::trim_start_matches(time_words, "quarter past "))) {
            if (auto r = written(*h, 15, ctx)) return r;
        }
    }
    if (time_words.size() >= 10 && time_words.starts_with("half past ")) {
        if (const auto h = words_to_number(text::trim_start_matches(time_words, "half past "))) {
            if (auto r = written(*h, 30, ctx)) return r;
        }
    }
    if (time_words.ends_with(" o'clock") || time_words.ends_with(" oclock")) {
        const std::string_view hour_words =
            text::trim_end_matches(text::trim_end_matches(time_words, " o'clock"), " oclock");
        if (const auto h = words_to_number(hour_words)) {
            if (auto r = written(*h, 0, ctx)) return r;
        }
    }
    // Cleared when "quarter to " is followed by something that is no number, so that to_form does
    // not try the same text again.
    bool try_to_form = true;
    if (time_words.size() > 10 && time_words.starts_with("quarter to ")) {
        // "quarter to " is 11 bytes long. "quarter to four" gives 3 and 45, "quarter to one" gives
        // 12:45.
        if (const auto h = words_to_number(time_words.substr(11))) {
            if (auto r = written(*h == 1 ? 12 : *h - 1, 45, ctx)) return r;
        } else {
            try_to_form = false;
        }
    }
    if (try_to_form && text::contains(time_words, " to ")) {
        if (auto r = to_form(time_words, given, ctx)) return r;
    }
    return word_forms(time_words, ctx);
}

}  // namespace textnorm::itn::en::time
