#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// What a start of the program becomes.
enum class LaunchMode {
    bench,
    advisoryTest,
    replyTest,
    askTest,
    dictationTest,
    practiceTest,
    briefTest,
    summaryTest,
    llmTest,
    selfTest,
    micTest,
    invisibilityTest,
    application,
};

// The flag of each mode, in the order they are tested; empty for the
// application.
std::string_view launchFlag(LaunchMode mode);

// The arguments the program looks at: all of them in a developer build, only
// the program path otherwise, so an installed program honours no test flag.
std::vector<std::string> keptArguments(const std::vector<std::string>& argv, bool developerBuild);

// The first flag of the fixed order present as a whole argument decides
// (a flag followed by "=value" or written with one hyphen is no match).
LaunchMode chooseLaunchMode(const std::vector<std::string>& args);

// "--help" or "-h" among the arguments (the address after "--open-url" is
// not an option): the program prints `helpText` and starts nothing.
bool asksForHelp(const std::vector<std::string>& argv);
// The options in French; the test modes only in a developer build, which
// alone honours them.
std::string helpText(bool developerBuild);

// What is wrong with the arguments of a start as the program (no test mode),
// in French; none when every one is understood: the options of the help,
// "--autostart", "orva:" addresses, and the toolkit's own options (-platform,
// -style…), which it takes out before the program sees them.
std::optional<std::string> argumentError(const std::vector<std::string>& argv);

}  // namespace orvanta
