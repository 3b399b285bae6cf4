#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/PostCall/Brief.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Errors/TypedError.hpp"

namespace orvanta::platform::http {
class HttpClient;
}

namespace orvanta {

// The reader of ICS calendar feeds (RFC 5545): the feed address check and
// download, the content lines, dates and zones, recurrence rules and the
// meetings of a time window. A namespace of static functions; nothing is kept
// between calls, and every call may run on any thread.
class ICSCalendar {
public:
    ICSCalendar() = delete;

    using TimePoint = std::chrono::system_clock::time_point;
    // A calendar instant: whole seconds since 1970 in 64 bits. Dates past
    // 2262, where system_clock's nanoseconds end, are read, compared and
    // expanded like any other; only the meetings handed out carry a TimePoint.
    using Instant = std::chrono::sys_seconds;

    // --- Feed address and download -------------------------------------------

    static constexpr std::int64_t maxFeedBytes = 5242880;

    struct FeedErrorCases {
        struct Rejected {  // 401, 403, 404, 410: the secret address was probably revoked
            int status = 0;
            bool operator==(const Rejected&) const = default;
        };
        struct Http {
            int status = 0;
            bool operator==(const Http&) const = default;
        };
        struct Network {
            std::string description;
            bool operator==(const Network&) const = default;
        };
        struct NotHTTPS {
            bool operator==(const NotHTTPS&) const = default;
        };
        struct Timeout {
            bool operator==(const Timeout&) const = default;
        };
        struct Offline {
            bool operator==(const Offline&) const = default;
        };
        struct TooLarge {
            bool operator==(const TooLarge&) const = default;
        };
        struct NotICS {
            bool operator==(const NotICS&) const = default;
        };
        struct LocalNetwork {
            bool operator==(const LocalNetwork&) const = default;
        };
        using Case = std::variant<Rejected, Http, Network, NotHTTPS, Timeout, Offline, TooLarge, NotICS, LocalNetwork>;
    };

    // Why a feed could not be read; what() is the French text shown to the user.
    class FeedError : public platform::TypedError<FeedError, FeedErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
        bool operator==(const FeedError& other) const noexcept { return kind() == other.kind(); }
    };

    // What the user pasted, as a feed address: spaces and line breaks removed,
    // surrounding quotes and angle brackets trimmed, webcal:// and webcals://
    // read as https://. Nothing when it is no http or https URL with a host
    // that has a dot (or is "localhost"). Plain http is accepted here; fetch
    // refuses it.
    static std::optional<std::string> normalizedFeedURL(std::string_view text);

    // How a download reaches the network. The defaults are the program's own;
    // tests give their own client, resolver or address rule.
    struct FeedTransport {
        // Null: the process-wide client.
        platform::http::HttpClient* client = nullptr;
        // The numeric addresses a host name stands for. Empty: the system's resolver.
        std::function<std::vector<std::string>(std::string_view host)> resolve;
        // Whether a host text (a name or an address literal) is on the local
        // network and must not be reached. Empty: HostPolicy::isPrivateOrLocal.
        std::function<bool(std::string_view host)> isLocal;
        // Whether the machine has a route out, to tell "offline" from other
        // failures. Empty: the kernel's routing tables.
        std::function<bool()> isOnline;
    };

    // Downloads a feed: https only, public hosts only (the name is resolved
    // and every address it stands for must be public; the connection goes only
    // to such an address, through every redirect), 15 seconds in all, at most
    // maxFeedBytes. Returns the unfolded text. Throws FeedError, or
    // platform::CancellationError when `stop` is requested.
    static std::string fetch(std::string_view url, std::stop_token stop = {});
    static std::string fetch(std::string_view url, const FeedTransport& transport, std::stop_token stop = {});

    // The bytes with every line fold removed (a line break followed by one
    // space or tab), read as UTF-8 with U+FFFD for invalid sequences.
    static std::string decodeFeed(std::string_view bytes);

    // --- Content lines, dates and zones --------------------------------------

    // One kept property line of an event: its name (trimmed, upper case) and
    // the rest of the line from the ";" or ":" that ended the name.
    struct RawProp {
        std::string name;
        std::string rest;
        bool operator==(const RawProp&) const = default;
    };

    // A date or date-time as written.
    struct LocalDT {
        int y = 0;
        int m = 0;
        int d = 0;
        int h = 0;
        int mi = 0;
        int s = 0;
        bool isUTC = false;
        bool isDate = false;
        bool operator==(const LocalDT&) const = default;
    };

    struct PropParts {
        std::map<std::string, std::string> params;  // upper-case names
        std::string value;
        bool operator==(const PropParts&) const = default;
    };

    struct Civil {
        std::int64_t y = 0;
        int m = 0;
        int d = 0;
        bool operator==(const Civil&) const = default;
    };

