#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Audio/Microphone.hpp"
#include "app/Dictation/DictationPort.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/UI/Published.hpp"
#include "core/Dictation/DictationStore.hpp"
#include "core/Dictation/TextInserter.hpp"
#include "core/LLM/LLMRequest.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta::platform {
class Calendar;
class Clock;
class MainQueue;
}  // namespace orvanta::platform

namespace orvanta {

class DictationSampleBuffer;
class PendingSaves;

// The microphone as dictation uses it.
using DictationMicrophone = Microphone;

// The floating display the controller shows and hides; it draws the
// controller's published state by itself.
class DictationDisplay {
public:
    virtual ~DictationDisplay() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

class DictationController;

// What the controller takes from the machine; tests pass fakes.
struct DictationServices {
    platform::MainQueue* queue = nullptr;        // required
    const platform::Clock* clock = nullptr;      // the system clock when null
    // Runs blocking work (speech to text, the language model) off the main
    // thread; the shared worker pool when empty.
    std::function<void(std::function<void()>)> runner;
    std::filesystem::path historyFolder;          // DictationStore::defaultDirectory() when empty
    // A new microphone per recording; the user's capture when empty.
    std::function<std::unique_ptr<DictationMicrophone>()> microphone;
    // The focused application's name; none when unknown.
    std::function<std::optional<std::string>()> focusedApplication;
    // The focused field's text before the caret (its end is enough), where
    // the field tells it; none when it cannot be read.
    std::function<std::optional<std::string>()> textBeforeCaret;
    // Puts text into the focused application (the expected application, when
    // given, must still have the focus); copied only when empty.
    std::function<TextInserter::Result(const std::string& text, bool restoreClipboard,
                                       std::optional<std::string> expectedApp)>
        insert;
    // The heads-up display, made once with the controller; none when empty.
    std::function<std::unique_ptr<DictationDisplay>(DictationController&)> makeDisplay;
    // One line of the debug log under "dictee"; the shared log when empty.
    std::function<void(std::string_view)> log;
    // The user's calendar for today's counters; the system's when empty.
    std::function<platform::Calendar()> calendar;
};

// Push-to-talk dictation: records the microphone while the dictation key is
// held (or between two taps), transcribes the recording chunk by chunk,
// cleans or rewrites the text and types it into the focused application,
// or hands it to a voice note, the next meeting brief or the user's profile.
// Main thread; the microphone's thread only fills the sample buffer.
class DictationController final : public DictationPort {
public:
    enum class State { idle, recording, processing };

    static constexpr std::size_t minimumSamples = 8001;
    static constexpr int sampleRate = 16000;
    static constexpr std::size_t historyRows = 12;
    static constexpr std::chrono::seconds autoStop{180};
    static constexpr std::chrono::seconds noteAutoStop{600};
    static constexpr std::chrono::seconds abandonAfter{20};
    static constexpr std::chrono::milliseconds holdThreshold{450};
    static constexpr std::chrono::milliseconds comboWindow{600};

    explicit DictationController(DictationServices services);
    ~DictationController() override;
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    ui::Published<State> state{State::idle};
    ui::Published<float> level{0.0f};
    ui::Published<std::string> hudText;
    ui::Published<bool> hudIsError{false};
    ui::Published<std::vector<DictationEntry>> entries;
    ui::Published<std::size_t> todayCount{0};
    ui::Published<std::size_t> todayWords{0};

    // Wired by the application controller; the defaults let the controller
    // run with nothing transcribed.
    std::function<SettingsData()> settings;
    // Speech to text of one 16 kHz mono chunk; blocking, called off the main thread.
    std::function<std::optional<SpeechOutput>(const std::vector<float>&)> transcribe;
    // One language-model request, the whole answer; blocking, off the main
    // thread; throws LLMError.
    std::function<std::string(const LLMRequest&)> polish;
    std::function<bool()> micAvailable;
    std::function<double()> maxChunkSeconds;
    std::function<void(const std::string&)> onNote;
    std::function<void(const std::string&, double)> onVoiceNote;
    std::function<void(const std::string&)> onBriefContext;
    std::function<void(const std::string&)> onProfileBio;
    // Where a history entry that cannot be written waits and is written
    // again; none: a failed write is dropped.
    PendingSaves* saves = nullptr;

