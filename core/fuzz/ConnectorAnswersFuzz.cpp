// The answers of HubSpot, Pipedrive and the user's webhook, read by the real
// connectors. The first byte picks the connector and whether action items
// become tasks; the rest holds the answers, separated by "\n=====\n", given
// to the requests in turn: a first line with the status (a line that is no
// number plays a transport failure), then the body. Requests past the last
// answer get 200 with "{}".
//
// What is checked: a push stops at the first answer that is not 2xx or not
// usable; the error it reports is a readable sentence carrying that status
// and body; the note goes to the contact the search answer named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/Connectors.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Foundation/Uuid.hpp"
#include "platform/Http/FakeHttpClient.hpp"

namespace {

namespace http = orvanta::platform::http;
using nlohmann::json;
using orvanta::ConnectorError;

constexpr std::string_view kSeparator = "\n=====\n";

void check(bool holds) {
    if (!holds) std::abort();
}

struct Answer {
    std::optional<int> status;  // nothing: a transport failure
    std::string body;
};

std::vector<Answer> answers(std::string_view text) {
    std::vector<Answer> out;
    while (!text.empty()) {
        const auto end = text.find(kSeparator);
        std::string_view piece = text.substr(0, end);
        const auto newline = piece.find('\n');
        const std::string_view first = piece.substr(0, newline);
        Answer answer;
        int status = 0;
        bool digits = !first.empty() && first.size() <= 3;
        for (std::size_t i = 0; digits && i < first.size(); ++i) {
            digits = first[i] >= '0' && first[i] <= '9';
            status = status * 10 + (first[i] - '0');
        }
        if (digits) answer.status = status;
        if (newline != std::string_view::npos) answer.body = std::string(piece.substr(newline + 1));
        out.push_back(std::move(answer));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + kSeparator.size());
    }
    return out;
}

orvanta::CallRecord record(bool withEmail) {
    orvanta::CallRecord r;
    r.id = *orvanta::platform::Uuid::parse("22222222-2222-4222-8222-222222222222");
    r.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
    r.duration = 754;
    if (withEmail) r.contactEmail = "Client@Example.com";
    orvanta::CallSummary summary;
    summary.headline = "Renouvellement du contrat";
    summary.summary = {"Le client veut une remise."};
    orvanta::ActionItem send{"Moi", "Envoyer le devis", "vendredi", std::nullopt, false};
    send.dueDate = r.startedAt + std::chrono::hours(72);
    summary.actionItems = {send, {"Interlocuteur", "Relire le contrat", std::nullopt, std::nullopt, false},
                           {"", "Rappeler", std::nullopt, std::nullopt, false}};
    r.summary = summary;
    return r;
}

// The id an answer names, read here on its own: a string for HubSpot's
// results[0].id, an integer within 64 bits for Pipedrive.
std::optional<json> namedId(const std::string& body, bool pipedrive) {
    const json answer = json::parse(body, nullptr, false);
    try {
        if (!pipedrive) {
            const json& id = answer.at("results").at(0).at("id");
            if (id.is_string()) return id;
            return std::nullopt;
        }
        const json& data = answer.at("data");
        const json& id = data.contains("id") ? data.at("id") : data.at("items").at(0).at("item").at("id");
        if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        if (id.is_number_integer()) return json(id.get<std::int64_t>());
    } catch (const json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int which = data[0] & 3;
    const bool tasks = (data[0] & 4) != 0;
    const bool withEmail = (data[0] & 8) == 0;
    const auto script = answers(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    http::FakeHttpClient client;
    std::size_t given = 0;
    client.fallback([&](const http::Request&) -> http::Response {
        if (given == script.size()) return {200, {}, "{}", {}};
        const Answer& answer = script[given++];
        if (!answer.status) throw http::HttpError(http::HttpErrorKind::transport, "connection reset");
        return {*answer.status, {}, answer.body, {}};
    });

    const auto call = record(withEmail);
    std::optional<ConnectorError> failure;
    try {
        if (which == 0 || which == 3) {
            orvanta::HubSpotConnector("pat-token", "https://crm.example").push(call, tasks, client);
        } else if (which == 1) {
            orvanta::PipedriveConnector("api-token", "https://crm.example/v1").push(call, tasks, client);
        } else {
            orvanta::WebhookConnector("https://hooks.example/orvanta", std::string("secret")).send(call, client);
        }
    } catch (const ConnectorError& e) {
        failure = e;
    }

    const auto requests = client.requests();
    if (failure) {
        check(!failure->errorDescription()->empty() && orvanta::Utf8::isValid(*failure->errorDescription()));
        // An error status ends the push: it answered the last request, and
        // the error carries it with its body when that is readable text.
        if (const auto* status = std::get_if<ConnectorError::Http>(&failure->kind())) {
            check(given > 0 && requests.size() == given);
            const Answer& last = script[given - 1];
            check(last.status == status->code && (status->code < 200 || status->code >= 300));
            check(status->body == (orvanta::Utf8::isValid(last.body) ? last.body : std::string()));
        }
        if (std::holds_alternative<ConnectorError::ContactNotFound>(failure->kind())) check(requests.size() == 1);
        if (std::holds_alternative<ConnectorError::NoContactEmail>(failure->kind())) check(requests.empty());
    }

    // The note names the contact of the search answer.
    if (which != 2 && given > 0 && requests.size() >= 2) {
        const bool pipedrive = which == 1;
        std::optional<json> expected;
        for (std::size_t i = 0; i < requests.size() && i < script.size(); ++i) {
            if (requests[i].url.find("/notes") != std::string::npos) break;
            if (script[i].status && *script[i].status >= 200 && *script[i].status < 300)
                expected = namedId(script[i].body, pipedrive);
        }
        for (const auto& request : requests) {
            if (request.url.find("/notes") == std::string::npos) continue;
            json note = json::parse(request.body);
            const json named = pipedrive ? note.value("person_id", json()) : note["associations"][0]["to"]["id"];
            if (withEmail) check(expected && named == *expected);
        }
    }
    return 0;
}