    static std::vector<std::string> unfold(std::string_view text);
    // The complete events of the text, in the order they begin, with only the
    // property lines the meetings need; lines of nested components (alarms)
    // are left out. An END line closes the innermost open component of its
    // name and whatever was left open inside it; one that names no open
    // component is ignored. An event that begins directly inside another
    // ends that one; one that begins inside an inner component is an event
    // of its own, and the outer one goes on after that component ends. An
    // event still open at the end of the text is dropped, unless an event
    // began inside it. Past 64 open components in one event, END lines are
    // paired by count alone.
    static std::vector<std::vector<RawProp>> eventBlocks(std::string_view text);
    static PropParts splitProp(std::string_view rest);
    static std::string unescape(std::string_view text);
    static std::optional<LocalDT> parseDT(std::string_view text);

    // Days since 1970-01-01 in the proleptic Gregorian calendar, negative before.
    static std::int64_t daysFromCivil(std::int64_t y, int m, int d);
    static Civil civilFromDays(std::int64_t days);
    // Monday 0 to Sunday 6, for any day number (1970-01-01 is a Thursday, 3).
    static int weekday(std::int64_t days);

    // --- Recurrence rules -----------------------------------------------------

    enum class Freq { daily, weekly, monthly, yearly };

    struct ByDay {
        int ord = 0;  // 0: every such weekday of the period; else -53..53
        int wd = 0;   // Monday 0 … Sunday 6
        bool operator==(const ByDay&) const = default;
    };

    struct Rule {
        Freq freq = Freq::daily;
        std::int64_t interval = 1;            // 1 … 10000
        std::optional<std::int64_t> count;    // 1 … 1000000
        std::optional<LocalDT> until;
        std::vector<ByDay> byday;
        std::vector<int> bymonthday;  // -31 … 31, not 0
        std::vector<int> bymonth;     // 1 … 12
        std::vector<int> bysetpos;    // -366 … 366, not 0
        int wkst = 0;
        bool operator==(const Rule&) const = default;
    };

    // --- Meetings -------------------------------------------------------------

    // One call of `meetings`: the window, the user's own addresses and the
    // per-call caches. A time zone is a platform::Calendar here (a zone and
    // the Gregorian calendar in it are one value).
    class Engine {
    public:
        struct When {
            LocalDT local;
            platform::Calendar tz;
            bool floating = false;  // neither UTC nor a TZID: read in the computer's zone
        };
        struct Fields {
            std::string title;
            std::vector<Attendee> attendees;
            std::string notes;
        };
        struct Overrides {
            std::set<Instant> epochs;
            std::set<std::int64_t> days;
        };

        // How far from 1970 a window reaches (about the year 5138): day
        // numbers and instants of the expansion stay far inside 64 bits.
        static constexpr std::chrono::seconds windowLimit{100'000'000'000};

        // The window [from, to], each bound clamped to ±windowLimit.
        Engine(Instant from, Instant to, std::set<std::string> own);

        std::vector<UpcomingMeeting> run(const std::vector<std::vector<RawProp>>& blocks);

        std::optional<When> when(std::string_view rest);
        // The instant of a local date-time in a zone.
        std::optional<Instant> date(const LocalDT& local, const platform::Calendar& tz) const;
        platform::Calendar timeZone(std::optional<std::string_view> tzid);
        static std::optional<platform::Calendar> resolveZone(std::string_view name);

        static std::optional<Rule> parseRule(std::string_view value);
        // Calls `emit` with the day number and instant of each occurrence
        // inside the window, in ascending order.
        void expand(const Rule& rule, const LocalDT& start, const platform::Calendar& tz,
                    const std::function<void(std::int64_t day, Instant instant)>& emit) const;

        Fields fields(const std::vector<RawProp>& block) const;

        const Instant from;
        const Instant to;
        const std::set<std::string> own;
        const std::int64_t maxPerEvent = 2000;
        const std::int64_t maxPeriods = 200000;

    private:
        void process(const std::vector<RawProp>& block, const std::unordered_map<std::string, Overrides>& overrides,
                     std::vector<UpcomingMeeting>& into);

        std::unordered_map<std::string, platform::Calendar> zones_;
        platform::Calendar utc_;
        platform::Calendar current_;  // the computer's zone when the call began
    };

    // The meetings of the feed `text` that start within [from, to] (both
    // inclusive), one per single event and per occurrence of a series, without
    // cancelled and all-day events, excluded dates or replaced occurrences,
    // sorted by start then title. `now` is not used. Never fails. The window
    // is a system_clock range, so every meeting in it has a start a TimePoint
    // holds; an occurrence outside that range is never a meeting.
    static std::vector<UpcomingMeeting> meetings(std::string_view text, TimePoint from, TimePoint to, TimePoint now,
                                                 const std::vector<std::string>& ownEmails);
};

}  // namespace orvanta
