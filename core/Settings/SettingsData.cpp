/*
 * Converts the settings record to and from JSON text, and holds the record's rules for call modes,
 * languages and the profile prompt. On loading, `decodeSettings` passes each field through `read`,
 * `stored` and the `Reader` for its type, so an unreadable value costs only that field, which
 * takes its fallback. Saving goes through the `put` overloads, which write the same keys in a
 * fixed order. Both directions throw `SettingsCodingError` when no usable result is possible. A
 * few fields need more than a plain read, and there the order of steps in the decoder matters.
 */
#include "core/Settings/SettingsData.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/BoundedJson.hpp"

namespace orvanta {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// ---- reading one value; nullopt stands for "unreadable" ---------------------

template <class T>
struct Reader;

// The readers do not convert between JSON types: a number where text is expected is unreadable and
// is not turned into text.
template <>
struct Reader<std::string> {
    static std::optional<std::string> read(const Json& v) {
        if (!v.is_string()) return std::nullopt;
        return v.get<std::string>();
    }
};

// Only JSON true and false count; 0, 1 and "true" are unreadable.
template <>
struct Reader<bool> {
    static std::optional<bool> read(const Json& v) {
        if (!v.is_boolean()) return std::nullopt;
        return v.get<bool>();
    }
};

// Integers are accepted too, so a stored 12 reads as 12.0.
template <>
struct Reader<double> {
    static std::optional<double> read(const Json& v) {
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    }
};

// An integer of type T; a real is accepted only when it is integral and fits.
template <class T>
std::optional<T> readInteger(const Json& v) {
    // Must come before the signed test, because the library's `is_number_integer` is true for
    // unsigned values as well. Otherwise 9223372036854775808 would be fetched as a signed number
    // and could come out negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Checked before the cast, which would wrap: 4294967296 read as a 32-bit value would
        // become 0.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The branch is chosen at compile time so that signed and unsigned values are not compared
        // with each other. For an unsigned T, -1 is unreadable.
        if constexpr (std::is_unsigned_v<T>) {
            if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return std::nullopt;
        } else {
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
        }
        return static_cast<T>(i);
    }
    // Accepts numbers written with a fraction or exponent: 8080.0 reads as 8080, while 0.5 is
    // unreadable.
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Bounds as doubles: 2^63 and 2^32 are exact, so `<` keeps the cast defined.
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        // Computes max + 1 without overflowing T. For int64, max / 2 + 1 is 2^62, doubled to 2^63;
        // for uint32 it is 2^31, doubled to 2^32. Converting the int64 maximum directly would
        // round up to 2^63, and a `<=` test would then let 2^63 through.
        constexpr double hiExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
        if (!std::isfinite(d) || d != std::trunc(d) || d < lo || d >= hiExclusive) return std::nullopt;
        return static_cast<T>(d);
    }
    return std::nullopt;
}

template <>
struct Reader<std::int64_t> {
    static std::optional<std::int64_t> read(const Json& v) { return readInteger<std::int64_t>(v); }
};

template <>
struct Reader<std::uint32_t> {
    static std::optional<std::uint32_t> read(const Json& v) { return readInteger<std::uint32_t>(v); }
};

template <>
struct Reader<std::vector<std::string>> {
    // The list is read as a whole: ["fr", 3] is unreadable and the fallback replaces it, rather
    // than leaving a shortened list. An empty array is readable and gives an empty list.
    static std::optional<std::vector<std::string>> read(const Json& v) {
        if (!v.is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& e : v) {
            if (!e.is_string()) return std::nullopt;
            out.push_back(e.get<std::string>());
        }
        return out;
    }
};

// An enumeration stored as its raw value; any other string is unreadable.
template <class E>
    requires std::is_enum_v<E>
struct Reader<E> {
    // Relies on the `fromRaw` specialisation of E, so old spellings accepted there are accepted
    // here too.
    static std::optional<E> read(const Json& v) {
        if (!v.is_string()) return std::nullopt;
        return fromRaw<E>(v.get_ref<const std::string&>());
    }
};

// One unknown mode makes the entire list unreadable. `decodeSettings` then falls back to the
// single `callMode`.
template <>
struct Reader<std::vector<CallMode>> {
    static std::optional<std::vector<CallMode>> read(const Json& v) {
        if (!v.is_array()) return std::nullopt;
        std::vector<CallMode> out;
        for (const auto& e : v) {
            auto mode = Reader<CallMode>::read(e);
            if (!mode) return std::nullopt;
            out.push_back(*mode);
        }
        return out;
    }
};

