/*
 * Checks how a call record is sent to Pipedrive, by running whole pushes against a fake server and
 * comparing the requests it received. A push searches for the person by e-mail, creates one when
 * the search gives no usable id, posts the note with that id, then posts the activities one by
 * one. An error ends the sequence where it occurs, so the request count shows how far it got. The
 * last tests need no server: they call the request builder, the query encoding and the id reader
 * directly.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/PostCall/Exporter.hpp"
#include "core/tests/FakeCrmServer.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace pipedriveConnectorTests {

using nlohmann::json;
using orvanta::ActionItem;
using orvanta::CallRecord;
using orvanta::ConnectorError;
using orvanta::PipedriveConnector;
using orvanta::platform::Calendar;
using orvanta::testing::crmSampleCall;
using orvanta::testing::FakeCrmServer;
using orvanta::testing::ReceivedRequest;
using orvanta::testing::Reply;
namespace http = orvanta::platform::http;

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr const char* kSearchPath = "/v1/persons/search";
constexpr const char* kFound = R"({"success":true,"data":{"items":[{"result_score":1,"item":{"id":77,"name":"Jean"}}]}})";

// `due` is the deadline as words and ends up in the activity's note; `dueDate` is the moment that
// sets its due_date. Either can be given without the other.
ActionItem item(std::string owner, std::string task, std::optional<std::string> due = std::nullopt,
                std::optional<TimePoint> dueDate = std::nullopt) {
    ActionItem a;
    a.owner = std::move(owner);
    a.task = std::move(task);
    a.due = std::move(due);
    a.dueDate = dueDate;
    return a;
}

// Only ConnectorError is caught, so an exception of another type fails the test instead of passing
// for a message. The fallback text differs from each expected message, so a call that does not
// throw fails the comparison.
std::string errorDescription(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ConnectorError& e) {
        return e.what();
    }
    return "(no error)";
}

class PipedriveConnectorTest : public ::testing::Test {
protected:
    // The blanks around the token are deliberate: the header checks expect "tok-pd", so the
    // connector has to trim it.
    PipedriveConnector connector() { return PipedriveConnector("\ttok-pd ", server.url("/v1")); }
    void push(const CallRecord& record, bool includeTasks = true) {
        connector().push(record, includeTasks, http::HttpClient::shared());
    }

    // push is given no calendar here, so the process time zone is fixed to keep the expected due
    // dates the same on every machine.
    orvanta::testing::ScopedEnv zone{"TZ", "Europe/Paris"};
    FakeCrmServer server;
};

TEST_F(PipedriveConnectorTest, EmptyTokenIsNotConfigured) {
    // A token of blanks counts as empty, and the constructor itself throws, before there is
    // anything to push.
    EXPECT_EQ(errorDescription([] { PipedriveConnector(" \n", "https://api.example/v1"); }),
              "Pipedrive n'est pas configuré (Réglages → CRM)");
}

TEST_F(PipedriveConnectorTest, FoundPersonGetsTheNoteAndTheActivities) {
    server.script(std::string("GET ") + kSearchPath, {{200, kFound}});
    // Of the three items only the first becomes an activity: the one owned by "Interlocuteur" and
    // the one without a task are left out. That makes three requests: search, note, one activity.
    const CallRecord record = crmSampleCall({item("Moi", "Envoyer <l'offre>", "jeudi"),
                                             item("Interlocuteur", "Signer"), item("", "")});
    push(record);
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 3u);

    const auto& search = received[0];
    EXPECT_EQ(search.method, "GET");
    // The address is searched in lower case, and its plus sign goes out as %2B because a bare plus
    // in a query is commonly read as a space.
    EXPECT_EQ(search.target, "/v1/persons/search?term=jean.dupont%2Bcrm@exemple.fr&fields=email&exact_match=true&limit=1");
    EXPECT_EQ(search.header("x-api-token"), "tok-pd");
    EXPECT_FALSE(search.header("Content-Type"));
    EXPECT_TRUE(search.body.empty());

    EXPECT_EQ(received[1].method, "POST");
    EXPECT_EQ(received[1].path, "/v1/notes");
    EXPECT_EQ(received[1].header("x-api-token"), "tok-pd");
    EXPECT_EQ(received[1].header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(received[1].body), json({{"content", orvanta::CallExporter::crmNoteHTML(record)}, {"person_id", 77}}));
    // Comparing parsed JSON ignores the order of keys, so the raw text is checked as well for
    // content coming first.
    EXPECT_TRUE(received[1].body.starts_with(R"({"content":)"));

    EXPECT_EQ(received[2].path, "/v1/activities");
    // 14 March 09:30 UTC plus a day, in Paris.
    EXPECT_EQ(received[2].body, R"({"due_date":"2025-03-15","note":"Responsable : Moi\nÉchéance : jeudi",)"
                                R"("person_id":77,"subject":"Envoyer <l'offre>","type":"task"})");
    // The token travels in the header and must not show up in a URL.
    for (const auto& r : received) EXPECT_EQ(r.target.find("tok-pd"), std::string::npos);
}

TEST_F(PipedriveConnectorTest, UnknownPersonIsCreatedWithTheAddressAsTyped) {
    // An empty list, an id given as a string, null data and a body that is not JSON all count as
    // "not found" and lead to a creation, not to an error.
    const char* misses[] = {R"({"success":true,"data":{"items":[]}})",
                            R"({"data":{"items":[{"item":{"id":"77"}}]}})", R"({"data":null})", "<html>"};
    for (const char* miss : misses) {
        // A new server for each answer keeps the count of requests at three: search, creation,
        // note. Tasks are turned off in this push.
        FakeCrmServer crm;
        crm.script(std::string("GET ") + kSearchPath, {{200, miss}});
        crm.script("POST /v1/persons", {{201, R"({"success":true,"data":{"id":901,"name":"x"}})"}});
        PipedriveConnector("tok", crm.url("/v1")).push(crmSampleCall(), false, http::HttpClient::shared());
        const auto received = crm.requests();
        ASSERT_EQ(received.size(), 3u) << miss;
        EXPECT_EQ(received[1].path, "/v1/persons");
        EXPECT_EQ(received[1].body, R"({"email":[{"primary":true,"value":"Jean.Dupont+crm@Exemple.FR"}],)"
                                    R"("name":"Jean.Dupont+crm@Exemple.FR"})");
        EXPECT_EQ(json::parse(received[2].body)["person_id"], 901) << miss;
    }
}

TEST_F(PipedriveConnectorTest, CreationWithoutIdEndsThePushBeforeTheNote) {
    server.script(std::string("GET ") + kSearchPath, {{200, R"({"data":{"items":[]}})"}});
    server.script("POST /v1/persons", {{201, R"({"success":true})"}});
    EXPECT_EQ(errorDescription([&] { push(crmSampleCall()); }),
              "Réseau : Pipedrive n'a pas renvoyé l'identifiant de la personne créée");
    // The search and the creation were sent; without an id there is no person to attach the note
    // to, so nothing follows.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(PipedriveConnectorTest, CallWithoutContactAddressSendsNothing) {
    CallRecord record = crmSampleCall();
    // An address made of blanks is treated as missing, and the check comes before the search.
    record.contactEmail = "  ";
    EXPECT_EQ(errorDescription([&] { push(record); }),
              "Saisissez l'e-mail du contact pour associer le compte rendu dans votre CRM");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PipedriveConnectorTest, FailingActivityStopsAfterTheNote) {
    server.script(std::string("GET ") + kSearchPath, {{200, kFound}});
    // The replies are used in order: "Un" is accepted, "Deux" is refused and "Trois" is never
    // sent. With the search and the note that makes four requests, and what was posted before the
    // refusal stays posted.
    server.script("POST /v1/activities", {{201, "{}"}, {400, R"({"error":"bad due_date"})"}});
    EXPECT_EQ(errorDescription([&] { push(crmSampleCall({item("", "Un"), item("", "Deux"), item("", "Trois")})); }),
              R"(Réponse 400 : {"error":"bad due_date"})");
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(PipedriveActivityTest, DueDateIsTheItemsDayInTheGivenZone) {
    const PipedriveConnector connector("tok", "https://api.example/v1");
    const CallRecord record = crmSampleCall();
    // Half an hour before midnight UTC, this moment is 00:30 on the 14th in Paris but 19:30 on the
    // 13th in New York, so a date taken in the wrong zone shows up as a different day.
    const TimePoint lateOn13thUtc{std::chrono::seconds{1741908600}};  // 2025-03-13T23:30:00Z
    struct Case {
        std::optional<TimePoint> dueDate;
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {lateOn13thUtc, "Europe/Paris", "2025-03-14"},
        {lateOn13thUtc, "America/New_York", "2025-03-13"},
        {std::nullopt, "Europe/Paris", "2025-03-15"},
        // The call started at 05:30 in New York: a day later is still the 15th.
        {std::nullopt, "America/New_York", "2025-03-15"},
    };
    for (const auto& c : cases) {
        const auto request = connector.activityRequest(item("", "x", std::nullopt, c.dueDate), record, std::nullopt,
                                                       Calendar::inTimeZone(c.zone));
        const json body = json::parse(request.body);
        EXPECT_EQ(body["due_date"], c.expected) << c.zone;
        // Without a person the key is left out altogether, not sent as null.
        EXPECT_FALSE(body.contains("person_id"));
    }
}

TEST(PipedriveActivityTest, SubjectIsCutAndNoteEscaped) {
    const PipedriveConnector connector("tok", "https://api.example/v1");
    const auto request = connector.activityRequest(item("<Paul>", std::string(190, 'a') + "<b>bold</b>xyz", "<lundi>"),
                                                   crmSampleCall(), 5, Calendar::inTimeZone("Europe/Paris"));
    const json body = json::parse(request.body);
    // The subject is cut at 200 characters: the 190 letters plus the first ten of the rest. Its
    // angle brackets stay as they are, while those in the note are replaced by ‹ and ›.
    EXPECT_EQ(body["subject"], std::string(190, 'a') + "<b>bold</b");
    EXPECT_EQ(body["note"], "Responsable : ‹Paul›\nÉchéance : ‹lundi›");
    EXPECT_EQ(body["type"], "task");
    EXPECT_EQ(body["person_id"], 5);
}

TEST(PipedriveValuesTest, QueryEncodingAndAnswerIds) {
    EXPECT_EQ(PipedriveConnector::percentEncoded("Az09-._~@"), "Az09-._~@");
    // Encoding works on UTF-8 bytes, so é gives two escapes, %C3%A9, and a space gives %20, not a
    // plus.
    EXPECT_EQ(PipedriveConnector::percentEncoded("a+b c&d=é/"), "a%2Bb%20c%26d%3D%C3%A9%2F");

    struct Case {
        const char* body;
        std::optional<std::int64_t> id;
    };
    // The id is read from the first search result or directly from data, as in a creation's
    // answer. Only an integer that fits std::int64_t counts: a fraction, a boolean or
    // 18446744073709551615, which is beyond that range, gives no id instead of a rounded or
    // wrapped one.
    const Case cases[] = {
        {R"({"data":{"items":[{"item":{"id":12}}]}})", 12},
        {R"({"data":{"id":13}})", 13},
        {R"({"data":{"items":[{"item":{"id":12.5}}]}})", std::nullopt},
        {R"({"data":{"items":[{"item":{"id":true}}]}})", std::nullopt},
        {R"({"data":{"items":[]}})", std::nullopt},
        {R"({"data":[1]})", std::nullopt},
        {R"({"data":{"id":18446744073709551615}})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PipedriveConnector::personID(c.body), c.id) << c.body;
}

}  // namespace

}  // namespace pipedriveConnectorTests
