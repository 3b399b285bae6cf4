#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Settings/ModeEnums.hpp"

// Links that open a pre-filled new message in the user's mail client: a
// "mailto:" link for the desktop mail application, or the compose address of
// a web mail service. Orvanta never sends mail itself. Pure functions.
namespace orvanta::MailLink {

// Where the web mail services live. The defaults are the public services;
// a deployment may point them elsewhere (a host name, optionally ":port").
struct WebMailHosts {
    static constexpr std::string_view defaultGmail = "mail.google.com";
    static constexpr std::string_view defaultOutlook = "outlook.office.com";
    static constexpr std::string_view defaultOutlookLive = "outlook.live.com";

    std::string gmail{defaultGmail};
    std::string outlook{defaultOutlook};  // work and school accounts
    std::string outlookLive{defaultOutlookLive};  // personal accounts

    bool operator==(const WebMailHosts&) const = default;
};

// A pure-ASCII link that opens a new message to `to` with `subject` and `body`
// in `client`. Every value is percent-encoded, so no text can add query
// parameters or headers of its own. A recipient that is not a single e-mail
// address is left out (the link is still built); the body is cut to 1800
// characters for web mail, 6000 for "mailto:". Nothing when the result is not
// a valid URL (for example a host setting that is not a host name).
std::optional<std::string> url(std::string_view to, std::string_view subject, std::string_view body,
                               MailClient client, const WebMailHosts& hosts = {});

}  // namespace orvanta::MailLink
