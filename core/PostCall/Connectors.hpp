#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/PostCall/CallRecord.hpp"
#include "platform/Http/Request.hpp"
#include "platform/Errors/TypedError.hpp"

namespace orvanta::platform {
class Calendar;
namespace http {
class HttpClient;
}
}  // namespace orvanta::platform

// Pushing a finished call to a CRM (HubSpot, Pipedrive) or to the user's
// signed webhook. Every connector is an immutable value built for one push;
// requests go out one after the other through Net::perform, never retried.
namespace orvanta {

struct ConnectorErrorCases {
    struct NotConfigured {
        std::string service;  // "HubSpot", "Pipedrive", "Le webhook"
    };
    struct Http {
        int code = 0;
        std::string body;
    };
    struct Transport {
        std::string message;
    };
    struct ContactNotFound {
        std::string email;
    };
    struct InvalidURL {};
    struct NoContactEmail {};
    using Case = std::variant<NotConfigured, Http, Transport, ContactNotFound, InvalidURL, NoContactEmail>;
};

// Why a push failed; what() is the French sentence the user reads after "✗ ".
class ConnectorError : public platform::TypedError<ConnectorError, ConnectorErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

namespace Net {

// Every connector request: 20 s without moving data ends it, no retries.
inline constexpr std::chrono::seconds timeout{20};

// A request of the connectors' form: method, address, the 20-second limits.
platform::http::Request request(std::string method, std::string url);

// The base address with a relative path appended ("…/v1" + "notes" gives "…/v1/notes").
std::string appending(std::string_view base, std::string_view path);

// Sends `request` with the redirect rule of RedirectGuard and returns the
// body of a 2xx answer. Every other outcome throws ConnectorError: `Http` with
// the status and the body (empty when not UTF-8), `Transport` with the
// network failure's French description.
std::string perform(platform::http::Request request, platform::http::HttpClient& client, std::stop_token stop = {});

}  // namespace Net

// Posts "call.completed" documents to the user's address, with a timestamp and,
// when a secret is stored, an HMAC-SHA256 signature of timestamp and body.
class WebhookConnector {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Throws ConnectorError::InvalidURL when the trimmed address is not allowed.
    // An empty secret means an unsigned post; the secret is kept as typed.
    WebhookConnector(std::string_view urlString, std::optional<std::string> secret);

    const std::string& url() const noexcept { return url_; }
    const std::optional<std::string>& secret() const noexcept { return secret_; }

    // https to any host that is not link-local or unspecified, or http to a
    // loopback host; never with a user name or password.
    static bool isAllowed(std::string_view url);

    // The document bytes: compact JSON with sorted keys, "\/" slashes, dates
    // as "2025-03-14T09:30:00Z". Throws std::domain_error for a duration that
    // is not a finite number of seconds.
    static std::string payload(const CallRecord& record, TimePoint now);
    // "sha256=" + lower-case hex HMAC-SHA256(secret, timestamp + "." + body).
    static std::string signature(std::string_view body, std::string_view timestamp, std::string_view secret);

    // The complete POST, with X-Timestamp (and X-Signature) for `now`.
    platform::http::Request request(const CallRecord& record, TimePoint now) const;
    // Posts the record as of now; throws ConnectorError (or payload's error).
    void send(const CallRecord& record, platform::http::HttpClient& client, std::stop_token stop = {}) const;

private:
    std::string url_;
    std::optional<std::string> secret_;
};

// Writes the call into HubSpot through the CRM objects API v3: contact search,
// a note associated with the contact, one task per action item.
class HubSpotConnector {
public:
    static constexpr std::string_view defaultBase = "https://api.hubapi.com";

    // Throws ConnectorError::NotConfigured "HubSpot" when the trimmed token is empty.
    explicit HubSpotConnector(std::string_view token, std::string base = std::string(defaultBase));

    const std::string& token() const noexcept { return token_; }
    const std::string& base() const noexcept { return base_; }

    platform::http::Request contactSearchRequest(std::string_view email) const;
    platform::http::Request noteRequest(const CallRecord& record, const std::optional<std::string>& contactID) const;
    platform::http::Request taskRequest(const ActionItem& item, const CallRecord& record,
                                        const std::optional<std::string>& contactID) const;

    // [] without a contact, else one HUBSPOT_DEFINED association of that type.
    static nlohmann::json association(const std::optional<std::string>& contactID, int typeID);
    // results[0].id of a search answer when it is a string; nothing otherwise.
    static std::optional<std::string> contactID(std::string_view body);

    // Search (when the call has a contact address), note, then the tasks;
    // stops at the first failure, keeping what was created before it.
    void push(const CallRecord& record, bool includeTasks, platform::http::HttpClient& client,
              std::stop_token stop = {}) const;

private:
    platform::http::Request post(std::string_view path, const nlohmann::json& body) const;

    std::string token_;
    std::string base_;
};

// Writes the call into Pipedrive through its API v1: person search (or
// creation), a note on the person, one task activity per action item.
class PipedriveConnector {
public:
    static constexpr std::string_view defaultBase = "https://api.pipedrive.com/v1";

    // Throws ConnectorError::NotConfigured "Pipedrive" when the trimmed token is empty.
    PipedriveConnector(std::string_view token, std::string base);

    const std::string& token() const noexcept { return token_; }
    const std::string& base() const noexcept { return base_; }

    platform::http::Request personSearchRequest(std::string_view email) const;
    platform::http::Request personCreateRequest(std::string_view email, std::string_view name) const;
    platform::http::Request noteRequest(const CallRecord& record, std::optional<std::int64_t> personID) const;
    platform::http::Request activityRequest(const ActionItem& item, const CallRecord& record,
                                            std::optional<std::int64_t> personID,
                                            const platform::Calendar& calendar) const;

    // data.items[0].item.id of a search answer, or data.id of a creation
    // answer, when it is an integer; nothing otherwise.
    static std::optional<std::int64_t> personID(std::string_view body);

    // Query values keep ASCII letters, digits and "-._~@"; every other byte is %XX.
    static std::string percentEncoded(std::string_view value);

    // Throws ConnectorError::NoContactEmail before any request when the call
    // has no contact address; activities use the user's current calendar.
    void push(const CallRecord& record, bool includeTasks, platform::http::HttpClient& client,
              std::stop_token stop = {}) const;

private:
    platform::http::Request authorized(std::string method, std::string_view path) const;
    platform::http::Request post(std::string_view path, const nlohmann::json& body) const;

    std::string token_;
    std::string base_;
};

// What the CRM connectors share about action items.
namespace CRMTasks {

// Items that become tasks: a non-empty task text, and an owner that is not
// the other party of the call ("interlocuteur" in any case).
bool isPushed(const ActionItem& item);

// "Responsable : <owner>" and "Échéance : <due>" lines (each only when it
// applies), with "<" and ">" in both texts turned into "‹" and "›" so nothing
// from the call becomes markup in the CRM.
std::string body(const ActionItem& item);

}  // namespace CRMTasks

}  // namespace orvanta
