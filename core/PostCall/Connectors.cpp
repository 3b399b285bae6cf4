/*
 * Holds what the connectors share: error sentences, request defaults, the sending step and the
 * rules for action items. Net::request and Net::appending prepare a request, and Net::perform is
 * the one exit to the network here, reducing an exchange to a body or a ConnectorError. CRMTasks
 * decides which items become tasks and writes their description, so HubSpot and Pipedrive agree on
 * both.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/LLM/LLMBackend.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/RedirectGuard.hpp"
#include "core/SecurityKit/Utf8.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Http/HttpClient.hpp"

#include <utility>

namespace orvanta {

namespace {

// std::visit needs an overload for each alternative, so adding a case to the variant without its
// sentence here fails to compile.
std::string describeConnectorError(const ConnectorError::Case& error) {
    struct Describer {
        std::string operator()(const ConnectorError::NotConfigured& e) const {
            return e.service + " n'est pas configuré (Réglages → CRM)";
        }
        std::string operator()(const ConnectorError::Http& e) const {
            // A server may answer with a whole page, so its text is clamped to 160 before it
            // reaches the user.
            return "Réponse " + std::to_string(e.code) + " : " + Graphemes::clamped(e.body, 160, "");
        }
        std::string operator()(const ConnectorError::Transport& e) const { return "Réseau : " + e.message; }
        std::string operator()(const ConnectorError::ContactNotFound& e) const {
            return "Aucun contact avec l'e-mail " + e.email +
                   " dans votre CRM : vérifiez l'adresse ou créez la fiche";
        }
        std::string operator()(const ConnectorError::InvalidURL&) const {
            return "URL refusée : elle doit commencer par https:// (http:// n'est accepté que vers cet ordinateur)";
        }
        std::string operator()(const ConnectorError::NoContactEmail&) const {
            return "Saisissez l'e-mail du contact pour associer le compte rendu dans votre CRM";
        }
    };
    return std::visit(Describer{}, error);
}

}  // namespace

std::string ConnectorError::describe(const Case& c) { return describeConnectorError(c); }

namespace Net {

platform::http::Request request(std::string method, std::string url) {
    platform::http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    // The limit is on silence, not on the whole exchange.
    r.connectTimeout = timeout;
    r.stallTimeout = timeout;
    return r;
}

std::string appending(std::string_view base, std::string_view path) {
    std::string out(base);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Exactly one slash joins the two: "v1" or "v1/" with "/notes" gives "v1/notes".
    if (out.empty() || out.back() != '/') out += '/';
    out += path;
    return out;
}

std::string perform(platform::http::Request request, platform::http::HttpClient& client, std::stop_token stop) {
    // Set at the moment of sending, so it replaces whatever redirect rule the caller put on the
    // request.
    request.redirects = RedirectGuard::policy();
    platform::http::Response response;
    try {
        response = client.send(request, stop);
    } catch (const platform::http::HttpError& e) {
        // Only HttpError is translated; another exception type passes through unchanged.
        throw ConnectorError(ConnectorError::Transport{std::string(e.localizedDescription())});
    }
    if (response.status <= 0) throw ConnectorError(ConnectorError::Transport{"réponse invalide"});
    if (response.ok()) return std::move(response.body);
    // The body ends up in a user-facing sentence, so bytes that are not UTF-8 are dropped while
    // the status is kept.
    std::string body = Utf8::isValid(response.body) ? std::move(response.body) : std::string();
    throw ConnectorError(ConnectorError::Http{response.status, std::move(body)});
}

}  // namespace Net

namespace CRMTasks {

bool isPushed(const ActionItem& item) {
    if (item.task.empty()) return false;
    // A substring match, so "L'Interlocuteur" is excluded too. An item with no owner passes and
    // becomes a task.
    return platform::asciiLowercased(item.owner).find("interlocuteur") == std::string::npos;
}

std::string body(const ActionItem& item) {
    std::string out;
    if (!item.owner.empty()) out += "Responsable : " + promptSafe(item.owner);
    if (item.due) {
        // The line break is added only after an owner line, so a deadline alone does not start
        // with a blank line.
        if (!out.empty()) out += '\n';
        out += "Échéance : " + promptSafe(*item.due);
    }
    return out;
}

}  // namespace CRMTasks

}  // namespace orvanta
