/*
 * Checks a calendar event store against a real Evolution Data Server that runs on a private
 * session bus in temporary folders. PrivateDesktop prepares the folders, the bus and the
 * environment variables, then writes events through the libecal client. A test then builds an
 * EdsEventStore over a Preferences file in a separate folder, asks for access and compares what it
 * reads back. The desktop must exist before the store is used, because the environment it sets for
 * the whole process is what leads both clients to the private bus. The last test goes without a
 * desktop and points the bus address at a socket that does not exist.
 */
#include "platform/EventStore/EdsEventStore.hpp"

#include <gtest/gtest.h>
#include <libecal/libecal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/PrivateSessionBus.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace edsEventStoreTests {

using namespace std::chrono;
namespace events = orvanta::platform::events;
using orvanta::testing::ScopedEnv;

namespace {

// The year is fixed at 2025 and no zone is applied, so utc(3, 10, 13) is 13:00 UTC on 10 March,
// which is 14:00 in Paris.
system_clock::time_point utc(int month, int day, int hour, int minute = 0) {
    return sys_days{year{2025} / month / day} + hours{hour} + minutes{minute};
}

// A desktop of the test's own: private folders, a private session bus on
// which the calendar store starts on demand, one mail identity ("moi@example.com")
// and the store's built-in local calendar, filled through the store's own
// client library.
class PrivateDesktop {
public:
    PrivateDesktop() {
        // These folders must exist before the bus starts, since the variables below send its
        // services there. The runtime folder is narrowed to its owner, as the XDG rules require of
        // it.
        for (const char* sub : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(dir_ / sub);
        ::chmod((dir_ / "runtime").c_str(), 0700);
        // Written before the bus starts, so the identity is already on disk when the source
        // registry is first launched. Its address is what the attendee marked as the current user
        // is matched with.
        orvanta::testing::writeFile(dir_ / "config/evolution/sources/moi.source",
                                    "[Data Source]\nDisplayName=Moi\nEnabled=true\nParent=\n\n"
                                    "[Mail Identity]\nAddress=moi@example.com\nName=Moi\n");
        // The memory backend keeps settings away from the real desktop's own, and the fixed zone
        // makes local times the same on every machine.
        environment_ = {{"XDG_CONFIG_HOME", (dir_ / "config").string()}, {"XDG_DATA_HOME", (dir_ / "data").string()},
                        {"XDG_CACHE_HOME", (dir_ / "cache").string()},   {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                        {"HOME", dir_.path().string()},                   {"GSETTINGS_BACKEND", "memory"},
                        {"TZ", "Europe/Paris"}};
        // The bus receives the variables directly, so the services it launches inherit them. The
        // same values are then set in this process for the client library. The address comes last
        // because it is known only once the bus is running.
        bus_ = std::make_unique<orvanta::testing::PrivateSessionBus>(environment_);
        for (const auto& [name, value] : environment_) scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
        scoped_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address()));
    }

    // Adds a VEVENT (its text without BEGIN/END lines) to the local calendar.
    void addEvent(const std::string& lines) {
        // Connecting waits for the first event, so building a desktop alone does not start the
        // calendar services.
        if (client_ == nullptr) connect();
        // The caller's text must end with its own CRLF, or END:VEVENT would be glued to the last
        // property.
        const std::string text = "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
        ICalComponent* component = i_cal_component_new_from_string(text.c_str());
        ASSERT_NE(component, nullptr) << text;
        GError* error = nullptr;
        gchar* uid = nullptr;
        // The server hands back a newly allocated uid, freed below. The component still belongs to
        // this function, which releases it whether or not the call succeeded.
        const bool created =
            e_cal_client_create_object_sync(client_, component, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error);
        // A failed creation is recorded without leaving the function, so the clean-up below still
        // runs.
        EXPECT_TRUE(created) << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        g_free(uid);
        g_object_unref(component);
    }

