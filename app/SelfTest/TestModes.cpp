/*
 * Hands the launch mode to the command that runs it and returns that command's result as the exit
 * status. Commands called without arguments work with their default environment, hence the real
 * services.
 */
#include "app/SelfTest/TestModes.hpp"

#include <algorithm>
#include <cstdio>

#include "app/SelfTest/Bench.hpp"
#include "app/SelfTest/DraftCommands.hpp"
#include "app/SelfTest/InvisibilityTest.hpp"
#include "app/SelfTest/MicTest.hpp"
#include "app/SelfTest/PostCallCommands.hpp"
#include "app/SelfTest/SelfTest.hpp"
#include "app/SelfTest/SpokenCommands.hpp"
#include "app/SelfTest/TestCommands.hpp"
#include "core/Settings/SettingsStore.hpp"

namespace orvanta::tools {

int runTestMode(LaunchMode mode, const std::vector<std::string>& arguments, int argc, char** argv) {
    switch (mode) {
    case LaunchMode::llmTest:
        return runLLMTest(arguments);
    case LaunchMode::replyTest:
        return runReplyTest();
    case LaunchMode::advisoryTest:
        return runAdvisoryTest();
    case LaunchMode::askTest:
        return runAskTest();
    case LaunchMode::dictationTest:
        return runDictationTest();
    case LaunchMode::practiceTest:
        return runPracticeTest();
    case LaunchMode::summaryTest:
        return runSummaryTest();
    case LaunchMode::briefTest:
        return runBriefTest();
    case LaunchMode::selfTest: {
        // The braces give the store its own scope, as C++ forbids jumping past its initialisation
        // to a later label. It outlives the run that uses it.
        SettingsStore store;
        return SelfTestCLI(store, arguments).run();
    }
    case LaunchMode::bench:
        return bench::runBench(arguments);
    case LaunchMode::invisibilityTest:
        return runInvisibilityTest(argc, argv);
    case LaunchMode::micTest:
        return runMicTest();
    // A launch mode without a case of its own ends here with status 1.
    default: {
        const std::string_view flag = launchFlag(mode);
        // A string_view need not end in a null character, so its length goes along as the
        // precision, which printf expects as an int.
        std::printf("%.*s : mode de test pas encore disponible dans cette version.\n", static_cast<int>(flag.size()),
                    flag.data());
        return 1;
    }
    }
}

}  // namespace orvanta::tools
