/*
 * Finds and loads the tokenizer for a model variant, infers the variant from model dimensions, and
 * turns a repository listing into ordered model folder names. Loading goes from local folders to a
 * hub download, with the variant's name forming the repository name. The same variant names drive
 * the filtering and the sorting of folders, so a change to them or to their order affects both.
 * Support lookups go to the given configuration or to the built-in fallback.
 */
#include "tarrowind/Utilities/ModelUtilities.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/HubApiWrapper.hpp"
#include "pellomar/Tokenizers/AutoTokenizerWrapper.hpp"
#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

std::shared_ptr<WhisperTokenizer> ModelUtilities::loadTokenizer(
    ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder,
    const std::vector<std::filesystem::path>& additionalSearchPaths, bool useBackgroundSession) {
    using pellomar::Logging;
    const std::string repoName = tokenizerNameForVariant(variant);
    const pellomar::HubApiWrapper hubApi(tokenizerFolder, std::nullopt, std::nullopt, useBackgroundSession);
    const std::filesystem::path hubFolder =
        hubApi.localRepoLocation(pellomar::HubApiWrapper::Repo{repoName, pellomar::HubApiWrapper::RepoType::models});

    std::vector<std::filesystem::path> searchPaths{hubFolder};
    if (tokenizerFolder) searchPaths.push_back(*tokenizerFolder);
    searchPaths.insert(searchPaths.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());

    // The search stops at the first folder that has the file. If that tokenizer then fails to
    // load, the remaining folders are not tried and the download follows.
    std::optional<std::filesystem::path> found;
    for (const auto& path : searchPaths) {
        const auto file = path / "tokenizer.json";
        // With the error_code overload a path that cannot be examined counts as not found instead
        // of throwing and ending the search.
        std::error_code error;
        const bool exists = std::filesystem::exists(file, error);
        Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (exists ? "found" : "not found"));
        if (exists) {
            found = path;
            break;
        }
    }
    if (found) {
        Logging::debug("Found local tokenizer at " + found->string());
        Logging::debug("Loading tokenizer from " + found->string());
        try {
            auto tokenizer = pellomar::tokenizers::AutoTokenizerWrapper::fromModelFolder(*found, hubApi, true);
            return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), *found);
        } catch (const std::exception& error) {
            // A local load failure is only logged, so control reaches the download below. An
            // exception from the download itself leaves the function.
            Logging::debug(std::string("Error loading local tokenizer: ") + error.what());
        }
    } else {
        Logging::debug("No tokenizer found in any local search paths");
    }
    Logging::debug("Downloading tokenizer from Hub at " + pellomar::hub::fileUrlText(hubFolder));
    auto tokenizer = pellomar::tokenizers::AutoTokenizerWrapper::fromPretrained(repoName, hubApi, true);
    return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), hubFolder);
}

// The vocabulary size picks the family and the encoder width the size within it: 51865 with 1280
// gives largev2. An unlisted width falls to the family's base variant without a log line, and
// 51866 gives largev3 whatever the width.
ModelVariant ModelUtilities::detectVariant(int logitsDim, int encoderDim) {
    switch (logitsDim) {
        case 51864:
            switch (encoderDim) {
                case 384: return ModelVariant::tinyEn;
                case 768: return ModelVariant::smallEn;
                case 1024: return ModelVariant::mediumEn;
                default: return ModelVariant::baseEn;
            }
        case 51865:
            switch (encoderDim) {
                case 384: return ModelVariant::tiny;
                case 768: return ModelVariant::small;
                case 1024: return ModelVariant::medium;
                case 1280: return ModelVariant::largev2;
                default: return ModelVariant::base;
            }
        case 51866: return ModelVariant::largev3;
        default:
            pellomar::Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) +
                                     ", defaulting to base variant");
            return ModelVariant::base;
    }
}

std::string ModelUtilities::tokenizerNameForVariant(ModelVariant variant) {
    return "openai/whisper-" + std::string(description(variant));
}

std::vector<std::string> ModelUtilities::formatModelFiles(const std::vector<std::string>& modelFiles) {
    std::vector<std::string> priority;
    std::vector<std::string> markers;
    for (auto variant : allModelVariants()) {
        const std::string name(description(variant));
        priority.push_back(name);
        // The added slash makes a name other than a large one match only at the end of a folder:
        // the marker "base/" accepts "x-base/" but not "x-base-y/". Large names match anywhere, so
        // folders with a further suffix are kept.
        markers.push_back(name.find("large") != std::string::npos ? name : name + "/");
    }
    std::vector<std::string> folders;
    std::set<std::string> seen;
    for (const auto& path : modelFiles) {
        // Keeps the first path component and closes it with a slash for the marker test: "a/b/c"
        // gives "a/". A path without a slash is taken whole, since substr accepts npos as the
        // length.
        const std::string folder = path.substr(0, path.find('/')) + "/";
        const bool marked =
            std::any_of(markers.begin(), markers.end(), [&](const auto& m) { return folder.find(m) != std::string::npos; });
        // The set lets each folder through once, however many files it holds, and the slash is
        // dropped again for the result.
        if (marked && seen.insert(folder).second) folders.push_back(folder.substr(0, folder.size() - 1));
    }
    // Rank of a folder: the index of the first variant name it contains, in the order of
    // allModelVariants. A folder containing several variant names therefore takes the earliest
    // one's rank.
    auto keyOf = [&](const std::string& name) {
        for (std::size_t i = 0; i < priority.size(); ++i) {
            if (name.find(priority[i]) != std::string::npos) return i;
        }
        return priority.size();
    };
    // Equal ranks are ordered by text, so the result does not depend on the order of the listing.
    std::stable_sort(folders.begin(), folders.end(), [&](const std::string& a, const std::string& b) {
        const auto ka = keyOf(a);
        const auto kb = keyOf(b);
        return ka != kb ? ka < kb : a < b;
    });
    return folders;
}

ModelSupport ModelUtilities::modelSupport(const std::string& deviceIdentifier,
                                          const std::optional<ModelSupportConfig>& config) {
    return (config ? *config : Constants::fallbackModelSupportConfig()).modelSupport(deviceIdentifier);
}

}  // namespace tarrowind
