#pragma once

#include <string_view>

namespace orvanta::CompanionPage {

// The phone page: one French HTML document with its style and script inline.
// It reads its token from "?t=", opens a WebSocket to "/ws" on the same host
// and port, and shows the status and at most five suggestion cards, newest
// first; it sends nothing. Every text from a message is inserted as text.
// When its token is refused (renewed or erased), it drops its cards, says
// the link has expired and where to get a new one, and stops reconnecting.
extern const std::string_view html;

}  // namespace orvanta::CompanionPage
