// Reads arbitrary bytes as a model repository's device support table (its
// config.json), then does with it what model discovery does: the support of
// a few devices, the folders matching the usual patterns, and the table
// written and read back. ModelSupportConfigDecodingError is the only refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Logging.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Utilities/ModelUtilities.hpp"

namespace {

void discover(const tarrowind::ModelSupportConfig& config, std::string_view input) {
    std::vector<std::string> devices{"", "Mac14,2", "iPhone16,1", "x86_64", std::string(input.substr(0, 32))};
    for (const auto& group : config.deviceSupports())
        for (const auto& identifier : group.identifiers) devices.push_back(identifier + "1");
    for (const auto& device : devices) {
        const auto support = config.modelSupport(device);
        for (const char* pattern : {"*", "*tiny*", "*openai*large-v3*", "distil*"}) {
            const auto names = pellomar::matching(support.supported, pattern);
            (void)tarrowind::ModelUtilities::formatModelFiles(pellomar::orderedSet(names));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        pellomar::Logging::shared().setLogLevel(pellomar::Logging::LogLevel::none);
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto config = tarrowind::ModelSupportConfig::fromJson(text);
        discover(config, text);
        // The table as written reads back the same: the merge with the
        // built-in groups does not grow on a second pass.
        const auto again = tarrowind::ModelSupportConfig::fromJson(config.toJson());
        if (again.repoName() != config.repoName() || again.repoVersion() != config.repoVersion() ||
            again.deviceSupports() != config.deviceSupports() || again.knownModels() != config.knownModels())
            std::abort();
    } catch (const tarrowind::ModelSupportConfigDecodingError&) {
    }
    return 0;
}
