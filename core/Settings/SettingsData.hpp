#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/Settings/CallMode.hpp"
#include "core/Settings/DictationMode.hpp"
#include "core/Settings/HotKeySpec.hpp"
#include "core/Settings/ModeEnums.hpp"

namespace orvanta {

// The whole of the user's settings as one value. Readers get copies; two records
// are equal when every field is equal. Defaults are the all-defaults record.
//
// Every field is a plain public member except `callMode`: assigning it through
// setCallMode() keeps `activeModes` holding it (see there).
struct SettingsData {
    std::string userName;
    std::string userRole;
    std::string userBio;
    LLMBackendKind backend = LLMBackendKind::anthropic;
    std::string anthropicWorkspaceID;
    std::string fastModel = "claude-haiku-5-5";
    std::string strongModel = "claude-sonnet-5-5";
    bool useStrongModelForComplex = false;
    std::string ollamaModel = "qwen2.5:7b";
    std::string ollamaURL = "http://127.0.0.1:11434";
    std::int64_t maxOutputTokens = 150;
    std::vector<std::string> languages{"fr", "en"};
    SpeechEngineKind speechEngine = SpeechEngineKind::whisper;
    bool whisperUseGPU = false;
    bool useSileroGate = true;
    std::string whisperModel = "openai_whisper-large-v3-v20240930_turbo_632MB";
    bool autoDetectCalls = true;
    std::vector<std::string> extraWatchedBundlePrefixes;
    bool browserMicOnlyCounts = false;
    bool answerMyOwnQuestions = false;
    bool hardwareEchoCancellation = false;
    DisplayMode displayMode = DisplayMode::automatic;
    OverlayCorner overlayCorner = OverlayCorner::topCenter;
    double overlayOffsetX = 24.0;
    double overlayOffsetY = 48.0;
    double overlayWidth = 380.0;
    double overlayFontSize = 15.0;
    double overlayOpacity = 0.88;
    double overlayAutoHideSeconds = 14.0;
    std::uint32_t overlayScreenID = 0;
    bool showMenuBarIcon = true;
    bool postCallSummary = true;
    bool keepCallHistory = true;
    std::int64_t historyRetentionDays = 30;
    std::string translateTo;
    bool dictationEnabled = true;
    DictationMode dictationMode = DictationMode::clean;
    DictationTrigger dictationTrigger = DictationTrigger::rightOption;
    ProfessionMode professionMode = ProfessionMode::general;

private:
    CallMode callMode_ = CallMode::sales;

public:
    std::vector<CallMode> activeModes{CallMode::sales};
    bool confidentialMode = false;
    std::string dictationGlossary;
    bool dictationRestoreClipboard = true;
    HotKeySpec hotkeyDictation{9, 6144};
    HotKeySpec hotkeyReply{15, 6144};
    bool briefEnabled = true;
    MailClient mailClient = MailClient::appleMail;
    bool briefAuto = false;
    bool announceRecording = true;
    bool launchAtLogin = true;
    bool companionEnabled = false;
    std::int64_t companionPort = 8765;
    std::string contextFolder;
    std::string extraContext;
    double costCapUSD = 5.0;
    bool saveTranscripts = false;
    bool debugLog = true;
    bool debugLogIncludesText = false;
    bool onboardingDone = false;
    std::int64_t settingsVersion = 3;
    HotKeySpec hotkeyToggleListening{1, 6144};
    HotKeySpec hotkeyToggleOverlay{4, 6144};
    HotKeySpec hotkeyMoveOverlay{46, 6144};
    HotKeySpec hotkeyCycleDisplayMode{2, 6144};
    HotKeySpec hotkeyPreferences{43, 6144};
    HotKeySpec hotkeyPanic{36, 6144};
    HotKeySpec hotkeyRecallLastNotification{45, 6144};
    HotKeySpec hotkeyScreenAnalysis{8, 6144};
    // Threads one neural model call may use, for models loaded from then on;
    // 0 lets each model choose (platform/ML/ModelThreads.hpp).
    std::int64_t modelThreads = 0;

    // The primary call mode.
    CallMode callMode() const noexcept { return callMode_; }
    // Assigns the primary mode; when `activeModes` does not hold it, `activeModes`
    // becomes [mode]. Direct writes to `activeModes` keep no such rule.
    void setCallMode(CallMode mode);

    // `activeModes`, or [callMode] when it is empty.
    std::vector<CallMode> effectiveCallModes() const;
    // "fr", "en", then the other codes of `languages` in order, without repeats.
    std::vector<std::string> effectiveLanguages() const;
    // The prompt block telling the LLM who "Moi" is; empty when name, role and
    // background are all blank.
    std::string userProfilePromptBlock() const;
    // Switches a mode on, or off unless it is the last one; the first active
    // mode becomes the primary one.
    void toggleCallMode(CallMode mode);

    bool operator==(const SettingsData&) const = default;
};

// Coding failures: a stored text that is not a JSON object, or a record holding
// a non-finite real (which JSON cannot carry).
class SettingsCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact JSON with all 70 keys, in the stored key order.
// Throws SettingsCodingError when a real field is not finite.
std::string encodeSettings(const SettingsData& settings);

// Tolerant decoding: a missing, null or unreadable key takes its fallback (so
// does a value nested more than 63 levels deep), and old records are migrated.
// Throws SettingsCodingError only when the text is not JSON or its top level is
// not an object.
SettingsData decodeSettings(std::string_view json);

}  // namespace orvanta
