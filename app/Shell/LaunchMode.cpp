#include "app/Shell/LaunchMode.hpp"

#include <algorithm>
#include <array>

namespace orvanta {

namespace {

constexpr std::array<std::pair<LaunchMode, std::string_view>, 12> flagOrder{{
    {LaunchMode::bench, "--bench"},
    {LaunchMode::advisoryTest, "--advisory-test"},
    {LaunchMode::replyTest, "--reply-test"},
    {LaunchMode::askTest, "--ask-test"},
    {LaunchMode::dictationTest, "--dictation-test"},
    {LaunchMode::practiceTest, "--practice-test"},
    {LaunchMode::briefTest, "--brief-test"},
    {LaunchMode::summaryTest, "--summary-test"},
    {LaunchMode::llmTest, "--llm-test"},
    {LaunchMode::selfTest, "--selftest"},
    {LaunchMode::micTest, "--mic-test"},
    {LaunchMode::invisibilityTest, "--invisibility-test"},
}};

}  // namespace

std::string_view launchFlag(LaunchMode mode) {
    for (const auto& [candidate, flag] : flagOrder)
        if (candidate == mode) return flag;
    return {};
}

std::vector<std::string> keptArguments(const std::vector<std::string>& argv, bool developerBuild) {
    if (developerBuild || argv.empty()) return argv;
    return {argv.front()};
}

LaunchMode chooseLaunchMode(const std::vector<std::string>& args) {
    for (const auto& [mode, flag] : flagOrder)
        if (std::find(args.begin(), args.end(), flag) != args.end()) return mode;
    return LaunchMode::application;
}

}  // namespace orvanta