// Both keys are required; other keys are ignored.
template <>
struct Reader<HotKeySpec> {
    // A shortcut is taken complete or not at all, so a stored key code is not combined with the
    // modifiers of a default. For example, {"keyCode": 49} alone is unreadable.
    static std::optional<HotKeySpec> read(const Json& v) {
        if (!v.is_object()) return std::nullopt;
        auto code = v.find("keyCode");
        auto mods = v.find("modifiers");
        if (code == v.end() || mods == v.end()) return std::nullopt;
        auto c = readInteger<std::uint32_t>(*code);
        auto m = readInteger<std::uint32_t>(*mods);
        if (!c || !m) return std::nullopt;
        return HotKeySpec{*c, *m};
    }
};

// The stored value of `key`, or nothing when it is absent, null or unreadable.
template <class T>
std::optional<T> stored(const Json& object, const char* key) {
    // Absence, null and a wrong type give the same result here, so callers cannot tell them apart
    // and need only one fallback path.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return Reader<T>::read(*it);
}

// The fallback is passed separately from the field, so a caller can choose one that differs from
// the record's default, as `launchAtLogin` does.
template <class T>
void read(const Json& object, const char* key, T& field, const T& fallback) {
    field = stored<T>(object, key).value_or(fallback);
}

// ---- writing ----------------------------------------------------------------

void put(OrderedJson& out, const char* key, const std::string& v) { out[key] = v; }
// The argument's static type picks the overload and with it the JSON type. Do not pass a string
// literal: a pointer converts to bool more readily than to `std::string`, so this overload would
// win and store true.
void put(OrderedJson& out, const char* key, bool v) { out[key] = v; }
void put(OrderedJson& out, const char* key, std::int64_t v) { out[key] = v; }
void put(OrderedJson& out, const char* key, std::uint32_t v) { out[key] = v; }
void put(OrderedJson& out, const char* key, const std::vector<std::string>& v) { out[key] = v; }

// JSON has no NaN or infinity, and the library would write null, which loads as the fallback.
// Throwing makes the failure visible, and the whole encoding stops with the key named in the
// message.
void put(OrderedJson& out, const char* key, double v) {
    if (!std::isfinite(v)) throw SettingsCodingError(std::string("non-finite value for ") + key);
    out[key] = v;
}

// Writes the same text that `Reader<E>` looks up, which is what makes the round trip work.
template <class E>
    requires std::is_enum_v<E>
void put(OrderedJson& out, const char* key, E v) {
    out[key] = std::string(toRaw(v));
}

// Keeps the order of the modes, which matters because `toggleCallMode` treats the first one as the
// main mode.
void put(OrderedJson& out, const char* key, const std::vector<CallMode>& v) {
    auto array = OrderedJson::array();
    for (CallMode m : v) array.push_back(std::string(toRaw(m)));
    out[key] = std::move(array);
}

// Uses the two keys that `Reader<HotKeySpec>` requires; rename them in both places or in neither.
void put(OrderedJson& out, const char* key, const HotKeySpec& v) {
    OrderedJson o = OrderedJson::object();
    o["keyCode"] = v.keyCode;
    o["modifiers"] = v.modifiers;
    out[key] = std::move(o);
}

// ---- profile block ------------------------------------------------------------

// Length of the white space or line break starting at s[i] (Unicode white
// space), or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
    // The cast is needed because plain char may be signed, and a byte such as 0xC2 would then
    // compare as negative. The index must lie inside the text.
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Bytes past the end read as 0, so a sequence cut off at the end of the text matches no
    // pattern.
    auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // NEL, no-break space
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // ogham space
    if (c == 0xE2 && byte(1) == 0x80) {
        unsigned b = byte(2);
        if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;  // U+2000–200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white space ending just before s[end], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
    // Tries each possible length and requires the match to end exactly at `end`. For a text ending
    // in E2 80 A8, lengths 1 and 2 start on continuation bytes and fail, and length 3 matches.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (spaceAt(s, end - len) == len) return len;
    return 0;
}

