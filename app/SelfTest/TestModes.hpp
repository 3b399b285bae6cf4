#pragma once

#include <string>
#include <vector>

#include "app/Shell/LaunchMode.hpp"

namespace orvanta::tools {

// Runs the developer test mode chosen on the command line and returns the
// process's exit status.
int runTestMode(LaunchMode mode, const std::vector<std::string>& arguments);

}  // namespace orvanta::tools
