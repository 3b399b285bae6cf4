/*
 * Tests the webhook connector from address check to delivery. The first cases exercise its
 * building blocks without a network: which addresses it accepts, how it signs, and the exact bytes
 * of the JSON document. Later ones look at the finished request and then post it to a local fake
 * server, where the signature is recomputed from the received body. What ties them together is
 * that the signature, the timestamp header and the document's sent_at must all describe one
 * instant and the same bytes.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/tests/FakeCrmServer.hpp"
#include "platform/Http/HttpClient.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

namespace webhookConnectorTests {

using namespace std::chrono_literals;
using nlohmann::json;
using orvanta::ActionItem;
using orvanta::CallRecord;
using orvanta::ConnectorError;
using orvanta::WebhookConnector;
using orvanta::testing::crmSampleCall;
using orvanta::testing::FakeCrmServer;
using orvanta::testing::Reply;
namespace http = orvanta::platform::http;

namespace {

const auto kNow = std::chrono::system_clock::time_point{std::chrono::seconds{1741945200}};  // 2025-03-14T09:40:00Z

TEST(WebhookConnectorTest, AcceptsHttpsAnywhereAndHttpOnlyToThisComputer) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://hooks.example.com/in", true},
        {"HTTPS://Hooks.Example.COM/in", true},
        {"https://10.0.0.5/hook", true},
        {"http://localhost:8080/hook", true},
        {"http://127.0.0.1/hook", true},
        {"http://[::1]:9000/hook", true},
        {"HTTP://LOCALHOST/hook", true},
        {"http://192.168.1.20/hook", false},
        {"http://hooks.example.com/in", false},
        {"https://169.254.10.10/latest", false},
        {"https://0.0.0.0/", false},
        {"https://[fe80::1]/", false},
        {"https://user:pw@hooks.example.com/in", false},
        {"https://user@hooks.example.com/in", false},
        {"hooks.example.com/in", false},
        {"ftp://hooks.example.com/in", false},
        {"javascript:alert(1)", false},
        {"https:///nohost", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Every address goes through both isAllowed and the constructor, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(WebhookConnector::isAllowed(c.url), c.allowed) << c.url;
        if (c.allowed) {
            EXPECT_NO_THROW(WebhookConnector(c.url, std::nullopt)) << c.url;
        } else {
            // A plain try block is used because the kind carried inside the exception is checked
            // as well as its type.
            try {
                WebhookConnector connector(c.url, std::nullopt);
                ADD_FAILURE() << "accepted " << c.url;
            } catch (const ConnectorError& e) {
                EXPECT_TRUE(std::holds_alternative<ConnectorError::InvalidURL>(e.kind())) << c.url;
            }
        }
    }
}

// Whitespace around the address goes, but a secret of two spaces is a real key and must survive.
// Only the empty string counts as having no secret.
TEST(WebhookConnectorTest, AddressIsTrimmedAndSecretKeptAsTyped) {
    const WebhookConnector connector(" \thttps://hooks.example.com/in?key=1\n", std::string("  "));
    EXPECT_EQ(connector.url(), "https://hooks.example.com/in?key=1");
    EXPECT_EQ(connector.secret(), std::optional<std::string>("  "));
    EXPECT_EQ(WebhookConnector("https://hooks.example.com/in", std::string()).secret(), std::nullopt);
}

TEST(WebhookConnectorTest, SignatureIsTheStandardHmacOfTimestampDotBody) {
    // Worked out with an independent HMAC-SHA256 tool over "1741944600.{\"a\":1}".
    EXPECT_EQ(WebhookConnector::signature(R"({"a":1})", "1741944600", "s3cr3t"),
              "sha256=87bf3e25ad5373282bb2f1b81fc8cc5e6e08149065a5a86871fc9ef9044ed946");
    // Changing one digit of the body gives an unrelated signature.
    EXPECT_EQ(WebhookConnector::signature(R"({"a":2})", "1741944600", "s3cr3t"),
              "sha256=afce8349517ff4a13102060eaee182da278dc13f701677181718b7ddcf619a91");
    // A secret made of spaces signs like any other, so trimming it would break receivers that hold
    // the same key.
    EXPECT_EQ(WebhookConnector::signature(R"({"a":1})", "1741944600", "  "),
              "sha256=3b12e1fdda761ab869e4fede997a54731af194c122adf0eb4e6072db84b83e1d");
    // The timestamp is part of the signed text, so one second's difference must change the result
    // even with an equal body and key.
    EXPECT_NE(WebhookConnector::signature(R"({"a":1})", "1741944601", "s3cr3t"),
              WebhookConnector::signature(R"({"a":1})", "1741944600", "s3cr3t"));
}

TEST(WebhookConnectorTest, DocumentIsCompactSortedAndEscapesSlashes) {
    ActionItem item;
    item.owner = "Moi";
    item.task = "Envoyer l'offre";
    item.due = "jeudi";
    item.dueDate = std::chrono::system_clock::time_point{std::chrono::seconds{1742428800}};  // 2025-03-20T00:00:00Z
    const CallRecord record = crmSampleCall({item});
    // The raw text is examined before parsing, because parsing loses key order, whitespace and the
    // way slashes were escaped.
    const std::string bytes = WebhookConnector::payload(record, kNow);

    // Sorted keys put call first at the top level and contactEmail first inside it.
    EXPECT_TRUE(bytes.starts_with(R"({"call":{"contactEmail":)")) << bytes;
    EXPECT_NE(bytes.find(R"("event":"call.completed","sent_at":"2025-03-14T09:40:00Z","version":1})"),
              std::string::npos);
    // JSON allows a slash to be written with a backslash before it; a parser gives back the plain
    // slash.
    EXPECT_NE(bytes.find(R"("Offre n\/a")"), std::string::npos);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_NE(bytes.find(R"("dueDate":"2025-03-20T00:00:00Z")"), std::string::npos);

    const json doc = json::parse(bytes);
    const json& call = doc["call"];
    EXPECT_EQ(call["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(call["startedAt"], "2025-03-14T09:30:00Z");
    EXPECT_EQ(call["durationSeconds"], 599);
    // The JSON library treats 599 and 599.0 as equal, so the integer type needs a check of its
    // own.
    EXPECT_TRUE(call["durationSeconds"].is_number_integer());
    EXPECT_EQ(call["contactEmail"], record.contactEmail);
    EXPECT_EQ(call["title"], "Démo Acme");
    EXPECT_EQ(call["notesMarkdown"], orvanta::CallExporter::markdown(record));
    EXPECT_EQ(call["summary"]["next_step"], "Rappeler lundi");
    EXPECT_EQ(call["summary"]["action_items"][0]["task"], "Envoyer l'offre");
}

// A missing summary drops its key altogether, whereas an empty contact address stays in the
// document as an empty string.
TEST(WebhookConnectorTest, CallWithoutSummaryOrContact) {
    CallRecord record = crmSampleCall();
    record.summary.reset();
    record.contactEmail.clear();
    const json call = json::parse(WebhookConnector::payload(record, kNow))["call"];
    EXPECT_FALSE(call.contains("summary"));
    EXPECT_EQ(call["contactEmail"], "");
    EXPECT_EQ(call["title"], record.title());
    EXPECT_TRUE(std::string(call["title"]).starts_with("Appel du "));

    // JSON has no number for NaN, so the payload must fail with an exception instead of producing
    // a document.
    record.duration = std::nan("");
    EXPECT_THROW(WebhookConnector::payload(record, kNow), std::domain_error);
}

TEST(WebhookConnectorTest, RequestCarriesTimestampAndSignatureOfTheSameInstant) {
    const WebhookConnector signedHook("https://hooks.example.com/in", std::string("s3cr3t"));
    // The extra 999 ms must be cut off in both places. If the header truncated and the document
    // rounded, they would read 1741945200 and one second later.
    const auto request = signedHook.request(crmSampleCall(), kNow + 999ms);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://hooks.example.com/in");
    EXPECT_EQ(request.stallTimeout, 20s);
    EXPECT_EQ(request.headers.find("Content-Type"), "application/json");
    EXPECT_EQ(request.headers.find("X-Timestamp"), "1741945200");
    EXPECT_EQ(json::parse(request.body)["sent_at"], "2025-03-14T09:40:00Z");
    // Signing request.body itself proves that the header covers the bytes to be sent, not a second
    // serialization.
    EXPECT_EQ(request.headers.find("X-Signature"),
              WebhookConnector::signature(request.body, "1741945200", "s3cr3t"));

    const WebhookConnector unsignedHook("https://hooks.example.com/in", std::nullopt);
    // Without a secret the header is left out, not sent empty.
    EXPECT_FALSE(unsignedHook.request(crmSampleCall(), kNow).headers.contains("X-Signature"));
}

TEST(WebhookConnectorTest, SendPostsTheSignedDocumentToTheExactAddress) {
    FakeCrmServer receiver;
    // The script is keyed by method and path without the query, while the recorded target further
    // down must still contain the query.
    receiver.script("POST /hooks/in", {{202, ""}});
    const WebhookConnector hook(receiver.url("/hooks/in?source=orva"), std::string("s3cr3t"));
    // A 202 reply counts as success: an exception from send would fail the test here.
    hook.send(crmSampleCall(), http::HttpClient::shared());

    const auto received = receiver.requests();
    // Stops the test before received[0] is read from an empty list.
    ASSERT_EQ(received.size(), 1u);
    const auto& post = received[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/hooks/in?source=orva");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    const auto timestamp = post.header("X-Timestamp");
    ASSERT_TRUE(timestamp);
    // What a receiver does: recompute the signature over the raw body it got.
    EXPECT_EQ(post.header("X-Signature"), WebhookConnector::signature(post.body, *timestamp, "s3cr3t"));
    // The send call is given no time, so the test cannot know the instant used. It checks instead
    // that sent_at and X-Timestamp name the same second.
    const auto sentAt = orvanta::parseInternetDate(std::string(json::parse(post.body)["sent_at"]));
    ASSERT_TRUE(sentAt);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(sentAt->time_since_epoch()).count(),
              std::stoll(*timestamp));
    EXPECT_FALSE(post.header("Authorization"));
}

TEST(WebhookConnectorTest, RefusedPostFailsWithItsStatus) {
    FakeCrmServer receiver;
    receiver.script("POST /gone", {{410, "webhook supprimé"}});
    const WebhookConnector hook(receiver.url("/gone"), std::nullopt);
    try {
        hook.send(crmSampleCall(), http::HttpClient::shared());
        ADD_FAILURE() << "no error";
    } catch (const ConnectorError& e) {
        // The message joins the status code with the text of the reply body, here 410 and the
        // server's own words.
        EXPECT_EQ(e.errorDescription(), "Réponse 410 : webhook supprimé");
    }
    // Reading with at(0) throws if no request arrived, so this also shows that the refused post
    // reached the server.
    EXPECT_FALSE(receiver.requests().at(0).header("X-Signature"));
}

}  // namespace

}  // namespace webhookConnectorTests
