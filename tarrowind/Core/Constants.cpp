/*
 * Holds the built-in model, device and language tables and decides which model folders a device
 * may run. A JSON support table is parsed into device groups, merged with the built-in groups when
 * its repository name fits, and then gets its known and disabled model lists derived. Lookups
 * compare a device identifier with the prefixes of those groups. The derived lists depend on the
 * final groups, so merging has to come before deriving. The tables are function-local statics,
 * built on first use and handed out by reference.
 */
#include "tarrowind/Core/Constants.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

// The endpoint is written out in both places; this stops the build as soon as one of them changes
// alone.
static_assert(Constants::defaultRemoteEndpoint == pellomar::hub::HubApi::defaultEndpoint);

// The switch has no default, so a compiler can warn when a new enumerator has no text.
std::string_view description(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tiny: return "tiny";
        case ModelVariant::tinyEn: return "tiny.en";
        case ModelVariant::base: return "base";
        case ModelVariant::baseEn: return "base.en";
        case ModelVariant::small: return "small";
        case ModelVariant::smallEn: return "small.en";
        case ModelVariant::medium: return "medium";
        case ModelVariant::mediumEn: return "medium.en";
        case ModelVariant::large: return "large";
        case ModelVariant::largev2: return "large-v2";
        case ModelVariant::largev3: return "large-v3";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "base";
}

// Kept by hand in declaration order; a new enumerator has to be added here as well as in
// description.
const std::vector<ModelVariant>& allModelVariants() {
    static const std::vector<ModelVariant> all = {
        ModelVariant::tiny,  ModelVariant::tinyEn,   ModelVariant::base,  ModelVariant::baseEn,
        ModelVariant::small, ModelVariant::smallEn,  ModelVariant::medium, ModelVariant::mediumEn,
        ModelVariant::large, ModelVariant::largev2, ModelVariant::largev3,
    };
    return all;
}

// Variants not listed here count as multilingual, so a new English-only one needs its own case.
bool isMultilingual(ModelVariant variant) noexcept {
    switch (variant) {
        case ModelVariant::tinyEn:
        case ModelVariant::baseEn:
        case ModelVariant::smallEn:
        case ModelVariant::mediumEn: return false;
        default: return true;
    }
}

// Delegates with the merge off. The built-in table is constructed this way: with the merge on, its
// constructor would ask for the very static that is still being initialized.
ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports)
    : ModelSupportConfig(std::move(repoName), std::move(repoVersion), std::move(deviceSupports), false) {}

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports, bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)), deviceSupports_(std::move(deviceSupports)) {
    if (includeFallback) {
        const auto& fallback = Constants::fallbackModelSupportConfig();
        // The test looks for this table's name inside the built-in one, not the reverse:
        // "tarrowind-coreml" is found in "tarrowind-coreml-fallback" and merges, while
        // "tarrowind-coreml-fallback-2" is not and keeps only its own groups.
        if (fallback.repoName().find(repoName_) != std::string::npos) {
            deviceSupports_ = mergeDeviceSupport(deviceSupports_, fallback.deviceSupports());
        }
    }
    deriveModelLists();
}

// Rebuilds what follows from the supported lists: the union over the groups, and for each group
// the part of that union it lacks. With groups {x, y} and {y, z} the union is x, y, z; the first
// group gets z as disabled and the second gets x. Must run again after any change to
// deviceSupports_.
void ModelSupportConfig::deriveModelLists() {
    std::vector<std::string> all;
    for (const auto& group : deviceSupports_) {
        all.insert(all.end(), group.models.supported.begin(), group.models.supported.end());
    }
    knownModels_ = pellomar::orderedSet(all);
    for (auto& group : deviceSupports_) {
        // Groups copied from the built-in table arrive with disabled lists worked out for that
        // table, so the old entries have to go first.
        group.models.disabled.clear();
        for (const auto& model : knownModels_) {
            bool inGroup = false;
            for (const auto& supported : group.models.supported) inGroup = inGroup || supported == model;
            if (!inGroup) group.models.disabled.push_back(model);
        }
    }
    // The entry for unmatched devices has no identifiers, allows every known model and disables
    // none. Its default folder name is fixed and is not looked up in knownModels_.
    defaultSupport_ = DeviceSupport{std::nullopt, {}, ModelSupport{"openai_whisper-base", knownModels_, {}}};
}