// Removes white space at both ends and leaves inner white space alone. Text made only of white
// space becomes empty, since `begin` reaches the end and the second loop does not run.
std::string trimmed(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto n = spaceAt(s, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        auto n = spaceBefore(s, end);
        if (n == 0) break;
        end -= n;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

// ---- the record -------------------------------------------------------------------

void SettingsData::setCallMode(CallMode mode) {
    // Keeps the chosen mode inside a non-empty list. With sales and coding active, choosing coding
    // leaves both active, whereas choosing lecture reduces the list to lecture alone.
    callMode_ = mode;
    if (std::find(activeModes.begin(), activeModes.end(), mode) == activeModes.end()) activeModes = {mode};
}

// The result has at least one mode even when the public list has been emptied.
std::vector<CallMode> SettingsData::effectiveCallModes() const {
    if (!activeModes.empty()) return activeModes;
    return {callMode_};
}

// French and English come first whatever is stored, followed by the other codes in stored order
// without repeats: de, en, de gives fr, en, de. The comparison is exact, so codes that differ in
// case count as different.
std::vector<std::string> SettingsData::effectiveLanguages() const {
    std::vector<std::string> out{"fr", "en"};
    for (const auto& code : languages)
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    return out;
}

// Builds the prompt section from the trimmed fields. It returns an empty string when all three are
// blank, so no heading or attribution rule appears without profile data.
std::string SettingsData::userProfilePromptBlock() const {
    const std::string name = trimmed(userName);
    const std::string role = trimmed(userRole);
    const std::string bio = trimmed(userBio);
    if (name.empty() && role.empty() && bio.empty()) return {};

    std::vector<std::string> lines;
    if (!name.empty()) lines.push_back("- Prénom / Nom : " + name);
    if (!role.empty()) lines.push_back("- Rôle / Métier : " + role);
    if (!bio.empty()) lines.push_back("- Parcours & contexte permanent :\n" + bio);

    // The attribution text below repeats this value, so a profile without a name still produces
    // complete sentences.
    const std::string who = name.empty() ? std::string("l'utilisateur") : name;
    std::string out = "## Profil de l'utilisateur de Orva (« Moi »)\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Separates the lines without a trailing break; the text that follows brings its own.
        if (i > 0) out += '\n';
        out += lines[i];
    }
    out += "\nConsigne d'attribution stricte : La personne qui utilise Orva et qui mène cet appel (identifiée par "
           "« Moi » dans la transcription) est ";
    out += who;
    out += ". Quand un participant s'adresse à ";
    out += who;
    out += " ou prononce ce prénom, il parle à « Moi ». Ne décris JAMAIS ";
    out += who;
    out += " comme un tiers, un prospect ou un interlocuteur externe.";
    return out;
}

// Switches a mode on or off but keeps the last active one on. The main mode then follows the front
// of the list: with sales and coding active, switching sales off leaves coding as both the list
// and the main mode.
void SettingsData::toggleCallMode(CallMode mode) {
    auto it = std::find(activeModes.begin(), activeModes.end(), mode);
    if (it == activeModes.end())
        activeModes.push_back(mode);
    else if (activeModes.size() > 1)
        activeModes.erase(it);
    // The front mode is in the list by definition, so `setCallMode` changes only the main mode
    // here and does not shrink the list. A main mode set to a later entry also returns to the
    // front one at this point.
    if (!activeModes.empty() && activeModes.front() != callMode_) setCallMode(activeModes.front());
}

// ---- coding ---------------------------------------------------------------------

std::string encodeSettings(const SettingsData& s) {
    // The ordered JSON type keeps insertion order, so the sequence of calls below is the order of
    // keys in the text. Each key must be spelled as in `decodeSettings`, or the saved value is
    // ignored on loading.
    OrderedJson o = OrderedJson::object();
    // Stored key order; it differs from the declaration order on purpose.
    put(o, "userName", s.userName);
    put(o, "userRole", s.userRole);
    put(o, "userBio", s.userBio);
    put(o, "backend", s.backend);
    put(o, "anthropicWorkspaceID", s.anthropicWorkspaceID);
    put(o, "fastModel", s.fastModel);
    put(o, "strongModel", s.strongModel);
    put(o, "useStrongModelForComplex", s.useStrongModelForComplex);
    put(o, "ollamaModel", s.ollamaModel);
    put(o, "ollamaURL", s.ollamaURL);
    put(o, "maxOutputTokens", s.maxOutputTokens);
    put(o, "languages", s.languages);
    put(o, "whisperModel", s.whisperModel);
    put(o, "speechEngine", s.speechEngine);
    put(o, "useSileroGate", s.useSileroGate);
    put(o, "whisperUseGPU", s.whisperUseGPU);
    put(o, "autoDetectCalls", s.autoDetectCalls);
    put(o, "extraWatchedBundlePrefixes", s.extraWatchedBundlePrefixes);
    put(o, "browserMicOnlyCounts", s.browserMicOnlyCounts);
    put(o, "answerMyOwnQuestions", s.answerMyOwnQuestions);
    put(o, "hardwareEchoCancellation", s.hardwareEchoCancellation);
    put(o, "displayMode", s.displayMode);
    put(o, "overlayCorner", s.overlayCorner);
    put(o, "overlayOffsetX", s.overlayOffsetX);
    put(o, "overlayOffsetY", s.overlayOffsetY);
    put(o, "overlayWidth", s.overlayWidth);
    put(o, "overlayFontSize", s.overlayFontSize);
    put(o, "overlayOpacity", s.overlayOpacity);
    put(o, "overlayAutoHideSeconds", s.overlayAutoHideSeconds);
    put(o, "overlayScreenID", s.overlayScreenID);
    put(o, "showMenuBarIcon", s.showMenuBarIcon);
    put(o, "launchAtLogin", s.launchAtLogin);
    put(o, "announceRecording", s.announceRecording);
    put(o, "translateTo", s.translateTo);
    put(o, "briefEnabled", s.briefEnabled);
    put(o, "briefAuto", s.briefAuto);
    put(o, "mailClient", s.mailClient);
    put(o, "dictationEnabled", s.dictationEnabled);
    put(o, "dictationMode", s.dictationMode);
    put(o, "dictationTrigger", s.dictationTrigger);
    put(o, "professionMode", s.professionMode);
    // Stored beside the list because the main mode may be an entry other than the first, and
    // because the decoder rebuilds the list from it when needed.
    put(o, "callMode", s.callMode());
    put(o, "activeModes", s.activeModes);
    put(o, "confidentialMode", s.confidentialMode);
    put(o, "dictationGlossary", s.dictationGlossary);
    put(o, "dictationRestoreClipboard", s.dictationRestoreClipboard);
    put(o, "hotkeyDictation", s.hotkeyDictation);
    put(o, "hotkeyReply", s.hotkeyReply);
    put(o, "postCallSummary", s.postCallSummary);
    put(o, "keepCallHistory", s.keepCallHistory);
    put(o, "historyRetentionDays", s.historyRetentionDays);
    put(o, "companionEnabled", s.companionEnabled);
    put(o, "companionPort", s.companionPort);
    put(o, "contextFolder", s.contextFolder);
    put(o, "extraContext", s.extraContext);
    put(o, "costCapUSD", s.costCapUSD);
    put(o, "saveTranscripts", s.saveTranscripts);
    put(o, "debugLog", s.debugLog);
    put(o, "debugLogIncludesText", s.debugLogIncludesText);
    put(o, "onboardingDone", s.onboardingDone);
    // The decoder uses this number to decide whether a record predates the echo cancellation
    // change.
    put(o, "settingsVersion", s.settingsVersion);
    put(o, "hotkeyToggleListening", s.hotkeyToggleListening);
    put(o, "hotkeyToggleOverlay", s.hotkeyToggleOverlay);
    put(o, "hotkeyMoveOverlay", s.hotkeyMoveOverlay);
    put(o, "hotkeyCycleDisplayMode", s.hotkeyCycleDisplayMode);
    put(o, "hotkeyPreferences", s.hotkeyPreferences);
    put(o, "hotkeyPanic", s.hotkeyPanic);
    put(o, "hotkeyRecallLastNotification", s.hotkeyRecallLastNotification);
    put(o, "hotkeyScreenAnalysis", s.hotkeyScreenAnalysis);
    put(o, "modelThreads", s.modelThreads);
    // Bytes that are not UTF-8 become U+FFFD rather than losing the whole save.
    return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

SettingsData decodeSettings(std::string_view text) {
    // A value nested too deeply is left out and takes its fallback like any unreadable one.
    Json j;
    std::vector<std::string> tooDeep;
    // Only text that fails as a whole throws; problems within single fields are absorbed by
    // `read`.
    if (!platform::json::parseBounded(text, j, tooDeep)) throw SettingsCodingError("settings are not valid JSON");
    // Valid JSON such as [] or 3 ends here, because the fields are looked up by key.
    if (!j.is_object()) throw SettingsCodingError("settings are not a JSON object");

    // A default-built record supplies the fallbacks, so the defaults live in one place and
    // changing one there changes what incomplete records load as.
    const SettingsData d;  // fallbacks
    SettingsData s;
    read(j, "userName", s.userName, d.userName);
    read(j, "userRole", s.userRole, d.userRole);
    read(j, "userBio", s.userBio, d.userBio);
    read(j, "backend", s.backend, d.backend);
    read(j, "anthropicWorkspaceID", s.anthropicWorkspaceID, d.anthropicWorkspaceID);
    read(j, "fastModel", s.fastModel, d.fastModel);
    read(j, "strongModel", s.strongModel, d.strongModel);
    read(j, "useStrongModelForComplex", s.useStrongModelForComplex, d.useStrongModelForComplex);
    read(j, "ollamaModel", s.ollamaModel, d.ollamaModel);
    read(j, "ollamaURL", s.ollamaURL, d.ollamaURL);
    read(j, "maxOutputTokens", s.maxOutputTokens, d.maxOutputTokens);
    read(j, "languages", s.languages, d.languages);
    // An empty list or English alone becomes French and English. Other lists stay as stored, so
    // ["de"] remains ["de"] here, and `effectiveLanguages` adds the two base languages when asked.
    if (s.languages.empty() || s.languages == std::vector<std::string>{"en"}) s.languages = {"fr", "en"};
    read(j, "whisperModel", s.whisperModel, d.whisperModel);
    read(j, "speechEngine", s.speechEngine, d.speechEngine);
    read(j, "useSileroGate", s.useSileroGate, d.useSileroGate);
    read(j, "whisperUseGPU", s.whisperUseGPU, d.whisperUseGPU);
    read(j, "autoDetectCalls", s.autoDetectCalls, d.autoDetectCalls);
    read(j, "extraWatchedBundlePrefixes", s.extraWatchedBundlePrefixes, d.extraWatchedBundlePrefixes);
    read(j, "browserMicOnlyCounts", s.browserMicOnlyCounts, d.browserMicOnlyCounts);
    read(j, "answerMyOwnQuestions", s.answerMyOwnQuestions, d.answerMyOwnQuestions);
    read(j, "hardwareEchoCancellation", s.hardwareEchoCancellation, d.hardwareEchoCancellation);
    read(j, "displayMode", s.displayMode, d.displayMode);
    read(j, "overlayCorner", s.overlayCorner, d.overlayCorner);
    read(j, "overlayOffsetX", s.overlayOffsetX, d.overlayOffsetX);
    read(j, "overlayOffsetY", s.overlayOffsetY, d.overlayOffsetY);
    read(j, "overlayWidth", s.overlayWidth, d.overlayWidth);
    read(j, "overlayFontSize", s.overlayFontSize, d.overlayFontSize);
    read(j, "overlayOpacity", s.overlayOpacity, d.overlayOpacity);
    read(j, "overlayAutoHideSeconds", s.overlayAutoHideSeconds, d.overlayAutoHideSeconds);
    read(j, "overlayScreenID", s.overlayScreenID, d.overlayScreenID);
    read(j, "showMenuBarIcon", s.showMenuBarIcon, d.showMenuBarIcon);
    // An old record without the key must never turn launching at login on.
    read(j, "launchAtLogin", s.launchAtLogin, false);
    read(j, "announceRecording", s.announceRecording, d.announceRecording);
    read(j, "translateTo", s.translateTo, d.translateTo);
    read(j, "briefEnabled", s.briefEnabled, d.briefEnabled);
    read(j, "briefAuto", s.briefAuto, d.briefAuto);
    read(j, "mailClient", s.mailClient, d.mailClient);
    read(j, "dictationEnabled", s.dictationEnabled, d.dictationEnabled);
    read(j, "dictationMode", s.dictationMode, d.dictationMode);
    read(j, "dictationTrigger", s.dictationTrigger, d.dictationTrigger);
    read(j, "professionMode", s.professionMode, d.professionMode);
    // The decoder keeps activeModes as stored, so it is assigned after callMode.
    s.setCallMode(stored<CallMode>(j, "callMode").value_or(d.callMode()));
    // Replaces the list that `setCallMode` has just adjusted. Doing it the other way round could
    // discard stored modes, since setting a main mode outside the list collapses the list. A
    // missing or unreadable list becomes empty for the next step.
    s.activeModes = stored<std::vector<CallMode>>(j, "activeModes").value_or(std::vector<CallMode>{});
    // Guarantees at least one active mode in a decoded record. With coding as the main mode and no
    // readable list, the list becomes coding alone.
    if (s.activeModes.empty()) s.activeModes = {s.callMode()};
    read(j, "confidentialMode", s.confidentialMode, d.confidentialMode);
    read(j, "dictationGlossary", s.dictationGlossary, d.dictationGlossary);
    read(j, "dictationRestoreClipboard", s.dictationRestoreClipboard, d.dictationRestoreClipboard);
    read(j, "hotkeyDictation", s.hotkeyDictation, d.hotkeyDictation);
    // Option + Space was the old default dictation shortcut; it moves to the new one.
    if (s.hotkeyDictation == HotKeySpec{49, HotKeySpec::option}) s.hotkeyDictation = d.hotkeyDictation;
    read(j, "hotkeyReply", s.hotkeyReply, d.hotkeyReply);
    read(j, "postCallSummary", s.postCallSummary, d.postCallSummary);
    read(j, "keepCallHistory", s.keepCallHistory, d.keepCallHistory);
    read(j, "historyRetentionDays", s.historyRetentionDays, d.historyRetentionDays);
    read(j, "companionEnabled", s.companionEnabled, d.companionEnabled);
    read(j, "companionPort", s.companionPort, d.companionPort);
    read(j, "contextFolder", s.contextFolder, d.contextFolder);
    read(j, "extraContext", s.extraContext, d.extraContext);
    read(j, "costCapUSD", s.costCapUSD, d.costCapUSD);
    read(j, "saveTranscripts", s.saveTranscripts, d.saveTranscripts);
    read(j, "debugLog", s.debugLog, d.debugLog);
    read(j, "debugLogIncludesText", s.debugLogIncludesText, d.debugLogIncludesText);
    read(j, "onboardingDone", s.onboardingDone, d.onboardingDone);
    // Echo cancellation is taken as stored from version 2 records on; older ones start with it off.
    auto version = stored<std::int64_t>(j, "settingsVersion");
    // Has to run after the field was read above, since it overrides the stored value. A missing or
    // unreadable version counts as old: a stored true becomes false for version 1 and is kept for
    // version 2.
    if (!version || *version <= 1) s.hardwareEchoCancellation = false;
    // Marks the record as current, so that the next save writes 3 and a later choice of echo
    // cancellation survives reloading. Further migration steps must test the local `version`,
    // because the field no longer tells the stored number.
    s.settingsVersion = 3;
    read(j, "hotkeyToggleListening", s.hotkeyToggleListening, d.hotkeyToggleListening);
    read(j, "hotkeyToggleOverlay", s.hotkeyToggleOverlay, d.hotkeyToggleOverlay);
    read(j, "hotkeyMoveOverlay", s.hotkeyMoveOverlay, d.hotkeyMoveOverlay);
    read(j, "hotkeyCycleDisplayMode", s.hotkeyCycleDisplayMode, d.hotkeyCycleDisplayMode);
    read(j, "hotkeyPreferences", s.hotkeyPreferences, d.hotkeyPreferences);
    read(j, "hotkeyPanic", s.hotkeyPanic, d.hotkeyPanic);
    read(j, "hotkeyRecallLastNotification", s.hotkeyRecallLastNotification, d.hotkeyRecallLastNotification);
    read(j, "hotkeyScreenAnalysis", s.hotkeyScreenAnalysis, d.hotkeyScreenAnalysis);
    // A new field needs a `read` here and a `put` in `encodeSettings` under the same key; with
    // only one of them, the value does not survive a save and reload.
    read(j, "modelThreads", s.modelThreads, d.modelThreads);
    return s;
}

}  // namespace orvanta
