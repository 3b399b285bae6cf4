/*
 * Drives HubSpotConnector against a FakeCrmServer and checks the exact requests it sends: a
 * contact search, then a note, then one task for each action item that qualifies. The server
 * answers what a test scripted for a method and path and records what it receives, so order,
 * headers and bodies can be compared afterwards. Failures surface as ConnectorError with the
 * French text meant for the user. A push stops at the first failure and leaves what it already
 * created in place.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/PostCall/Exporter.hpp"
#include "core/tests/FakeCrmServer.hpp"
#include "platform/Http/HttpClient.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace hubSpotConnectorTests {

using nlohmann::json;
using orvanta::ActionItem;
using orvanta::CallRecord;
using orvanta::ConnectorError;
using orvanta::HubSpotConnector;
using orvanta::testing::crmSampleCall;
using orvanta::testing::FakeCrmServer;
using orvanta::testing::ReceivedRequest;
using orvanta::testing::Reply;
namespace http = orvanta::platform::http;

namespace {

// Milliseconds since 1970, the unit expected in hs_timestamp. The sample call's note carries this
// start, and a task carries the start plus one day.
constexpr std::int64_t kStartMs = 1741944600000;
constexpr std::int64_t kDayMs = 86400000;

ActionItem item(std::string owner, std::string task, std::optional<std::string> due = std::nullopt,
                bool done = false) {
    ActionItem a;
    a.owner = std::move(owner);
    a.task = std::move(task);
    a.due = std::move(due);
    a.done = done;
    return a;
}

class HubSpotConnectorTest : public ::testing::Test {
protected:
    // The blanks around the token and the slash ending the base address are deliberate input: each
    // push then also proves that the header holds the bare token and that paths don't start with a
    // double slash.
    HubSpotConnector connector() { return HubSpotConnector(" tok-123 \n", server.url("/")); }

    // Returns everything the server has received so far, not just this push's requests. A test
    // that pushes more than once must count from the previous size.
    std::vector<ReceivedRequest> push(const CallRecord& record, bool includeTasks = true) {
        connector().push(record, includeTasks, http::HttpClient::shared());
        return server.requests();
    }

    FakeCrmServer server;
};

TEST_F(HubSpotConnectorTest, EmptyTokenIsNotConfigured) {
    for (const char* token : {"", "  \n\t"}) {
        try {
            // The constructor itself rejects a blank token, before any server is involved.
            HubSpotConnector c(token);
            ADD_FAILURE() << "accepted '" << token << "'";
        } catch (const ConnectorError& e) {
            EXPECT_EQ(e.errorDescription(), "HubSpot n'est pas configuré (Réglages → CRM)");
        }
    }
    EXPECT_EQ(HubSpotConnector(" tok ").token(), "tok");
    EXPECT_EQ(HubSpotConnector("tok").base(), "https://api.hubapi.com");
}

TEST_F(HubSpotConnectorTest, PushFindsTheContactThenWritesNoteAndTasks) {
    server.script("POST /crm/v3/objects/contacts/search", {{200, R"({"total":1,"results":[{"id":"501"}]})"}});
    // Three of the six items become tasks: the second has no task text, and the third and fourth
    // belong to the other party, recognised in any letter case and with the article in front. With
    // the search and the note that makes five requests.
    std::vector<ActionItem> items = {
        item("Moi", "Envoyer <b>l'offre</b>", "jeudi"),
        item("", "", "demain"),                       // no task text
        item("Interlocuteur", "Valider le budget"),    // the other party's
        item("l'INTERLOCUTEUR", "Rappeler"),
        item("", "Préparer la démo", std::nullopt, true),  // done items go too
        item("<script>", std::string(300, 't'), std::string("<i>")),
    };
    const CallRecord record = crmSampleCall(items);
    const auto received = push(record);

    // Fatal on purpose, because the checks below index into the list.
    ASSERT_EQ(received.size(), 5u);
    for (const auto& r : received) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(received[0].path, "/crm/v3/objects/contacts/search");
    // Compared as text, so the sorted key order matters as well. The address is sent in lower case
    // although the record holds it with capitals.
    EXPECT_EQ(received[0].body,
              R"({"filterGroups":[{"filters":[{"operator":"EQ","propertyName":"email",)"
              R"("value":"jean.dupont+crm@exemple.fr"}]}],"limit":1,"properties":["email","firstname","lastname"]})");

    EXPECT_EQ(received[1].path, "/crm/v3/objects/notes");
    const json note = json::parse(received[1].body);
    EXPECT_EQ(note["properties"]["hs_note_body"], orvanta::CallExporter::crmNoteHTML(record));
    EXPECT_EQ(note["properties"]["hs_timestamp"], kStartMs);
    EXPECT_EQ(note["associations"],
              json::parse(R"([{"to":{"id":"501"},"types":[{"associationCategory":"HUBSPOT_DEFINED","associationTypeId":202}]}])"));
    // Slashes go out escaped in the raw bytes. A JSON parser gives back the plain slash, so the
    // parsed comparison above can't see this.
    EXPECT_NE(received[1].body.find(R"(<\/strong>)"), std::string::npos);

    std::vector<json> tasks;
    for (std::size_t i = 2; i < received.size(); ++i) {
        EXPECT_EQ(received[i].path, "/crm/v3/objects/tasks");
        tasks.push_back(json::parse(received[i].body));
    }
    // The due text "jeudi" is not turned into a date: it is copied into the body, while the
    // timestamp is simply one day after the call's start. The subject keeps its angle brackets,
    // unlike the body.
    EXPECT_EQ(tasks[0]["properties"],
              json({{"hs_task_body", "Responsable : Moi\nÉchéance : jeudi"}, {"hs_task_priority", "MEDIUM"},
                    {"hs_task_status", "NOT_STARTED"}, {"hs_task_subject", "Envoyer <b>l'offre</b>"},
                    {"hs_task_type", "TODO"}, {"hs_timestamp", kStartMs + kDayMs}}));
    // The link type depends on the object: 202 ties a note to the contact, 204 a task.
    EXPECT_EQ(tasks[0]["associations"][0]["types"][0]["associationTypeId"], 204);
    EXPECT_EQ(tasks[1]["properties"]["hs_task_subject"], "Préparer la démo");
    EXPECT_EQ(tasks[1]["properties"]["hs_task_body"], "");
    // Text from the call never becomes markup in the CRM's task body.
    EXPECT_EQ(tasks[2]["properties"]["hs_task_body"], "Responsable : ‹script›\nÉchéance : ‹i›");
    // The subject is cut to 250 characters out of the 300 given.
    EXPECT_EQ(tasks[2]["properties"]["hs_task_subject"], std::string(250, 't'));
}

// An absent due and an empty one are different inputs: the first leaves its line out, the second
// writes the label with nothing after it.
TEST_F(HubSpotConnectorTest, AnEmptyDueTextStillGivesItsLine) {
    EXPECT_EQ(orvanta::CRMTasks::body(item("", "x", std::string())), "Échéance : ");
    EXPECT_EQ(orvanta::CRMTasks::body(item("Moi", "x")), "Responsable : Moi");
}

TEST_F(HubSpotConnectorTest, UnknownContactStopsBeforeTheNote) {
    // No match, a numeric id, missing results, broken JSON and a root that is an array must all
    // read as an unknown contact, so a malformed answer never leads to a note without its contact.
    const char* answers[] = {
        R"({"total":0,"results":[]})",
        R"({"results":[{"id":501}]})",
        R"({"total":0})",
        "not json",
        R"([{"id":"501"}])",
    };
    for (const char* answer : answers) {
        // A new server for each answer, so that a count of one means the search and nothing after
        // it.
        FakeCrmServer crm;
        crm.script("POST /crm/v3/objects/contacts/search", {{200, answer}});
        try {
            HubSpotConnector("tok", crm.url("/")).push(crmSampleCall(), true, http::HttpClient::shared());
            ADD_FAILURE() << "pushed with " << answer;
        } catch (const ConnectorError& e) {
            // The message shows the address as recorded, capitals included, so the user can
            // recognise it.
            EXPECT_EQ(e.errorDescription(), "Aucun contact avec l'e-mail Jean.Dupont+crm@Exemple.FR dans votre CRM : "
                                            "vérifiez l'adresse ou créez la fiche")
                << answer;
        }
        EXPECT_EQ(crm.requests().size(), 1u) << answer;
    }
}

TEST_F(HubSpotConnectorTest, CallWithoutContactWritesUnassociatedNoteAndTasks) {
    CallRecord record = crmSampleCall({item("Moi", "Relancer")});
    // Blank text counts as no contact: the search is skipped, and both objects are still created
    // with an empty association list.
    record.contactEmail = " \n";
    const auto received = push(record);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].path, "/crm/v3/objects/notes");
    EXPECT_EQ(json::parse(received[0].body)["associations"], json::array());
    EXPECT_EQ(json::parse(received[1].body)["associations"], json::array());
}

TEST_F(HubSpotConnectorTest, OnlyTheNoteWithoutTasksToPush) {
    server.script("POST /crm/v3/objects/contacts/search", {{200, R"({"results":[{"id":"7"}]})"}});
    CallRecord noSummary = crmSampleCall();
    noSummary.summary.reset();
    const CallRecord noItems = crmSampleCall();
    const CallRecord withItems = crmSampleCall({item("Moi", "Relancer")});

    struct Case {
        const CallRecord* record;
        bool includeTasks;
    };
    std::size_t before = 0;
    // Three separate reasons for having no tasks: the flag is off, the summary is missing, or it
    // has no items. Each push adds exactly two requests, search and note, to the server's running
    // list.
    for (const auto& c : {Case{&withItems, false}, Case{&noSummary, true}, Case{&noItems, true}}) {
        const auto received = push(*c.record, c.includeTasks);
        ASSERT_EQ(received.size(), before + 2);
        EXPECT_EQ(received.back().path, "/crm/v3/objects/notes");
        before = received.size();
    }
}

TEST_F(HubSpotConnectorTest, FailureStopsThePushAndKeepsWhatWasCreated) {
    server.script("POST /crm/v3/objects/contacts/search", {{200, R"({"results":[{"id":"501"}]})"}});
    // Replies are used in order: the first task is accepted, the second gets 429. The third item
    // is therefore never sent.
    server.script("POST /crm/v3/objects/tasks", {{201, "{}"}, {429, R"({"message":"rate limit"})"}});
    try {
        push(crmSampleCall({item("Moi", "Un"), item("Moi", "Deux"), item("Moi", "Trois")}));
        ADD_FAILURE() << "no error";
    } catch (const ConnectorError& e) {
        EXPECT_EQ(e.errorDescription(), R"(Réponse 429 : {"message":"rate limit"})");
    }
    // Read from the server directly, since the push threw before it could return its list.
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 4u);  // search, note, first task, failed second task
    EXPECT_EQ(json::parse(received[3].body)["properties"]["hs_task_subject"], "Deux");
}

TEST_F(HubSpotConnectorTest, ContactIdReadsOnlyAStringId) {
    // The id must be a JSON string: 42 as a number gives nullopt, as do an entry that is no object
    // and an empty body. Without an id, association yields an empty array, not null.
    EXPECT_EQ(HubSpotConnector::contactID(R"({"results":[{"id":"42","properties":{}}]})"), "42");
    EXPECT_EQ(HubSpotConnector::contactID(R"({"results":[{"id":42}]})"), std::nullopt);
    EXPECT_EQ(HubSpotConnector::contactID(R"({"results":["42"]})"), std::nullopt);
    EXPECT_EQ(HubSpotConnector::contactID(""), std::nullopt);
    EXPECT_EQ(HubSpotConnector::association(std::nullopt, 202), json::array());
}

}  // namespace

}  // namespace hubSpotConnectorTests
