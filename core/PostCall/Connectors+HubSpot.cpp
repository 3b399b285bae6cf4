/*
 * Turns a finished call into HubSpot requests and sends them in order: find the contact, write the
 * note, then write the tasks. Builders such as noteRequest only assemble a Request, while push is
 * where they are sent, through Net::perform. The contact id read from the search answer is passed
 * on to the later builders, which turn it into an association. A failed step throws, so the steps
 * after it don't run.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/JsonText.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {

using nlohmann::json;

namespace {

// Sent as associationTypeId beside the HUBSPOT_DEFINED category, so each must stay paired with its
// own object: the first with notes, the second with tasks.
constexpr int noteToContact = 202;
constexpr int taskToContact = 204;

// Milliseconds since the Unix epoch, the form both hs_timestamp properties are sent in; any finer
// fraction is dropped.
std::int64_t milliseconds(std::chrono::system_clock::time_point date) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

}  // namespace

HubSpotConnector::HubSpotConnector(std::string_view token, std::string base)
    : token_(platform::text::trimmedWhitespace(token)), base_(std::move(base)) {
    // Checked after trimming, so a token made only of spaces is refused here and no request goes
    // out with an empty Bearer value.
    if (token_.empty()) throw ConnectorError(ConnectorError::NotConfigured{"HubSpot"});
}

platform::http::Request HubSpotConnector::post(std::string_view path, const json& body) const {
    auto r = Net::request("POST", Net::appending(base_, path));
    r.headers.set("Authorization", "Bearer " + token_);
    r.headers.set("Content-Type", "application/json");
    r.body = compactJson(body);
    return r;
}

platform::http::Request HubSpotConnector::contactSearchRequest(std::string_view email) const {
    // The address is lowercased before the EQ comparison, and the limit of 1 below matches
    // contactID, which reads just the first result.
    const json filter = {{"operator", "EQ"}, {"propertyName", "email"}, {"value", platform::text::lowercased(email)}};
    const json body = {
        {"filterGroups", json::array({{{"filters", json::array({filter})}}})},
        {"limit", 1},
        {"properties", json::array({"email", "firstname", "lastname"})},
    };
    return post("crm/v3/objects/contacts/search", body);
}

platform::http::Request HubSpotConnector::noteRequest(const CallRecord& record,
                                                      const std::optional<std::string>& contactID) const {
    // The note is dated at the start of the call, not at the moment of the push. Without a contact
    // the associations array is empty and the note is still sent.
    const json body = {
        {"associations", association(contactID, noteToContact)},
        {"properties",
         {{"hs_note_body", CallExporter::crmNoteHTML(record)}, {"hs_timestamp", milliseconds(record.startedAt)}}},
    };
    return post("crm/v3/objects/notes", body);
}

// The spoken deadline reaches HubSpot as text in the task body, while hs_timestamp comes from the
// call's start: a call begun on 14 March at 09:30 UTC gives 15 March at 09:30 UTC. The subject is
// clamped to 250.
platform::http::Request HubSpotConnector::taskRequest(const ActionItem& item, const CallRecord& record,
                                                      const std::optional<std::string>& contactID) const {
    // The task falls due a day after the call, whatever was said about it.
    const json properties = {
        {"hs_task_body", CRMTasks::body(item)},
        {"hs_task_priority", "MEDIUM"},
        {"hs_task_status", "NOT_STARTED"},
        {"hs_task_subject", Graphemes::clamped(item.task, 250, "")},
        {"hs_task_type", "TODO"},
        {"hs_timestamp", milliseconds(record.startedAt + std::chrono::hours(24))},
    };
    const json body = {{"associations", association(contactID, taskToContact)}, {"properties", properties}};
    return post("crm/v3/objects/tasks", body);
}

json HubSpotConnector::association(const std::optional<std::string>& contactID, int typeID) {
    // An empty array, not null, keeps the key an array in both cases, so the builders need no
    // branch of their own.
    if (!contactID) return json::array();
    const json type = {{"associationCategory", "HUBSPOT_DEFINED"}, {"associationTypeId", typeID}};
    return json::array({{{"to", {{"id", *contactID}}}, {"types", json::array({type})}}});
}

std::optional<std::string> HubSpotConnector::contactID(std::string_view body) {
    // With exceptions turned off, malformed JSON gives a discarded value that is not an object, so
    // it ends as "no contact" like an empty result list. {"results":[{"id":"51"}]} gives "51"; a
    // numeric 51 gives nothing.
    const json answer = json::parse(body, nullptr, false);
    if (!answer.is_object()) return std::nullopt;
    const auto results = answer.find("results");
    if (results == answer.end() || !results->is_array() || results->empty()) return std::nullopt;
    const json& first = results->front();
    if (!first.is_object()) return std::nullopt;
    const auto id = first.find("id");
    if (id == first.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

void HubSpotConnector::push(const CallRecord& record, bool includeTasks, platform::http::HttpClient& client,
                            std::stop_token stop) const {
    const std::string email(platform::text::trimmedWhitespace(record.contactEmail));
    std::optional<std::string> contact;
    if (!email.empty()) {
        contact = contactID(Net::perform(contactSearchRequest(email), client, stop));
        // Thrown before the note is posted, so an address unknown to HubSpot leaves nothing
        // written. A call without an address skips the search and goes on with no contact.
        if (!contact) throw ConnectorError(ConnectorError::ContactNotFound{email});
    }
    Net::perform(noteRequest(record, contact), client, stop);
    // The action items live in the summary, so a call without one ends with its note.
    if (!includeTasks || !record.summary) return;
    for (const ActionItem& item : record.summary->actionItems) {
        if (!CRMTasks::isPushed(item)) continue;
        Net::perform(taskRequest(item, record, contact), client, stop);
    }
}

}  // namespace orvanta