// Remote groups come first, in their order, and keep their own chips, identifiers and default
// model; the fallback only adds supported models to them. Fallback groups that share no identifier
// with the remote table follow. The order matters later, because modelSupport settles equal prefix
// lengths in favour of the earlier group.
std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                                  const std::vector<DeviceSupport>& fallback) {
    const auto holds = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    std::vector<std::string> remoteIdentifiers;
    for (const auto& group : remote) {
        remoteIdentifiers.insert(remoteIdentifiers.end(), group.identifiers.begin(), group.identifiers.end());
    }
    std::vector<DeviceSupport> merged;
    for (const auto& group : remote) {
        // Finds the first fallback group with an identifier in common. Whole strings are compared
        // here, not prefixes, so "iPad13,1" and "iPad13,16" are different.
        const auto shared = std::find_if(fallback.begin(), fallback.end(), [&](const DeviceSupport& candidate) {
            return std::any_of(candidate.identifiers.begin(), candidate.identifiers.end(),
                               [&](const std::string& id) { return holds(group.identifiers, id); });
        });
        if (shared == fallback.end()) {
            merged.push_back(group);
            continue;
        }
        // Remote models go in front, so they keep their places when orderedSet drops the repeats.
        // The disabled list stays empty until deriveModelLists fills it.
        auto supported = group.models.supported;
        supported.insert(supported.end(), shared->models.supported.begin(), shared->models.supported.end());
        merged.push_back(DeviceSupport{group.chips, group.identifiers,
                                       ModelSupport{group.models.defaultModel, pellomar::orderedSet(supported), {}}});
    }
    // Checks against the identifiers of all remote groups together; one in common is enough to
    // leave the fallback group out, since its models were already offered to a remote group above.
    for (const auto& group : fallback) {
        const bool known = std::any_of(group.identifiers.begin(), group.identifiers.end(),
                                       [&](const std::string& id) { return holds(remoteIdentifiers, id); });
        if (!known) merged.push_back(group);
    }
    return merged;
}

// Relies on at() and get() throwing for a missing key or a wrong type. Those exceptions and the
// parse errors share one nlohmann base class, so a single handler turns them all into
// ModelSupportConfigDecodingError with the library's message.
ModelSupportConfig ModelSupportConfig::fromJson(std::string_view json) {
    try {
        const auto root = nlohmann::json::parse(json);
        std::vector<DeviceSupport> groups;
        for (const auto& entry : root.at("device_support")) {
            DeviceSupport group;
            // A missing "chips" key and an explicit null both leave the field empty; any other
            // value must be a string.
            if (entry.contains("chips") && !entry.at("chips").is_null()) group.chips = entry.at("chips").get<std::string>();
            group.identifiers = entry.at("identifiers").get<std::vector<std::string>>();
            const auto& models = entry.at("models");
            group.models.defaultModel = models.at("default").get<std::string>();
            group.models.supported = models.at("supported").get<std::vector<std::string>>();
            groups.push_back(std::move(group));
        }
        return {root.at("name").get<std::string>(), root.at("version").get<std::string>(), std::move(groups), true};
    } catch (const nlohmann::json::exception& error) {
        throw ModelSupportConfigDecodingError(error.what());
    }
}

// Disabled lists are left out because reading the table derives them again. "chips" is written
// only when set, which fromJson accepts as absent.
std::string ModelSupportConfig::toJson() const {
    auto groups = nlohmann::json::array();
    for (const auto& group : deviceSupports_) {
        nlohmann::json entry{{"identifiers", group.identifiers},
                             {"models", {{"default", group.models.defaultModel}, {"supported", group.models.supported}}}};
        if (group.chips) entry["chips"] = *group.chips;
        groups.push_back(std::move(entry));
    }
    return nlohmann::json{{"name", repoName_}, {"version", repoVersion_}, {"device_support", std::move(groups)}}.dump();
}

// Scans every identifier of every group, since a longer prefix may sit in a later group:
// "iPad13,16" starts with "iPad13,1" of the A14 group (8 characters) and with "iPad13,16" of the
// M1 group (9), so M1 wins wherever it stands. The result is a copy.
ModelSupport ModelSupportConfig::modelSupport(std::string_view deviceIdentifier) const {
    const DeviceSupport* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& group : deviceSupports_) {
        for (const auto& identifier : group.identifiers) {
            // The strict comparison keeps the earlier group on a tie; the null test lets the first
            // match in whatever its length.
            if (deviceIdentifier.starts_with(identifier) && (best == nullptr || identifier.size() > bestLength)) {
                best = &group;
                bestLength = identifier.size();
            }
        }
    }
    if (best != nullptr) {
        std::string list = "[";
        for (std::size_t i = 0; i < best->identifiers.size(); ++i) {
            // Builds the log text, for example ["iPhone14", "iPad14,1"].
            list += (i ? ", \"" : "\"") + best->identifiers[i] + "\"";
        }
        list += "]";
        pellomar::Logging::debug("Matched " + std::string(deviceIdentifier) + " to devices: " + list);
        return best->models;
    }
    pellomar::Logging::info("No device support found for " + std::string(deviceIdentifier) + ", using default");
    return defaultSupport_.models;
}