    // The body of a destructor runs before the members are destroyed, so the client and the
    // registry are released while the bus and its variables still exist.
    ~PrivateDesktop() {
        if (client_ != nullptr) g_object_unref(client_);
        if (registry_ != nullptr) g_object_unref(registry_);
    }

private:
    // Goes from the registry to the built-in calendar source, then to a client opened for events.
    // The -1 asks not to wait for the backend to report itself connected.
    void connect() {
        GError* error = nullptr;
        registry_ = e_source_registry_new_sync(nullptr, &error);
        ASSERT_NE(registry_, nullptr) << (error != nullptr ? error->message : "");
        ESource* source = e_source_registry_ref_builtin_calendar(registry_);
        client_ = E_CAL_CLIENT(e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr,
                                                              &error));
        // The source was returned with a reference of our own. It is dropped before the check, so
        // a failed connection does not leak it.
        g_object_unref(source);
        ASSERT_NE(client_, nullptr) << (error != nullptr ? error->message : "");
    }

    // The order of these members matters, as they are destroyed from last to first: the scoped
    // variables go before the bus, and the bus before the folders its services use.
    orvanta::testing::TempDir dir_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<orvanta::testing::PrivateSessionBus> bus_;
    std::vector<std::unique_ptr<ScopedEnv>> scoped_;
    ESourceRegistry* registry_ = nullptr;
    ECalClient* client_ = nullptr;
};

}  // namespace

// One event is stored beforehand, so the empty result before consent cannot be explained by an
// empty calendar. After consent, the same query over March returns that event.
TEST(EdsEventStore, NothingIsReadBeforeTheUserConnectsTheCalendar) {
    PrivateDesktop desktop;
    desktop.addEvent("UID:one\r\nSUMMARY:Point\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T100000Z\r\n");
    orvanta::testing::TempDir prefsDir;
    orvanta::platform::Preferences preferences(prefsDir / "preferences.json");
    events::EdsEventStore store(preferences);
    EXPECT_EQ(store.authorizationStatus(), events::AuthorizationStatus::notDetermined);
    EXPECT_TRUE(store.events(utc(3, 1, 0), utc(4, 1, 0)).empty());

    EXPECT_TRUE(store.requestFullAccess());
    EXPECT_EQ(store.authorizationStatus(), events::AuthorizationStatus::fullAccess);
    EXPECT_EQ(preferences.boolean(events::EdsEventStore::accessKey), true);
    // The consent outlives this object.
    EXPECT_EQ(events::EdsEventStore(preferences).authorizationStatus(), events::AuthorizationStatus::fullAccess);
    EXPECT_EQ(store.events(utc(3, 1, 0), utc(4, 1, 0)).size(), 1u);
}

// The consent cannot be written (a folder where the preferences file goes):
// it holds for this run, and the next run asks again.
TEST(EdsEventStore, AConsentThatCannotBeWrittenHoldsForThisRun) {
    PrivateDesktop desktop;
    desktop.addEvent("UID:one\r\nSUMMARY:Point\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T100000Z\r\n");
    orvanta::testing::TempDir prefsDir;
    orvanta::platform::Preferences preferences(prefsDir / "preferences.json");
    // Creating a subfolder turns the preferences path itself into a folder, so no file can be put
    // in its place. This is done after Preferences is built, so it starts from a path where
    // nothing exists.
    std::filesystem::create_directories(preferences.file() / "en travers");
    events::EdsEventStore store(preferences);
    EXPECT_TRUE(store.requestFullAccess());
    EXPECT_EQ(store.authorizationStatus(), events::AuthorizationStatus::fullAccess);
    EXPECT_EQ(store.events(utc(3, 1, 0), utc(4, 1, 0)).size(), 1u);
    // A second store on the same Preferences object sees no consent, so the unsaved answer must
    // live in the first store and not in the shared preferences.
    EXPECT_EQ(events::EdsEventStore(preferences).authorizationStatus(), events::AuthorizationStatus::notDetermined);
}

