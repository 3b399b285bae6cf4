#pragma once

#include <string>
#include <vector>

#include "app/Shell/LaunchMode.hpp"

namespace orvanta::tools {

// Runs the developer test mode chosen on the command line and returns the
// process's exit status. `argc`/`argv` go to the windowing toolkit of the
// modes that show something.
int runTestMode(LaunchMode mode, const std::vector<std::string>& arguments, int argc, char** argv);

}  // namespace orvanta::tools