    // The dictation key.
    void pressed() override;
    void released() override;
    void interrupted() override;
    void cancel();

    // The dashboard's destinations.
    void startNote() override;
    void finishNote() override;
    void toggleBriefContext() override;
    void toggleProfileBio() override;
    void refreshHistory(const std::string& query) override;

    DictationStore& store() noexcept { return *store_; }
    // Deletes from the history, and what waits to be written with it.
    void removeEntry(const platform::Uuid& id);
    void removeAllEntries();
    bool noteTarget() const noexcept { return noteTarget_; }
    bool briefContextTarget() const noexcept { return briefContextTarget_; }
    bool profileBioTarget() const noexcept { return profileBioTarget_; }
    bool recordingNote() const noexcept { return state.get() == State::recording && noteTarget_; }
    bool recordingBriefContext() const noexcept { return state.get() == State::recording && briefContextTarget_; }
    bool recordingProfileBio() const noexcept { return state.get() == State::recording && profileBioTarget_; }
    std::chrono::steady_clock::time_point pressedAt() const noexcept { return pressedAt_; }
    const std::string& targetApp() const noexcept { return targetApp_; }
    std::uint64_t processingGeneration() const noexcept { return processingGeneration_; }

private:
    struct Destinations {
        bool note = false;
        bool briefContext = false;
        bool profileBio = false;
    };

    void start();
    void stop();
    void flash(const std::string& text, double seconds, bool error);
    void finish(std::vector<float> samples, double duration, std::uint64_t generation);
    void finishTranscript(std::string transcript, double duration, std::uint64_t generation, Destinations targets);
    void insertText(std::string text, std::string transcript, DictationMode mode, double duration,
                    std::uint64_t generation);
    void saveEntry(const DictationEntry& entry);
    void stopMicrophone();
    void hideDisplay();
    void showDisplay();
    void armAutoStop();
    bool current(std::uint64_t generation) const noexcept { return generation == processingGeneration_; }
    void logLine(std::string_view line);
    std::chrono::steady_clock::time_point uptime() const;

    DictationServices services_;
    // Shared with saves waiting to be written again, which may outlive the controller.
    std::shared_ptr<DictationStore> store_;
    std::shared_ptr<DictationSampleBuffer> buffer_;
    std::unique_ptr<DictationMicrophone> mic_;
    std::unique_ptr<DictationDisplay> display_;
    bool noteTarget_ = false;
    bool briefContextTarget_ = false;
    bool profileBioTarget_ = false;
    std::chrono::steady_clock::time_point pressedAt_{};
    std::chrono::steady_clock::time_point startedAt_{};
    std::chrono::steady_clock::time_point pressedLogTime_{};
    std::chrono::steady_clock::time_point processingStarted_{};
    std::string targetApp_;
    static constexpr std::string_view kSaveKeyPrefix = "dictation:";
    std::uint64_t processingGeneration_ = 0;
    std::uint64_t autoStopTicket_ = 0;  // a newer ticket disarms the pending automatic stop
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

std::string_view toString(DictationController::State state) noexcept;

// Where the overlay stands while it shows (none while hidden), so that the
// floating display keeps clear of it.
using OverlayFootprint = ui::Published<std::optional<platform::display::Rect>>;

// The controller on this desktop: the user's microphone, X11 insertion and
// the floating display on `screens`, clear of `overlay` (both must outlive it).
std::unique_ptr<DictationController> makeDesktopDictation(platform::MainQueue& queue,
                                                          const platform::display::ScreenList& screens,
                                                          const OverlayFootprint* overlay = nullptr);

}  // namespace orvanta