// Covers the mapping of properties, the expansion of a repeating event and the order of results,
// over a window from 10 March to 1 April.
TEST(EdsEventStore, ReadsEventsAndEachOccurrenceOfTheLocalCalendar) {
    PrivateDesktop desktop;
    desktop.addEvent(
        "UID:single\r\nSUMMARY:Démo Nordel\r\nDESCRIPTION:Ordre du jour\r\nSTATUS:TENTATIVE\r\n"
        "DTSTART;TZID=Europe/Paris:20250310T140000\r\nDTEND;TZID=Europe/Paris:20250310T150000\r\n"
        "ORGANIZER;CN=Moi:mailto:moi@example.com\r\n"
        "ATTENDEE;CN=Léa Roux:mailto:lea@nordel.fr\r\nATTENDEE;CN=Moi:MAILTO:Moi@Example.com\r\n"
        "ATTENDEE:mailto:paul@nordel.fr\r\n");
    // COUNT=3 gives 17, 24 and 31 March, all inside the window. Summer time starts in Paris on 30
    // March, between the last two.
    desktop.addEvent(
        "UID:weekly\r\nSUMMARY:Hebdo\r\nDTSTART;TZID=Europe/Paris:20250317T100000\r\n"
        "DTEND;TZID=Europe/Paris:20250317T103000\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n");
    // The end date of an all-day event is exclusive in iCalendar, so this one covers 12 March
    // alone.
    desktop.addEvent("UID:allday\r\nSUMMARY:Congé\r\nDTSTART;VALUE=DATE:20250312\r\nDTEND;VALUE=DATE:20250313\r\n");
    desktop.addEvent("UID:cancelled\r\nSUMMARY:Annulé\r\nSTATUS:CANCELLED\r\nDTSTART:20250311T090000Z\r\n"
                     "DTEND:20250311T100000Z\r\n");
    desktop.addEvent("UID:untitled\r\nDTSTART:20250313T090000Z\r\nDTEND:20250313T093000Z\r\n");
    // Lies past the end of the window and must be absent from the result.
    desktop.addEvent("UID:later\r\nSUMMARY:Plus tard\r\nDTSTART:20250601T090000Z\r\nDTEND:20250601T100000Z\r\n");

    orvanta::testing::TempDir prefsDir;
    orvanta::platform::Preferences preferences(prefsDir / "preferences.json");
    events::EdsEventStore store(preferences);
    ASSERT_TRUE(store.requestFullAccess());
    const auto found = store.events(utc(3, 10, 0), utc(4, 1, 0));

    std::vector<std::string> seen;
    // An event without an identifier shows up as "?" in the comparison.
    for (const auto& e : found) seen.push_back(e.identifier.value_or("?"));
    // The order follows the start times and not the order of insertion: the cancelled event of 11
    // March was added after the all-day one of 12 March, yet comes before it. Cancelled events are
    // returned with their status, not dropped.
    EXPECT_EQ(seen, (std::vector<std::string>{"single", "cancelled", "allday", "untitled", "weekly", "weekly",
                                              "weekly"}));
    const auto& single = found[0];
    EXPECT_EQ(single.title, "Démo Nordel");
    EXPECT_EQ(single.start, utc(3, 10, 13));
    EXPECT_EQ(single.end, utc(3, 10, 14));
    EXPECT_FALSE(single.isAllDay);
    EXPECT_EQ(single.status, events::EventStatus::tentative);
    EXPECT_EQ(single.notes, "Ordre du jour");
    EXPECT_EQ(single.attendees, (std::vector<events::Participant>{{"Léa Roux", "mailto:lea@nordel.fr", false},
                                                                  {"Moi", "mailto:Moi@Example.com", true},
                                                                  {std::nullopt, "mailto:paul@nordel.fr", false}}));
    EXPECT_EQ(found[1].status, events::EventStatus::cancelled);
    EXPECT_TRUE(found[2].isAllDay);
    EXPECT_EQ(found[3].title, std::nullopt);
    // Each occurrence on its own, at 10:00 in Paris.
    EXPECT_EQ(found[4].start, utc(3, 17, 9));
    // The wall clock stays at 10:00 while the UTC hour moves: 09:00 on 24 March in winter time,
    // 08:00 on 31 March in summer time.
    EXPECT_EQ(found[5].start, utc(3, 24, 9));
    EXPECT_EQ(found[6].start, utc(3, 31, 8));
}

// A failed connection must throw and leave the status undecided, so that failure is not remembered
// as an answer from the user.
TEST(EdsEventStore, AStoreThatCannotBeReachedIsAnError) {
    orvanta::testing::TempDir prefsDir;
    orvanta::platform::Preferences preferences(prefsDir / "preferences.json");
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    events::EdsEventStore store(preferences);
    EXPECT_THROW(store.requestFullAccess(), events::EventStoreError);
    EXPECT_EQ(store.authorizationStatus(), events::AuthorizationStatus::notDetermined);
}

}  // namespace edsEventStoreTests
