/*
 * Sends a finished call to Pipedrive as a note and optional task activities tied to one person.
 * push searches for that person by e-mail and creates one when the search yields no id, then hands
 * the id to the note and activity builders. GET and POST requests both start in authorized, which
 * adds the token header. Answers are read by personID, which accepts the search and the creation
 * shapes, so push treats both steps alike.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/JsonText.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {

using nlohmann::json;

namespace {

// A JSON integer that fits the id type; a float, a string or a bool is no id.
std::optional<std::int64_t> integer(const json& value) {
    // True for signed and unsigned integers alike, which is why the range check below looks at the
    // unsigned case separately.
    if (value.is_number_integer()) {
        // Above INT64_MAX the conversion would yield a different number: 9223372036854775807
        // passes, 9223372036854775808 is refused.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// Null when the value is not an object or lacks the key; a key holding JSON null still gives a
// pointer. The pointer leads into `object`, so the parsed answer must outlive it.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

PipedriveConnector::PipedriveConnector(std::string_view token, std::string base)
    : token_(platform::text::trimmedWhitespace(token)), base_(std::move(base)) {
    if (token_.empty()) throw ConnectorError(ConnectorError::NotConfigured{"Pipedrive"});
}

// Builds on the shared timeouts of Net::request. A new kind of request should start here too, so
// that the token header and its redirect rule stay together.
platform::http::Request PipedriveConnector::authorized(std::string method, std::string_view path) const {
    auto r = Net::request(std::move(method), Net::appending(base_, path));
    r.headers.set("x-api-token", token_);
    // The token must not follow a redirect to another origin.
    r.credentialHeaders = {"x-api-token"};
    return r;
}

platform::http::Request PipedriveConnector::post(std::string_view path, const json& body) const {
    auto r = authorized("POST", path);
    r.headers.set("Content-Type", "application/json");
    r.body = compactJson(body);
    return r;
}

// Escaping matters for addresses with a plus sign: "a+b" becomes "a%2Bb", where a bare "+" in a
// query is commonly read as a space.
std::string PipedriveConnector::percentEncoded(std::string_view value) { return UrlParts::percentEncoded(value, "@"); }

platform::http::Request PipedriveConnector::personSearchRequest(std::string_view email) const {
    auto r = authorized("GET", "persons/search");
    // Lowercased first, then encoded, so the escapes keep their own case. The query is appended
    // directly, which relies on the path having none yet.
    r.url += "?term=" + percentEncoded(platform::text::lowercased(email)) + "&fields=email&exact_match=true&limit=1";
    return r;
}

platform::http::Request PipedriveConnector::personCreateRequest(std::string_view email, std::string_view name) const {
    // An empty name falls back to the address, so the person is not created nameless.
    const json body = {
        {"email", json::array({{{"primary", true}, {"value", email}}})},
        {"name", name.empty() ? email : name},
    };
    return post("persons", body);
}

platform::http::Request PipedriveConnector::noteRequest(const CallRecord& record,
                                                        std::optional<std::int64_t> personID) const {
    json body = {{"content", CallExporter::crmNoteHTML(record)}};
    // Without an id the key is left out altogether instead of being sent as null.
    if (personID) body["person_id"] = *personID;
    return post("notes", body);
}

platform::http::Request PipedriveConnector::activityRequest(const ActionItem& item, const CallRecord& record,
                                                            std::optional<std::int64_t> personID,
                                                            const platform::Calendar& calendar) const {
    // The item's own date wins; otherwise the task is due 24 hours after the call began. A call on
    // 14 March 2025 at 09:30 without a due date gives "2025-03-15" in a UTC calendar.
    const auto due = item.dueDate.value_or(record.startedAt + std::chrono::hours(24));
    json body = {
        {"due_date", calendar.format(due, "yyyy-MM-dd", "en_US_POSIX")},
        {"note", CRMTasks::body(item)},
        {"subject", Graphemes::clamped(item.task, 200, "")},
        {"type", "task"},
    };
    if (personID) body["person_id"] = *personID;
    return post("activities", body);
}

std::optional<std::int64_t> PipedriveConnector::personID(std::string_view body) {
    // Malformed JSON becomes a discarded value, for which member returns null, so it ends as no id
    // without an exception.
    const json answer = json::parse(body, nullptr, false);
    const json* data = member(answer, "data");
    if (data == nullptr || !data->is_object()) return std::nullopt;
    // A creation answer carries the person itself.
    if (const json* id = member(*data, "id")) return integer(*id);
    // Reached only when data has no "id" key. {"data":{"items":[{"item":{"id":7}}]}} gives 7,
    // while an "id" directly in data is final even when it is not an integer.
    const json* items = member(*data, "items");
    if (items == nullptr || !items->is_array() || items->empty()) return std::nullopt;
    const json* item = member(items->front(), "item");
    if (item == nullptr || !item->is_object()) return std::nullopt;
    const json* id = member(*item, "id");
    return id != nullptr ? integer(*id) : std::nullopt;
}

void PipedriveConnector::push(const CallRecord& record, bool includeTasks, platform::http::HttpClient& client,
                              std::stop_token stop) const {
    const std::string email(platform::text::trimmedWhitespace(record.contactEmail));
    if (email.empty()) throw ConnectorError(ConnectorError::NoContactEmail{});

    auto person = personID(Net::perform(personSearchRequest(email), client, stop));
    // An unknown person is created here, where the HubSpot push refuses. The address serves as the
    // name as well, and the new id replaces the missing one for the requests that follow.
    if (!person) {
        person = personID(Net::perform(personCreateRequest(email, email), client, stop));
        // Without an id the note could not be tied to the person, so the push stops before writing
        // it.
        if (!person)
            throw ConnectorError(ConnectorError::Transport{"Pipedrive n'a pas renvoyé l'identifiant de la personne créée"});
    }
    Net::perform(noteRequest(record, person), client, stop);
    if (!includeTasks || !record.summary) return;
    // Taken once before the loop, so the due dates of one push are formatted with the same
    // calendar.
    const auto calendar = platform::Calendar::current();
    for (const ActionItem& item : record.summary->actionItems) {
        if (!CRMTasks::isPushed(item)) continue;
        Net::perform(activityRequest(item, record, person, calendar), client, stop);
    }
}

}  // namespace orvanta
