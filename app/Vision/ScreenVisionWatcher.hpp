#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/TextRecognition/TextRecognizer.hpp"

namespace orvanta {

class DebugLog;
struct SettingsData;

namespace platform::desktop {
class ScreenGrabber;
}

// Reads the text on the screen on request: one picture of the screen with
// this program's own windows left out, read in French and English, handed to
// the update handler. One capture at a time: a request made while one runs
// gets nothing.
class ScreenVisionWatcher {
public:
    using RecognizerFactory = std::function<std::unique_ptr<platform::text::TextRecognizer>()>;

    struct Parts {
        std::shared_ptr<platform::desktop::ScreenGrabber> grabber;  // X11 when null
        RecognizerFactory recognizer;                               // Tesseract fra+eng when empty
        std::function<SettingsData()> settings;                     // defaults when empty
        DebugLog* log = nullptr;                                    // the shared debug log when null
        std::int32_t selfPid = 0;                                   // this process when 0
    };

    static ScreenVisionWatcher& shared();
    explicit ScreenVisionWatcher(Parts parts);
    ~ScreenVisionWatcher();
    ScreenVisionWatcher(const ScreenVisionWatcher&) = delete;
    ScreenVisionWatcher& operator=(const ScreenVisionWatcher&) = delete;

    void setUpdateHandler(std::function<void(const std::string&)> handler);
    // Where the debug-text setting comes from (the controller installs the store's).
    void setSettingsProvider(std::function<SettingsData()> settings);
    std::string currentText() const;

    // Periodic capture is not active: both do nothing.
    void start(double interval);
    void stop();

    // Blocking: takes a picture and reads it. None when a capture is already
    // running, no picture can be taken, nothing readable was found, or the
    // recogniser failed.
    std::optional<std::string> captureImmediate();

    // The lines kept: confidence above the threshold, trimmed, non-empty, no
    // repeats, at most 50, joined with "\n" and cut at 2,500 characters
    // (followed by "\n[...]").
    static std::string joinRecognized(const std::vector<platform::text::RecognizedLine>& lines);

    static constexpr double kMinConfidence = 0.35;
    static constexpr std::size_t kMaxLines = 50;
    static constexpr std::size_t kMaxCharacters = 2500;
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;

private:
    std::optional<std::string> performCapture();

    Parts parts_;
    std::atomic<bool> isCapturing_{false};
    mutable std::mutex mutex_;
    std::string lastRecognizedText_;
    std::function<void(const std::string&)> onVisionUpdate_;
    std::unique_ptr<platform::text::TextRecognizer> recognizer_;  // made on first capture
};

}  // namespace orvanta
