#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Controller/ListeningSession.hpp"
#include "app/SelfTest/ToolSupport.hpp"
#include "core/Models.hpp"

namespace orvanta {

class LLMBackend;
class SettingsStore;
class SpeechEngine;
struct SettingsData;

namespace tools {

// The latest state of each suggestion the engine has emitted.
class EventBox {
public:
    void add(const SuggestionEvent& event);
    void clear();
    // Of the complete suggestions, the one created last.
    std::optional<Suggestion> lastComplete() const;

private:
    mutable std::mutex mutex_;
    std::map<Uuid, Suggestion> items_;
};

// Transcript segments in arrival order, partial and final.
class SegBox {
public:
    void add(const TranscriptSegment& segment);
    void clear();
    std::vector<TranscriptSegment> all() const;
    std::vector<TranscriptSegment> finals() const;

private:
    mutable std::mutex mutex_;
    std::vector<TranscriptSegment> items_;
};

// The user's own lines heard during the echo stage: per segment the last
// version with text ("final:« … »" or "partiel:« … »"); a later empty version
// removes it.
std::vector<std::string> ownSideLines(const std::vector<TranscriptSegment>& segments);

// The output volume in percent as the sound server's volume tool prints it
// ("Volume: front-left: 32768 /  50% / …"): the first percentage, or nothing.
std::optional<int> parseVolumePercent(std::string_view text);

// The output volume for the echo stage: a volume of 39 % or less is raised to
// 45 % and set back when the object goes, whatever ends the stage; any other
// volume, or one that cannot be read (taken as 50 %), is left alone.
class EchoVolume {
public:
    EchoVolume(const std::function<std::optional<int>()>& read, std::function<void(int)> set);
    ~EchoVolume();
    EchoVolume(const EchoVolume&) = delete;
    EchoVolume& operator=(const EchoVolume&) = delete;
    int percent() const noexcept { return percent_; }

private:
    std::function<void(int)> set_;
    int percent_ = 50;
    bool raised_ = false;
};

// What the self-test takes from the machine; empty members mean the real ones.
struct SelfTestEnvironment : ToolEnvironment {
    // Whether the sound server answers (system audio is captured from it).
    std::function<bool()> soundServerReachable;
    std::function<std::shared_ptr<SpeechEngine>()> makeEngine;
    // The languages the engine can transcribe (every one when empty).
    std::function<std::vector<std::string>(SpeechEngine&)> engineLanguages;
    // The backend when not in mock mode (the cloud one from key and workspace).
    std::function<std::shared_ptr<LLMBackend>(const std::string& key, const std::string& workspace)> cloudBackend;
    // Plays a sentence with a named voice on the default output; the
    // returned process ends when it has been played.
    std::function<std::unique_ptr<ChildProcess>(const std::string& voice, const std::string& sentence)> speak;
    // Reads and sets the output volume (percent).
    std::function<std::optional<int>()> readVolume;
    std::function<void(int)> setVolume;
    ListeningSessionEnvironment session;
    // Where the call record is written and read back (a temporary folder when empty).
    std::filesystem::path recordFolder;
    double settleSeconds = 1.5;
    int polls = 150;
};

// The end-to-end check of the live road: prerequisites, one direct LLM
// request, the speech engine, then spoken questions played on the computer's
// output, captured, transcribed and answered by the suggestion engine, and
// the call record they make. Prints French check lines.
class SelfTestCLI {
public:
    static constexpr std::string_view placeholderKey = "mock";

    SelfTestCLI(SettingsStore& store, std::vector<std::string> arguments, SelfTestEnvironment environment = {});

    // Runs every stage; 0 when every check passed, else 1.
    int run();
    std::int64_t failures() const noexcept { return failures_; }

    // One check line; a failed check is counted.
    void check(bool passed, std::string_view label, std::string_view detail = {});

private:
    void sequence();
    void echoStage(const std::shared_ptr<SpeechEngine>& engine, const std::shared_ptr<class VoiceGate>& gate,
                   const SessionSuggestions& hooks);
    void recordStage(const std::vector<TranscriptSegment>& heard);
    std::unique_ptr<ListeningSession> makeSession(const std::shared_ptr<SpeechEngine>& engine,
                                                  const std::shared_ptr<class VoiceGate>& gate,
                                                  const SessionSuggestions& hooks, SegBox& box);
    std::shared_ptr<LLMBackend> makeBackend() const;
    void print(std::string_view line) const { environment_.print(line); }

    SettingsStore& store_;
    std::vector<std::string> arguments_;
    SelfTestEnvironment environment_;
    std::int64_t failures_ = 0;
    bool mock_ = false;
    std::string key_;
    std::string workspace_;
};

}  // namespace tools
}  // namespace orvanta
