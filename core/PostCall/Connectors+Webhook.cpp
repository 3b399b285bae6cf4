/*
 * Posts a finished call as one JSON document to an address the user chose. The constructor filters
 * the address through isAllowed, so a built connector holds one that passed. send reads the clock
 * once and hands that instant to request, which builds the payload, stamps it and signs it when
 * there is a secret. Net::perform then sends the result and turns failures into ConnectorError.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/JsonText.hpp"
#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/Exporter.hpp"
#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orvanta {

using nlohmann::json;

WebhookConnector::WebhookConnector(std::string_view urlString, std::optional<std::string> secret) {
    const std::string_view trimmed = platform::text::trimmedWhitespace(urlString);
    if (!isAllowed(trimmed)) throw ConnectorError(ConnectorError::InvalidURL{});
    url_ = std::string(trimmed);
    // An empty secret is stored as none, so request has a single test for whether to sign.
    if (secret && !secret->empty()) secret_ = std::move(secret);
}

bool WebhookConnector::isAllowed(std::string_view url) {
    const auto parts = UrlParts::parse(url);
    if (!parts || !parts->scheme || !parts->host || parts->host->empty()) return false;
    if (parts->user || parts->password) return false;
    // Scheme and host ignore case in a URL, so both are lowercased before being compared.
    const std::string host = platform::asciiLowercased(*parts->host);
    if (HostPolicy::isLinkLocalOrUnspecified(host)) return false;
    const std::string scheme = platform::asciiLowercased(*parts->scheme);
    if (scheme == "https") return true;
    // Plain http is left for loopback hosts, where the traffic stays on this computer.
    return scheme == "http" && HostPolicy::isLoopback(host);
}

std::string WebhookConnector::payload(const CallRecord& record, TimePoint now) {
    // A duration outside the integer range has no whole-second form.
    if (!std::isfinite(record.duration) || std::fabs(record.duration) >= 9.2e18)
        throw std::domain_error("durée d'appel invalide");
    // The cast drops the fraction, so 125.9 seconds is sent as 125. The range check above must
    // come first, because converting a double that does not fit is undefined.
    json call = {
        {"id", record.id.toString()},
        {"startedAt", internetDateString(record.startedAt)},
        {"durationSeconds", static_cast<std::int64_t>(record.duration)},
        {"contactEmail", record.contactEmail},
        {"title", record.title()},
        {"notesMarkdown", CallExporter::markdown(record)},
    };
    // Without a summary the key is absent, not null.
    if (record.summary) call["summary"] = *record.summary;
    const json body = {
        {"event", "call.completed"},
        {"version", 1},
        {"sent_at", internetDateString(now)},
        {"call", std::move(call)},
    };
    return compactJson(body);
}

std::string WebhookConnector::signature(std::string_view body, std::string_view timestamp, std::string_view secret) {
    // The timestamp is part of the signed text, so changing X-Timestamp alone breaks the
    // signature. For 1741944600 and the body {} the message is "1741944600.{}".
    std::string message;
    message.reserve(timestamp.size() + 1 + body.size());
    message.append(timestamp).append(".").append(body);
    const auto mac = platform::crypto::hmacSha256(secret, message);
    return "sha256=" + platform::crypto::hexEncode(mac);
}

platform::http::Request WebhookConnector::request(const CallRecord& record, TimePoint now) const {
    auto r = Net::request("POST", url_);
    // The body is set before signing because the signature covers these exact bytes; serializing
    // again or editing r.body afterwards would invalidate it.
    r.body = payload(record, now);
    r.headers.set("Content-Type", "application/json");
    // Whole Unix seconds of the same `now` that fills sent_at, so header and document agree.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string timestamp = std::to_string(seconds);
    r.headers.set("X-Timestamp", timestamp);
    if (secret_) r.headers.set("X-Signature", signature(r.body, timestamp, *secret_));
    return r;
}

void WebhookConnector::send(const CallRecord& record, platform::http::HttpClient& client,
                            std::stop_token stop) const {
    Net::perform(request(record, std::chrono::system_clock::now()), client, std::move(stop));
}

}  // namespace orvanta