// The escapes are the left double quote and the inverted exclamation and question marks. In UTF-8
// each takes several bytes, so the text can't be split byte by byte.
const std::string& Constants::defaultPrependPunctuations() {
    static const std::string text = "\"'\u201C\u00A1\u00BF([{-";
    return text;
}

// Pairs most ASCII marks with their full-width or ideographic forms. The straight quotes stand in
// both lists, as they can open or close.
const std::string& Constants::defaultAppendPunctuations() {
    static const std::string text = "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";
    return text;
}

const ModelSupportConfig& Constants::fallbackModelSupportConfig() {
    static const ModelSupportConfig config = [] {
        // Adds the folder prefix: "tiny" becomes "openai_whisper-tiny", while names starting with
        // "distil-whisper_" stay as they are.
        const auto folders = [](std::initializer_list<const char*> names) {
            std::vector<std::string> out;
            for (const std::string name : names) out.push_back(name.starts_with("distil-whisper_") ? name : "openai_whisper-" + name);
            return out;
        };
        const auto l14 = folders({"tiny", "tiny.en", "base", "base.en", "small", "small.en", "large-v2_949MB",
                                  "large-v2_turbo_955MB", "large-v3_947MB", "large-v3_turbo_954MB",
                                  "distil-whisper_distil-large-v3_594MB", "distil-whisper_distil-large-v3_turbo_600MB",
                                  "large-v3-v20240930_626MB", "large-v3-v20240930_turbo_632MB"});
        const auto l13 = folders({"tiny", "tiny.en", "base", "base.en", "small", "small.en", "large-v2", "large-v2_949MB",
                                  "large-v3", "large-v3_947MB", "distil-whisper_distil-large-v3",
                                  "distil-whisper_distil-large-v3_594MB", "large-v3-v20240930_626MB"});
        // Contains every name used by the other groups, so the group using it ends up with nothing
        // disabled, while the four-model A12 group gets the other 18.
        const auto l22 = folders({"tiny", "tiny.en", "base", "base.en", "small", "small.en", "large-v2", "large-v2_949MB",
                                  "large-v2_turbo", "large-v2_turbo_955MB", "large-v3", "large-v3_947MB", "large-v3_turbo",
                                  "large-v3_turbo_954MB", "distil-whisper_distil-large-v3",
                                  "distil-whisper_distil-large-v3_594MB", "distil-whisper_distil-large-v3_turbo",
                                  "distil-whisper_distil-large-v3_turbo_600MB", "large-v3-v20240930",
                                  "large-v3-v20240930_turbo", "large-v3-v20240930_626MB",
                                  "large-v3-v20240930_turbo_632MB"});
        // The default name goes through the same prefixing as the supported names so that the two
        // compare equal. Nothing checks that it is in the supported list; keep that true when
        // editing.
        const auto group = [&](const char* chips, std::vector<std::string> identifiers, const char* defaultModel,
                               std::vector<std::string> supported) {
            return DeviceSupport{chips, std::move(identifiers), ModelSupport{folders({defaultModel})[0], std::move(supported), {}}};
        };
        // Prefixes overlap across groups on purpose of the longest match: "iPad15,7" belongs to
        // the A16 group although "iPad15" is listed under M2. The repository name also decides
        // which tables merge with this one.
        return ModelSupportConfig(
            "tarrowind-coreml-fallback", "0.4",
            {group("A12, A13, S9, S10", {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"}, "tiny",
                   folders({"base", "base.en", "tiny", "tiny.en"})),
             group("A16, A17 Pro, A18",
                   {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"}, "base", l14),
             group("M1",
                   {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
                    "MacBookAir10,1", "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6",
                    "iPad13,7", "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
                   "large-v3-v20240930_626MB", l13),
             group("M2, M3, M4",
                   {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
                    "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
                   "large-v3-v20240930", l22),
             group("A14", {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"}, "base",
                   folders({"tiny", "tiny.en", "base", "base.en", "small", "small.en"})),
             group("A15", {"iPhone14", "iPad14,1", "iPad14,2"}, "base", l14)});
    }();
    return config;
}

// The order follows the groups above, so it starts with base, base.en, tiny and tiny.en.
const std::vector<std::string>& Constants::knownModels() {
    return fallbackModelSupportConfig().knownModels();
}

// std::less<> allows lookup by string_view without building a string. Several names can share a
// code, as "burmese" and "myanmar" do with "my", so going from code to name is ambiguous.
// Iteration is alphabetical by name, not in table order.
const std::map<std::string, std::string, std::less<>>& Constants::languages() {
    static const std::map<std::string, std::string, std::less<>> table{
        {"english", "en"},     {"chinese", "zh"},       {"german", "de"},        {"spanish", "es"},
        {"russian", "ru"},     {"korean", "ko"},        {"french", "fr"},        {"japanese", "ja"},
        {"portuguese", "pt"},  {"turkish", "tr"},       {"polish", "pl"},        {"catalan", "ca"},
        {"dutch", "nl"},       {"arabic", "ar"},        {"swedish", "sv"},       {"italian", "it"},
        {"indonesian", "id"},  {"hindi", "hi"},         {"finnish", "fi"},       {"vietnamese", "vi"},
        {"hebrew", "he"},      {"ukrainian", "uk"},     {"greek", "el"},         {"malay", "ms"},
        {"czech", "cs"},       {"romanian", "ro"},      {"danish", "da"},        {"hungarian", "hu"},
        {"tamil", "ta"},       {"norwegian", "no"},     {"thai", "th"},          {"urdu", "ur"},
        {"croatian", "hr"},    {"bulgarian", "bg"},     {"lithuanian", "lt"},    {"latin", "la"},
        {"maori", "mi"},       {"malayalam", "ml"},     {"welsh", "cy"},         {"slovak", "sk"},
        {"telugu", "te"},      {"persian", "fa"},       {"latvian", "lv"},       {"bengali", "bn"},
        {"serbian", "sr"},     {"azerbaijani", "az"},   {"slovenian", "sl"},     {"kannada", "kn"},
        {"estonian", "et"},    {"macedonian", "mk"},    {"breton", "br"},        {"basque", "eu"},
        {"icelandic", "is"},   {"armenian", "hy"},      {"nepali", "ne"},        {"mongolian", "mn"},
        {"bosnian", "bs"},     {"kazakh", "kk"},        {"albanian", "sq"},      {"swahili", "sw"},
        {"galician", "gl"},    {"marathi", "mr"},       {"punjabi", "pa"},       {"sinhala", "si"},
        {"khmer", "km"},       {"shona", "sn"},         {"yoruba", "yo"},        {"somali", "so"},
        {"afrikaans", "af"},   {"occitan", "oc"},       {"georgian", "ka"},      {"belarusian", "be"},
        {"tajik", "tg"},       {"sindhi", "sd"},        {"gujarati", "gu"},      {"amharic", "am"},
        {"yiddish", "yi"},     {"lao", "lo"},           {"uzbek", "uz"},         {"faroese", "fo"},
        {"haitian creole", "ht"}, {"pashto", "ps"},     {"turkmen", "tk"},       {"nynorsk", "nn"},
        {"maltese", "mt"},     {"sanskrit", "sa"},      {"luxembourgish", "lb"}, {"myanmar", "my"},
        {"tibetan", "bo"},     {"tagalog", "tl"},       {"malagasy", "mg"},      {"assamese", "as"},
        {"tatar", "tt"},       {"hawaiian", "haw"},     {"lingala", "ln"},       {"hausa", "ha"},
        {"bashkir", "ba"},     {"javanese", "jw"},      {"sundanese", "su"},     {"cantonese", "yue"},
        {"burmese", "my"},     {"valencian", "ca"},     {"flemish", "nl"},       {"haitian", "ht"},
        {"letzeburgesch", "lb"}, {"pushto", "ps"},      {"panjabi", "pa"},       {"moldavian", "ro"},
        {"moldovan", "ro"},    {"sinhalese", "si"},     {"castilian", "es"},     {"mandarin", "zh"},
    };
    return table;
}

// Position carries meaning here: "en" is at 0, "zh" at 1 and "yue" at 99, so an insertion in the
// middle shifts every later code. The views point at string literals and stay valid.
const std::vector<std::string_view>& Constants::languageCodes() {
    static const std::vector<std::string_view> codes{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue",
};
    return codes;
}

}  // namespace tarrowind
