/*
 * Checks how a controller reads a private iCal address and turns it into dashboard meetings,
 * reminders and an automatic brief. A test serves a calendar text from a local HTTPS server, saves
 * its address in the keychain or passes it to the controller, then launches or refreshes and
 * settles. The download goes through the real fetch code and HTTP client, while the desktop
 * calendar, the notifications and the clock that the tests advance belong to the harness. The
 * keychain entry and the installed notification center outlive a harness, so its destructor resets
 * both. Results are read from the dashboard only after settling, since the controller's work is
 * queued.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#include "app/Account/ReminderScheduler.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "core/Keychain.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/SecurityKit/HostPolicy.hpp"
#include "platform/Http/CurlHttpClient.hpp"
#include "platform/Notifications/FakeNotificationCenter.hpp"
#include "platform/tests/support/SelfSignedHttpsServer.hpp"

namespace orvanta::controllerCalendarFeedTests {

using namespace orvanta::controllerTestSupport;
using Clock = std::chrono::system_clock;

namespace {

// "20261214T184500Z"
std::string icsTime(Clock::time_point when) {
    const std::time_t t = Clock::to_time_t(when);
    // The time is written in UTC with the trailing Z, so the reader needs no time zone. Fractions
    // of a second are lost here, which is why the tests start from a time floored to whole
    // seconds.
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The text takes 16 characters and a terminator, so 24 bytes leave room.
    char text[24];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// One event of the served calendar; its end is not stored, since calendarText puts it 30 minutes
// after the start.
struct FeedEvent {
    std::string uid;
    std::string title;
    Clock::time_point start;
    // Adds an invited person to the event. The feed events whose reminder or brief is checked
    // below all set it.
    bool attendee = false;
};

// Builds a whole calendar with the CRLF line ends that iCalendar asks for. An empty list still
// gives a valid calendar without events, which is a different case from a body that is not a
// calendar. Titles are inserted as they are, so they must not hold characters that iCalendar wants
// escaped, such as commas or semicolons.
std::string calendarText(const std::vector<FeedEvent>& events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tests//FR\r\n";
    for (const auto& e : events) {
        text += "BEGIN:VEVENT\r\nUID:" + e.uid + "\r\nSUMMARY:" + e.title + "\r\nDTSTART:" + icsTime(e.start) +
                "\r\nDTEND:" + icsTime(e.start + std::chrono::minutes(30)) + "\r\n";
        if (e.attendee) text += "ATTENDEE;CN=Léa Roux:mailto:lea@example.com\r\n";
        text += "END:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

// A private calendar feed over HTTPS on 127.0.0.1 and the download path that
// reaches it (the loopback address is let through, nothing else local is).
struct FeedServer {
    // Guards body and status, which the test changes while the server's handler may be reading
    // them.
    std::mutex mutex;
    std::string body = calendarText({});
    int status = 200;
    // Counted before the status is chosen, so refused downloads count as well; atomic because the
    // handler increments it without holding the lock.
    std::atomic<int> requests{0};
    // The handler uses the members above through this, so they are declared first: they exist
    // before the server starts and are destroyed after it.
    orvanta::testing::SelfSignedHttpsServer server{[this](httplib::SSLServer& s) {
        s.Get("/agenda.ics", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            std::lock_guard lock(mutex);
            response.status = status;
            response.set_content(body, "text/calendar");
        });
    }};
    // The server signs its own certificate, so the client must be given that certificate's file to
    // accept the connection. This also needs the server to be built before the client.
    platform::http::CurlHttpClient client{platform::http::CurlHttpClientOptions{.caBundle = server.caFile().string()}};
    ICSCalendar::FeedTransport transport;

    FeedServer() {
        // The transport keeps a pointer to the member client, and the server's handler keeps this,
        // so the object has to stay where it was built.
        transport.client = &client;
        transport.isLocal = [](std::string_view host) {
            return host != "127.0.0.1" && HostPolicy::isPrivateOrLocal(host);
        };
        // The outcome must not depend on whether the machine running the tests has a network.
        transport.isOnline = [] { return true; };
    }
    // Replaces the text and the status under one lock, so a download gets both from the same call
    // and not a new body with an old code.
    void serve(std::string text, int code = 200) {
        std::lock_guard lock(mutex);
        body = std::move(text);
        status = code;
    }
    std::string url() const { return server.url("/agenda.ics"); }
};

// A controller whose feed downloads go through `feed`, with the reminders of
// a fake notification center; the saved feed address is forgotten afterwards.
struct FeedHarness {
    // Declared before the harness, and so destroyed after it, because the controller's fetchFeed
    // uses this server.
    FeedServer feed;
    std::shared_ptr<platform::notifications::FakeNotificationCenter> center =
        std::make_shared<platform::notifications::FakeNotificationCenter>();
    // The services are adjusted while the harness is being built, so the real download code runs
    // with this transport from the first read on.
    Harness h{HarnessOptions{.adjust = [this](AppControllerServices& s) {
        s.fetchFeed = [this](const std::string& url) { return ICSCalendar::fetch(url, feed.transport); };
    }}};

    FeedHarness() { ReminderScheduler::install(center, h.preferences); }
    // Runs while the members still exist, so h.preferences can still be used. Without this reset
    // the next test would start with this test's notification center and feed address.
    ~FeedHarness() {
        ReminderScheduler::install(nullptr, h.preferences);
        Keychain::set("", Keychain::calendarICSAccount);
    }
    // Turns briefs on and chooses whether they are prepared without being asked for. The tests
    // that pass false check meetings and reminders without setting up a model reply.
    void briefs(bool automatic) {
        h.controller->store().update([automatic](SettingsData& s) {
            s.briefEnabled = true;
            s.briefAuto = automatic;
        });
    }
    // Keeps the dashboard's order, so comparing the result checks the sorting as well as the
    // content.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& m : h.controller->dashboard().allMeetings) out.push_back(m.title);
        return out;
    }
    // A meeting's reminder is found by its identifier, the common prefix followed by the meeting's
    // id, so the meeting must come from the dashboard and not from the served text.
    bool reminded(const UpcomingMeeting& meeting) const {
        return center->pendingRequest(std::string(ReminderScheduler::meetingPrefix) + meeting.id).has_value();
    }
};

const std::string briefAnswer =
    R"({"headline":"Renouvellement du contrat","status":"Proposition envoyée","questions":["Quel budget ?"]})";

}  // namespace

TEST(ControllerCalendarFeed, FeedMeetingsJoinTheDesktopCalendarOnceAndGetTheirReminders) {
    FeedHarness f;
    // Whole seconds survive the trip through the calendar text. With a fraction kept on the
    // desktop's side only, the 90 second gap checked below would not be exact.
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    const auto revue = now + std::chrono::hours(3);
    f.h.events->setStatus(platform::events::AuthorizationStatus::fullAccess);
    f.h.events->setEvents({meetingEvent("desk-revue", "Revue budget", revue, false)});
    f.feed.serve(calendarText({
        {"old", "Ancien point", now - std::chrono::minutes(11)},
        {"recent", "Tour de table", now - std::chrono::minutes(9)},
        {"nordel", "Point Nordel", now + std::chrono::hours(2), true},
        {"revue-copy", "Revue budget", revue + std::chrono::seconds(30)},
        {"revue-later", "Revue budget", revue + std::chrono::seconds(90)},
        {"comite", "Comité", now + std::chrono::hours(13)},
    }));
    // The address has to be in place before the launch, which does the first read.
    Keychain::set(f.feed.url(), Keychain::calendarICSAccount);
    f.briefs(false);
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();

    const auto& dashboard = f.h.controller->dashboard();
    EXPECT_TRUE(dashboard.calendarOK);
    EXPECT_EQ(f.feed.requests.load(), 1);
    // The copy 30 s from the desktop's meeting goes, the one 90 s away stays;
    // a meeting that started 11 min ago is gone, one of 9 min ago is not.
    ASSERT_EQ(f.titles(), (std::vector<std::string>{"Tour de table", "Point Nordel", "Revue budget", "Revue budget",
                                                     "Comité"}));
    EXPECT_EQ(dashboard.allMeetings[2].start, revue)
        << "the desktop calendar's meeting is the one kept";
    EXPECT_EQ(dashboard.allMeetings[3].start - dashboard.allMeetings[2].start, std::chrono::seconds(90));
    ASSERT_TRUE(dashboard.nextMeeting);
    EXPECT_EQ(dashboard.nextMeeting->title, "Tour de table");
    EXPECT_TRUE(f.reminded(dashboard.allMeetings[1])) << "a reminder ten minutes before the feed's meeting";
    EXPECT_FALSE(dashboard.issue) << "nothing to report";

    // The feed is read again only once fifteen minutes have passed.
    f.h.controller->refreshMeetings();
    f.h.settle();
    EXPECT_EQ(f.feed.requests.load(), 1);
    // Served now but seen only by the next download: the list still comes from the earlier read
    // until the clock moves.
    f.feed.serve(calendarText({{"nordel", "Point Nordel", now + std::chrono::hours(2), true}}));
    // One second more than fifteen minutes (15 × 60 = 900).
    f.h.advance(901);
    f.h.controller->refreshMeetings();
    f.h.settle();
    EXPECT_EQ(f.feed.requests.load(), 2);
    // The new text replaces the earlier feed meetings instead of adding to them, while the
    // desktop's own meeting stays.
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Point Nordel", "Revue budget"}));
}

TEST(ControllerCalendarFeed, AFeedThatCannotBeReadKeepsItsMeetingsAndIsTriedAgainTwoMinutesLater) {
    FeedHarness f;
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    f.feed.serve(calendarText({{"nordel", "Point Nordel", now + std::chrono::hours(2), true}}));
    Keychain::set(f.feed.url(), Keychain::calendarICSAccount);
    f.briefs(false);
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    ASSERT_EQ(f.titles(), std::vector<std::string>{"Point Nordel"});

    struct Failure {
        const char* what;
        int status;
        std::string body;
    };
    // Three ways to fail: a bad status with a readable body, a good status with an unreadable
    // body, and a refusal with no body. The 503 carries a valid empty calendar, so a reader that
    // ignored the status would empty the list and fail the check on the titles.
    const Failure failures[] = {
        {"server error", 503, calendarText({})},
        {"not a calendar", 200, "<html>Connexion requise</html>"},
        {"revoked address", 404, ""},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        f.feed.serve(failure.body, failure.status);
        const int before = f.feed.requests.load();
        // Long enough to pass either wait, so each round starts with a new download whatever the
        // previous one left behind.
        f.h.advance(901);
        f.h.controller->refreshMeetings();
        f.h.settle();
        EXPECT_EQ(f.feed.requests.load(), before + 1);
        EXPECT_EQ(f.titles(), std::vector<std::string>{"Point Nordel"}) << "the last meetings read stay";
        EXPECT_FALSE(f.h.controller->dashboard().issue) << "a background read does not bother the user";

        f.h.advance(119);
        f.h.controller->refreshMeetings();
        f.h.settle();
        EXPECT_EQ(f.feed.requests.load(), before + 1) << "not within two minutes";
        // 119 + 2 = 121 seconds after the failed read, just past the 120 second wait.
        f.h.advance(2);
        f.h.controller->refreshMeetings();
        f.h.settle();
        EXPECT_EQ(f.feed.requests.load(), before + 2) << "again after two minutes, not fifteen";
    }
}

TEST(ControllerCalendarFeed, SavingAnAddressReadsItFirstAndSaysWhatItFound) {
    FeedHarness f;
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    const std::string https = f.feed.url();
    // The three addresses differ only in their scheme, so the answers below depend on the scheme
    // and not on the host or path.
    const std::string webcal = "webcal://" + https.substr(std::string("https://").size());
    const std::string plain = "http://" + https.substr(std::string("https://").size());
    // The starts are 2, 30 and 216 hours away. Seven days are 168 hours, so the third falls
    // outside and the answer counts two.
    const std::string twoMeetings = calendarText({{"a", "Point Nordel", now + std::chrono::hours(2)},
                                                  {"b", "Comité", now + std::chrono::hours(30)},
                                                  {"c", "Salon", now + std::chrono::hours(24 * 9)}});
    struct Case {
        std::string address;
        std::string body;
        int status;
        std::string answer;
        // The address expected in the keychain afterwards; nullopt when the address must not be
        // kept.
        std::optional<std::string> saved;
    };
    // The last two cases are accepted. An empty calendar is a success, and the final address,
    // wrapped in spaces and curly quotes and written with webcal, is saved in its clean https
    // form.
    const Case cases[] = {
        {"ftp://example.com/agenda.ics", twoMeetings, 200,
         "✗ Cette adresse n'est pas valide (elle doit commencer par https:// ou webcal://).", std::nullopt},
        {plain, twoMeetings, 200, "✗ L'adresse doit commencer par https:// (ou webcal://).", std::nullopt},
        {https, "", 404,
         "✗ Le calendrier a refusé l'accès (code 404). L'adresse secrète est peut-être révoquée : générez-en une "
         "nouvelle dans votre agenda.",
         std::nullopt},
        {https, "<html></html>", 200,
         "✗ Cette adresse ne renvoie pas un calendrier iCal. Vérifiez que vous avez copié l'adresse secrète au "
         "format iCal.",
         std::nullopt},
        {https, calendarText({}), 200, "✓ Agenda lu : aucun rendez-vous dans les 7 prochains jours.", https},
        {" \u201C" + webcal + "\u201D ", twoMeetings, 200, "✓ Agenda lu : 2 rendez-vous dans les 7 prochains jours.",
         https},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Cleared before each case, so an address found afterwards was saved by this case and not
        // by an earlier one.
        Keychain::set("", Keychain::calendarICSAccount);
        f.feed.serve(c.body, c.status);
        const int before = f.feed.requests.load();
        // Stays empty if the callback does not run, so a missing answer is told apart from a wrong
        // one.
        std::optional<std::string> answer;
        f.h.controller->saveCalendarFeed(c.address, [&](const std::string& text) { answer = text; });
        // Two rounds, because an accepted address leads to a second read once the first has
        // succeeded.
        f.h.settle();
        f.h.settle();
        EXPECT_EQ(answer, std::optional<std::string>(c.answer));
        EXPECT_EQ(Keychain::get(Keychain::calendarICSAccount), c.saved);
        // A saved address is read again at once for the dashboard.
        if (c.saved) {
            EXPECT_EQ(f.feed.requests.load(), before + 2);
        }
    }
    f.briefs(false);
    f.h.controller->refreshMeetings();
    f.h.settle();
    // The last case left the three meetings on the server. The one nine days away is missing here
    // too, as it was from the count.
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"Point Nordel", "Comité"}));
}

TEST(ControllerCalendarFeed, TheFeedAloneBringsTheAutomaticBriefAndForgettingItEmptiesTheLists) {
    FeedHarness f;
    const auto now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    // Only the first meeting is close enough for an automatic brief; the second, five hours away,
    // shows that later ones do not each cost a request.
    f.feed.serve(calendarText({{"nordel", "Point Nordel", now + std::chrono::minutes(14), true},
                               {"comite", "Comité", now + std::chrono::hours(5), true}}));
    Keychain::set(f.feed.url(), Keychain::calendarICSAccount);
    // The model and its reply must be ready before the launch, which sets off the brief without
    // any further call.
    f.h.useLocalModel();
    f.h.chat.reply = briefAnswer;
    f.briefs(true);
    f.h.controller->applicationDidFinishLaunching();
    f.h.settle();
    f.h.settle();

    const auto& dashboard = f.h.controller->dashboard();
    EXPECT_TRUE(dashboard.calendarOK) << "the feed is enough without the desktop's calendars";
    ASSERT_TRUE(dashboard.nextMeeting);
    EXPECT_EQ(dashboard.nextMeeting->title, "Point Nordel");
    EXPECT_EQ(f.h.chat.bodies().size(), 1u) << "one brief, for the meeting about to begin";
    ASSERT_TRUE(dashboard.brief);
    EXPECT_EQ(dashboard.brief->headline, "Renouvellement du contrat");
    EXPECT_EQ(dashboard.briefMeeting, dashboard.nextMeeting);
    ASSERT_FALSE(f.h.overlay->banners.empty());
    // Only the beginning is compared, because what follows the parenthesis is not fixed by the
    // test.
    EXPECT_TRUE(f.h.overlay->banners.back().first.starts_with("Fiche prête : Point Nordel (")) << f.h.overlay->banners.back().first;
    EXPECT_EQ(f.h.overlay->banners.back().second, 8.0);
    EXPECT_TRUE(f.reminded(dashboard.allMeetings[1]));

    // Without a feed and without the desktop's calendars there is nothing left to show.
    Keychain::set("", Keychain::calendarICSAccount);
    // The clock has not moved since the launch, so forgetting the address takes effect without
    // waiting for the fifteen minutes between reads.
    f.h.controller->refreshMeetings();
    f.h.settle();
    EXPECT_FALSE(dashboard.calendarOK);
    EXPECT_TRUE(dashboard.allMeetings.empty());
    EXPECT_TRUE(dashboard.agenda.empty());
    EXPECT_FALSE(dashboard.nextMeeting);
    const auto pending = f.center->pending();
    // Only requests with the meeting prefix are checked; others may stay pending.
    EXPECT_TRUE(std::none_of(pending.begin(), pending.end(), [](const auto& request) {
        return request.identifier.starts_with(ReminderScheduler::meetingPrefix);
    })) << "no reminder is left for meetings that are gone";
}

}  // namespace orvanta::controllerCalendarFeedTests
