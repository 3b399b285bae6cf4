#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform::network {

// The numeric addresses ("203.0.113.7", "2001:db8::1") the system's resolver
// gives for a host name, each once, in its order; an address literal gives
// itself. Empty when the name does not resolve. Blocks while it asks.
std::vector<std::string> resolveHost(std::string_view host);

// Whether the machine has a route out right now: a default route that is up
// and not on the loopback interface (see hasDefaultRoute).
bool hasRouteOut();

}  // namespace orvanta::platform::network
