/*
 * Checks how SettingsData is stored as JSON and read back, then how its methods handle call modes,
 * languages and the user profile. encodeSettings writes the keys in a fixed order; decodeSettings
 * replaces a bad value with that key's fallback, upgrades older records and throws only when the
 * text as a whole is not a JSON object. Most decoding tests start from everyKeyChanged and alter
 * one key. A new setting therefore has to be added to the key list, to that record and to the
 * expected default text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/Settings/SettingsData.hpp"

namespace settingsDataTests {

using namespace orvanta;
using Json = nlohmann::json;

namespace {

// The stored key order.
const std::vector<std::string> kCodingKeys{
    "userName", "userRole", "userBio", "backend", "anthropicWorkspaceID", "fastModel", "strongModel",
    "useStrongModelForComplex", "ollamaModel", "ollamaURL", "maxOutputTokens", "languages", "whisperModel",
    "speechEngine", "useSileroGate", "whisperUseGPU", "autoDetectCalls", "extraWatchedBundlePrefixes",
    "browserMicOnlyCounts", "answerMyOwnQuestions", "hardwareEchoCancellation", "displayMode", "overlayCorner",
    "overlayOffsetX", "overlayOffsetY", "overlayWidth", "overlayFontSize", "overlayOpacity",
    "overlayAutoHideSeconds", "overlayScreenID", "showMenuBarIcon", "launchAtLogin", "announceRecording",
    "translateTo", "briefEnabled", "briefAuto", "mailClient", "dictationEnabled", "dictationMode",
    "dictationTrigger", "professionMode", "callMode", "activeModes", "confidentialMode", "dictationGlossary",
    "dictationRestoreClipboard", "hotkeyDictation", "hotkeyReply", "postCallSummary", "keepCallHistory",
    "historyRetentionDays", "companionEnabled", "companionPort", "contextFolder", "extraContext", "costCapUSD",
    "saveTranscripts", "debugLog", "debugLogIncludesText", "onboardingDone", "settingsVersion",
    "hotkeyToggleListening", "hotkeyToggleOverlay", "hotkeyMoveOverlay", "hotkeyCycleDisplayMode",
    "hotkeyPreferences", "hotkeyPanic", "hotkeyRecallLastNotification", "hotkeyScreenAnalysis", "modelThreads"};

// Every key but the ones given, with a valid non-default value, in stored order.
Json everyKeyChanged() {
    // These values must come through decoding unchanged, so they avoid the upgrades: version 3, a
    // language list other than English alone, a mode list that is not empty, and a dictation
    // shortcut other than 49 with 2048. The delimiter j is needed because values such as "Ollama
    // (local)" contain a bracket followed by a quote, which would end a plain raw string.
    return Json::parse(R"j({
        "userName": "Claire Martin", "userRole": "Courtière", "userBio": "10 ans d'expérience",
        "backend": "Ollama (local)", "anthropicWorkspaceID": "ws-1", "fastModel": "f", "strongModel": "s",
        "useStrongModelForComplex": true, "ollamaModel": "m", "ollamaURL": "http://127.0.0.1:9999",
        "maxOutputTokens": 300, "languages": ["de", "fr"], "whisperModel": "w",
        "speechEngine": "Parakeet Quorra (rapide, ~0,13 s)", "useSileroGate": false, "whisperUseGPU": true,
        "autoDetectCalls": false, "extraWatchedBundlePrefixes": ["a.b"], "browserMicOnlyCounts": true,
        "answerMyOwnQuestions": true, "hardwareEchoCancellation": true, "displayMode": "Appareil compagnon uniquement",
        "overlayCorner": "Bas droite", "overlayOffsetX": 1.5, "overlayOffsetY": 2.5, "overlayWidth": 400.25,
        "overlayFontSize": 17, "overlayOpacity": 0.5, "overlayAutoHideSeconds": 0, "overlayScreenID": 4294967295,
        "showMenuBarIcon": false, "launchAtLogin": true, "announceRecording": false, "translateTo": "en",
        "briefEnabled": false, "briefAuto": true, "mailClient": "Outlook.com (navigateur)",
        "dictationEnabled": false, "dictationMode": "Note CRM", "dictationTrigger": "Fn / Globe (maintenir)",
        "professionMode": "Conseil (courtier, conseiller en gestion de patrimoine)",
        "callMode": "Entretien technique / Code", "activeModes": ["Entretien technique / Code", "Général"],
        "confidentialMode": true, "dictationGlossary": "hub spot=HubSpot", "dictationRestoreClipboard": false,
        "hotkeyDictation": {"keyCode": 49, "modifiers": 4096}, "hotkeyReply": {"keyCode": 0, "modifiers": 256},
        "postCallSummary": false, "keepCallHistory": false, "historyRetentionDays": 7, "companionEnabled": true,
        "companionPort": 9000, "contextFolder": "/home/u/docs", "extraContext": "Prix : 99 €",
        "costCapUSD": 12.75, "saveTranscripts": true, "debugLog": false, "debugLogIncludesText": true,
        "onboardingDone": true, "settingsVersion": 3,
        "hotkeyToggleListening": {"keyCode": 1, "modifiers": 512},
        "hotkeyToggleOverlay": {"keyCode": 2, "modifiers": 512},
        "hotkeyMoveOverlay": {"keyCode": 3, "modifiers": 512},
        "hotkeyCycleDisplayMode": {"keyCode": 5, "modifiers": 512},
        "hotkeyPreferences": {"keyCode": 6, "modifiers": 512},
        "hotkeyPanic": {"keyCode": 7, "modifiers": 512},
        "hotkeyRecallLastNotification": {"keyCode": 10, "modifiers": 512},
        "hotkeyScreenAnalysis": {"keyCode": 11, "modifiers": 512}, "modelThreads": 2
    })j");
}

// Parses with ordered_json because it keeps the keys in text order. The plain json type sorts them
// by name and would hide a wrong order.
std::vector<std::string> keysInOrder(const std::string& encoded) {
    std::vector<std::string> keys;
    const auto object = nlohmann::ordered_json::parse(encoded);
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace

TEST(SettingsData, DefaultsEncodeToTheExactStoredText) {
    // A comparison of text, not of values, so number form counts as well: real settings keep their
    // decimal point, as in 24.0, while whole-number settings such as overlayScreenID have none.
    // The raw strings are joined into one line without spaces.
    EXPECT_EQ(
        encodeSettings(SettingsData{}),
        R"j({"userName":"","userRole":"","userBio":"","backend":"Anthropic (API)","anthropicWorkspaceID":"",)j"
        R"j("fastModel":"claude-haiku-5-5","strongModel":"claude-sonnet-5-5","useStrongModelForComplex":false,)j"
        R"j("ollamaModel":"qwen2.5:7b","ollamaURL":"http://127.0.0.1:11434","maxOutputTokens":150,)j"
        R"j("languages":["fr","en"],"whisperModel":"openai_whisper-large-v3-v20240930_turbo_632MB",)j"
        R"j("speechEngine":"Whisper (le plus précis, ~0,8 s) — défaut","useSileroGate":true,"whisperUseGPU":false,)j"
        R"j("autoDetectCalls":true,"extraWatchedBundlePrefixes":[],"browserMicOnlyCounts":false,)j"
        R"j("answerMyOwnQuestions":false,"hardwareEchoCancellation":false,)j"
        R"j("displayMode":"Automatique (selon le partage d'écran)","overlayCorner":"Haut centre",)j"
        R"j("overlayOffsetX":24.0,"overlayOffsetY":48.0,"overlayWidth":380.0,"overlayFontSize":15.0,)j"
        R"j("overlayOpacity":0.88,"overlayAutoHideSeconds":14.0,"overlayScreenID":0,"showMenuBarIcon":true,)j"
        R"j("launchAtLogin":true,"announceRecording":true,"translateTo":"","briefEnabled":true,"briefAuto":false,)j"
        R"j("mailClient":"Messagerie (bureau)","dictationEnabled":true,"dictationMode":"Propre",)j"
        R"j("dictationTrigger":"Option droite (maintenir)","professionMode":"Général (commercial, indépendant)",)j"
        R"j("callMode":"Vente & Négociation","activeModes":["Vente & Négociation"],"confidentialMode":false,)j"
        R"j("dictationGlossary":"","dictationRestoreClipboard":true,"hotkeyDictation":{"keyCode":9,"modifiers":6144},)j"
        R"j("hotkeyReply":{"keyCode":15,"modifiers":6144},"postCallSummary":true,"keepCallHistory":true,)j"
        R"j("historyRetentionDays":30,"companionEnabled":false,"companionPort":8765,"contextFolder":"",)j"
        R"j("extraContext":"","costCapUSD":5.0,"saveTranscripts":false,"debugLog":true,)j"
        R"j("debugLogIncludesText":false,"onboardingDone":false,"settingsVersion":3,)j"
        R"j("hotkeyToggleListening":{"keyCode":1,"modifiers":6144},"hotkeyToggleOverlay":{"keyCode":4,"modifiers":6144},)j"
        R"j("hotkeyMoveOverlay":{"keyCode":46,"modifiers":6144},"hotkeyCycleDisplayMode":{"keyCode":2,"modifiers":6144},)j"
        R"j("hotkeyPreferences":{"keyCode":43,"modifiers":6144},"hotkeyPanic":{"keyCode":36,"modifiers":6144},)j"
        R"j("hotkeyRecallLastNotification":{"keyCode":45,"modifiers":6144},)j"
        R"j("hotkeyScreenAnalysis":{"keyCode":8,"modifiers":6144},"modelThreads":0})j");
    // Ties the text above to the shared key list, so the two cannot drift apart.
    EXPECT_EQ(keysInOrder(encodeSettings(SettingsData{})), kCodingKeys);
}

TEST(SettingsData, EveryFieldSurvivesARoundTrip) {
    const SettingsData decoded = decodeSettings(everyKeyChanged().dump());
    // Every field differs from its default, so a field the decoder skipped shows.
    const SettingsData defaults;
    EXPECT_NE(decoded.userName, defaults.userName);
    // Choices are stored as their display text, so this also checks the way back from that text to
    // the enumerator.
    EXPECT_EQ(decoded.speechEngine, SpeechEngineKind::parakeetQuorra);
    EXPECT_EQ(decoded.callMode(), CallMode::coding);
    EXPECT_EQ(decoded.activeModes, (std::vector{CallMode::coding, CallMode::general}));
    // The largest value that fits in 32 unsigned bits. One more is refused, as the test of
    // unreadable keys shows.
    EXPECT_EQ(decoded.overlayScreenID, 4294967295u);
    EXPECT_EQ(decoded.hotkeyDictation, (HotKeySpec{49, 4096}));  // Control + Space stays
    EXPECT_EQ(decoded.hotkeyScreenAnalysis, (HotKeySpec{11, 512}));
    EXPECT_TRUE(decoded.hardwareEchoCancellation);
    EXPECT_TRUE(decoded.launchAtLogin);

    // Re-encoding gives the same values in the stored order.
    const std::string encoded = encodeSettings(decoded);
    EXPECT_EQ(keysInOrder(encoded), kCodingKeys);
    // Compares values, not text: the record holds 17 for overlayFontSize while a real is written
    // as 17.0, and the JSON type treats the two as equal.
    EXPECT_EQ(Json::parse(encoded), everyKeyChanged());
    // A second pass must change nothing, so no upgrade may act again on a record that has already
    // been upgraded.
    EXPECT_EQ(decodeSettings(encoded), decoded);
}

TEST(SettingsData, EmptyObjectGivesDefaultsExceptLaunchAtLogin) {
    SettingsData expected;
    // The one key whose fallback differs from a new SettingsData: it is on in a new object, but a
    // record without the key reads as off.
    expected.launchAtLogin = false;
    EXPECT_EQ(decodeSettings("{}"), expected);
    EXPECT_FALSE(decodeSettings("{}").hardwareEchoCancellation);
}

TEST(SettingsData, AnUnreadableKeyFallsBackAloneAndKeepsTheRest) {
    struct Case {
        const char* key;
        Json bad;
    };
    // Types are strict: 1 is not a boolean and "150" is not a number. One bad element rejects the
    // whole list, as with {"fr", 3}, and one missing or bad part rejects the whole shortcut.
    // Choices must match their stored text exactly, so a hyphen in place of the dash is enough to
    // fail. 1e300 has no fraction, but no integer type could hold it.
    const std::vector<Case> cases{
        {"userName", 42},
        {"backend", "anthropic"},
        {"speechEngine", "Whisper (le plus précis, ~0,8 s) - défaut"},
        {"useSileroGate", "true"},
        {"useSileroGate", 1},
        {"maxOutputTokens", 150.5},
        {"maxOutputTokens", "150"},
        {"languages", Json::array({"fr", 3})},
        {"overlayWidth", "wide"},
        {"overlayScreenID", -1},
        {"overlayScreenID", 4294967296ULL},
        {"displayMode", Json::array()},
        {"dictationMode", "Corrigé"},
        {"callMode", "Sales"},
        {"hotkeyReply", Json{{"keyCode", 15}}},
        {"hotkeyReply", Json{{"keyCode", 15}, {"modifiers", -1}}},
        {"hotkeyReply", Json{{"keyCode", 15.5}, {"modifiers", 6144}}},
        {"hotkeyReply", "Control+Option+R"},
        {"historyRetentionDays", nullptr},
        {"companionPort", 1e300},
        {"modelThreads", "4"},
    };
    const Json good = everyKeyChanged();
    const SettingsData fullyChanged = decodeSettings(good.dump());
    const SettingsData defaults;
    for (const auto& c : cases) {
        // Several cases share a key, so the failure message needs the bad value as well as the
        // name.
        SCOPED_TRACE(std::string(c.key) + " = " + c.bad.dump());
        Json blob = good;
        blob[c.key] = c.bad;
        const SettingsData decoded = decodeSettings(blob.dump());

        // Only the bad key changed: putting its good value back restores the record.
        Json probe = Json::parse(encodeSettings(decoded));
        // Going through the encoded form lets one line compare a text, a number, a list or a
        // shortcut with its default.
        EXPECT_EQ(probe[c.key], Json::parse(encodeSettings(defaults))[c.key]);
        probe[c.key] = good[c.key];
        EXPECT_EQ(decodeSettings(probe.dump()), fullyChanged);
    }
}

TEST(SettingsData, IntegralRealsAndExtraHotKeyFieldsAreAccepted) {
    Json blob = everyKeyChanged();
    // A real without a fraction is taken as a whole number, so 200.0 reads as 200, whereas 150.5
    // makes the key fall back to its default.
    blob["maxOutputTokens"] = 200.0;
    // Unknown fields inside a shortcut are ignored; a missing one is not forgiven.
    blob["hotkeyPanic"] = Json{{"keyCode", 36.0}, {"modifiers", 6144}, {"note", "x"}};
    const SettingsData d = decodeSettings(blob.dump());
    EXPECT_EQ(d.maxOutputTokens, 200);
    EXPECT_EQ(d.hotkeyPanic, (HotKeySpec{36, 6144}));
}

TEST(SettingsData, NotAnObjectOrNotJsonThrows) {
    // There are no keys to fall back on here, so decoding fails as a whole. Valid JSON such as
    // "[]" or "null" is refused just like broken text.
    for (const char* text : {"", "not json", "[]", "\"text\"", "42", "null", "{\"userName\": "})
        EXPECT_THROW(decodeSettings(text), SettingsCodingError) << text;
}

// Decoding checks types, not ranges. A width of -5, a port of 0 and an empty model name come back
// as stored, so code that uses these settings cannot assume a sensible range.
TEST(SettingsData, EmptyTextsAndOutOfRangeNumbersStandAsStored) {
    Json blob = everyKeyChanged();
    blob["fastModel"] = "";
    blob["overlayWidth"] = -5;
    blob["companionPort"] = 0;
    const SettingsData d = decodeSettings(blob.dump());
    EXPECT_EQ(d.fastModel, "");
    EXPECT_EQ(d.overlayWidth, -5.0);
    EXPECT_EQ(d.companionPort, 0);
}

TEST(SettingsData, MigrationsOfOlderRecords) {
    // Builds a record that holds nothing but the given keys, so the remaining settings take the
    // values used for missing keys, as in an old or partial record.
    auto decodeWith = [](Json changes) {
        Json blob = Json::object();
        for (auto& [k, v] : changes.items()) blob[k] = v;
        return decodeSettings(blob.dump());
    };

    // Echo cancellation counts only from version 2 on; the version is always 3 after decoding.
    struct EchoCase {
        Json version;
        bool expected;
    };
    // nullptr stands for a record without the version key, which the loop leaves out. The text "2"
    // is not read as a number, so it counts as an old record. Version 7 keeps echo cancellation on
    // but is still brought to 3.
    for (const auto& c : std::vector<EchoCase>{{nullptr, false}, {1, false}, {0, false}, {"2", false},
                                               {2, true}, {3, true}, {7, true}}) {
        Json blob{{"hardwareEchoCancellation", true}};
        if (!c.version.is_null()) blob["settingsVersion"] = c.version;
        const SettingsData d = decodeWith(blob);
        EXPECT_EQ(d.hardwareEchoCancellation, c.expected) << c.version.dump();
        EXPECT_EQ(d.settingsVersion, 3);
    }

    // Languages: empty or English alone become French and English.
    EXPECT_EQ(decodeWith({{"languages", {"en"}}}).languages, (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(decodeWith({{"languages", Json::array()}}).languages, (std::vector<std::string>{"fr", "en"}));
    // English next to another language is left as stored. French is not added to the saved list;
    // it appears in effectiveLanguages, which gives fr, en, de.
    const SettingsData german = decodeWith({{"languages", {"en", "de"}}});
    EXPECT_EQ(german.languages, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(german.effectiveLanguages(), (std::vector<std::string>{"fr", "en", "de"}));

    // The old Option + Space dictation shortcut moves to Control + Option + V.
    EXPECT_EQ(decodeWith({{"hotkeyDictation", {{"keyCode", 49}, {"modifiers", 2048}}}}).hotkeyDictation,
              (HotKeySpec{9, 6144}));
    // The key code alone does not trigger the move: 49 with modifiers 4096 is kept, and only the
    // value 2048 above is replaced.
    EXPECT_EQ(decodeWith({{"hotkeyDictation", {{"keyCode", 49}, {"modifiers", 4096}}}}).hotkeyDictation,
              (HotKeySpec{49, 4096}));

    // Active modes: a missing, empty or unreadable list becomes [callMode]; a
    // stored list stays even without callMode.
    EXPECT_EQ(decodeWith({{"callMode", "Entretien technique / Code"}, {"activeModes", Json::array()}}).activeModes,
              std::vector{CallMode::coding});
    EXPECT_EQ(decodeWith({{"callMode", "Entretien technique / Code"}}).activeModes, std::vector{CallMode::coding});
    EXPECT_EQ(decodeWith({{"callMode", "Général"}, {"activeModes", {"Général", "inconnu"}}}).activeModes,
              std::vector{CallMode::general});
    // The primary mode and the active list may disagree after loading: callMode stays coding
    // although only sales is active. effectiveCallModes follows the list, not the primary mode.
    const SettingsData kept =
        decodeWith({{"callMode", "Entretien technique / Code"}, {"activeModes", {"Vente & Négociation"}}});
    EXPECT_EQ(kept.callMode(), CallMode::coding);
    EXPECT_EQ(kept.activeModes, std::vector{CallMode::sales});
    EXPECT_EQ(kept.effectiveCallModes(), std::vector{CallMode::sales});
}

TEST(SettingsData, NonFiniteRealCannotBeEncoded) {
    SettingsData s;
    // JSON has no way to write NaN or infinity, and the library would put null in their place.
    // That null would later read back as the default, so encoding throws instead of losing the
    // value silently.
    s.overlayOpacity = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(encodeSettings(s), SettingsCodingError);
    // Back to a finite value, so that the second exception can come only from costCapUSD.
    s.overlayOpacity = 0.5;
    s.costCapUSD = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeSettings(s), SettingsCodingError);
}

TEST(SettingsData, AssigningCallModeKeepsItActive) {
    SettingsData s;
    s.activeModes = {CallMode::sales, CallMode::coding};
    // A mode that is already active becomes primary without touching the list or its order. One
    // that is not active replaces the whole list, as lecture does next.
    s.setCallMode(CallMode::coding);
    EXPECT_EQ(s.activeModes, (std::vector{CallMode::sales, CallMode::coding}));
    s.setCallMode(CallMode::lecture);
    EXPECT_EQ(s.activeModes, std::vector{CallMode::lecture});
    EXPECT_EQ(s.callMode(), CallMode::lecture);

    // With no active mode left, effectiveCallModes falls back to the primary mode, so its result
    // still holds one mode.
    s.activeModes.clear();
    EXPECT_EQ(s.effectiveCallModes(), std::vector{CallMode::lecture});
}

TEST(SettingsData, ToggleCallMode) {
    struct Case {
        std::vector<CallMode> before;
        CallMode callMode;
        CallMode toggled;
        std::vector<CallMode> after;
        CallMode callModeAfter;
    };
    // Switching off the sole active mode does nothing. Switching off the primary promotes the
    // first mode that remains: {sales, coding} without sales makes coding primary. A newly
    // switched-on mode goes to the end and leaves an active primary alone. From an empty list, the
    // toggled mode becomes both the list and the primary.
    const std::vector<Case> cases{
        {{CallMode::sales}, CallMode::sales, CallMode::sales, {CallMode::sales}, CallMode::sales},
        {{CallMode::sales, CallMode::coding}, CallMode::sales, CallMode::sales, {CallMode::coding}, CallMode::coding},
        {{CallMode::sales}, CallMode::sales, CallMode::general, {CallMode::sales, CallMode::general}, CallMode::sales},
        {{CallMode::sales, CallMode::coding}, CallMode::sales, CallMode::coding, {CallMode::sales}, CallMode::sales},
        // A stored list without callMode: the first active mode becomes primary.
        {{CallMode::general}, CallMode::coding, CallMode::lecture, {CallMode::general, CallMode::lecture},
         CallMode::general},
        {{}, CallMode::coding, CallMode::lecture, {CallMode::lecture}, CallMode::lecture},
    };
    for (const auto& c : cases) {
        SettingsData s;
        // The order matters: setCallMode can replace the list, so the starting list has to be set
        // after it. The other way round, {general} with coding as primary would turn into {coding}
        // before the toggle.
        s.setCallMode(c.callMode);
        s.activeModes = c.before;
        s.toggleCallMode(c.toggled);
        EXPECT_EQ(s.activeModes, c.after) << toRaw(c.toggled);
        EXPECT_EQ(s.callMode(), c.callModeAfter) << toRaw(c.toggled);
    }
}

TEST(SettingsData, EffectiveLanguagesStartWithFrenchAndEnglishWithoutRepeats) {
    SettingsData s;
    // French and English lead whatever their stored place. The rest keep the order in which they
    // first appear, so "es" stays ahead of "de" and its repeat is dropped.
    s.languages = {"es", "en", "es", "fr", "de"};
    EXPECT_EQ(s.effectiveLanguages(), (std::vector<std::string>{"fr", "en", "es", "de"}));
    s.languages.clear();
    EXPECT_EQ(s.effectiveLanguages(), (std::vector<std::string>{"fr", "en"}));
}

TEST(SettingsData, UserProfilePromptBlock) {
    SettingsData s;
    // Blank space counts as no name. With role and background empty as well, the result is an
    // empty string, not a heading on its own.
    s.userName = " \n\t";
    EXPECT_EQ(s.userProfilePromptBlock(), "");

    // Trimming covers the no-break space and U+2028 besides ordinary blanks. The line break inside
    // userBio is part of the text and must stay.
    s.userName = "\u00a0 Claire Martin\n";
    s.userRole = "  Courtière ";
    s.userBio = "\nDix ans en banque.\nSpécialiste retraite.\u2028";
    EXPECT_EQ(s.userProfilePromptBlock(),
              "## Profil de l'utilisateur de Orva (« Moi »)\n"
              "- Prénom / Nom : Claire Martin\n"
              "- Rôle / Métier : Courtière\n"
              "- Parcours & contexte permanent :\nDix ans en banque.\nSpécialiste retraite.\n"
              "Consigne d'attribution stricte : La personne qui utilise Orva et qui mène cet appel (identifiée par "
              "« Moi » dans la transcription) est Claire Martin. Quand un participant s'adresse à Claire Martin ou "
              "prononce ce prénom, il parle à « Moi ». Ne décris JAMAIS Claire Martin comme un tiers, un prospect ou "
              "un interlocuteur externe.");

    // Without a name, "l'utilisateur" takes its place throughout the closing instruction, and the
    // lines for name and background are left out, labels included.
    SettingsData roleOnly;
    roleOnly.userRole = "Conseiller";
    const std::string block = roleOnly.userProfilePromptBlock();
    EXPECT_EQ(block,
              "## Profil de l'utilisateur de Orva (« Moi »)\n"
              "- Rôle / Métier : Conseiller\n"
              "Consigne d'attribution stricte : La personne qui utilise Orva et qui mène cet appel (identifiée par "
              "« Moi » dans la transcription) est l'utilisateur. Quand un participant s'adresse à l'utilisateur ou "
              "prononce ce prénom, il parle à « Moi ». Ne décris JAMAIS l'utilisateur comme un tiers, un prospect ou "
              "un interlocuteur externe.");
}

TEST(SettingsData, AValueNestedTooDeeplyFallsBackAlone) {
    // 80,000 nested arrays, a depth at which code that calls itself for each level could run out
    // of stack.
    const std::string bomb = std::string(80'000, '[') + std::string(80'000, ']');
    const Json good = everyKeyChanged();
    // Covers a text, a list, a shortcut and a key that the decoder does not know, so even a value
    // nobody reads must not spoil the rest.
    for (const char* key : {"userName", "languages", "hotkeyReply", "unknownKey"}) {
        SCOPED_TRACE(key);
        Json without = good;
        // Removes the good value first, so that the key does not occur twice in the spliced text.
        without.erase(key);
        // Spliced as text: a value this deep cannot even be copied safely.
        std::string text = without.dump();
        // Position 1 is just after the opening brace. The trailing comma is valid because other
        // keys follow.
        text.insert(1, "\"" + std::string(key) + "\":" + bomb + ",");
        // A value that is too deep must give the same result as a missing key.
        EXPECT_EQ(decodeSettings(text), decodeSettings(without.dump()));
    }
    // Here the deep value is the whole text, so there is no surrounding object whose other keys
    // could be kept.
    EXPECT_THROW(decodeSettings(bomb), SettingsCodingError);
}

}  // namespace settingsDataTests
