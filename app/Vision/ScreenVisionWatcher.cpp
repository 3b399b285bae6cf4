/*
 * Turns one screen picture into filtered text, on the caller's thread. A capture grabs the image,
 * runs the recogniser, joins the useful lines, stores the result, then calls the update handler
 * and logs. An atomic flag admits one capture at a time and thereby also guards the recogniser,
 * while the mutex covers the stored text, the handler and the settings provider.
 */
#include "app/Vision/ScreenVisionWatcher.hpp"

#include <unistd.h>

#include <algorithm>

#include "core/DebugLog.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Desktop/WindowList.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace orvanta {

namespace {

std::string visionTrimmed(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    auto first = s.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

ScreenVisionWatcher& ScreenVisionWatcher::shared() {
    static ScreenVisionWatcher watcher(Parts{});
    return watcher;
}

// Fills the gaps in the parts given. The recogniser default is only a factory here; it runs at the
// first capture. A null log stays null and is resolved during each capture.
ScreenVisionWatcher::ScreenVisionWatcher(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.grabber) parts_.grabber = platform::desktop::makeX11ScreenGrabber();
    if (!parts_.recognizer) parts_.recognizer = [] { return platform::text::makeTesseractRecognizer({"fr-FR", "en-US"}); };
    if (!parts_.settings) parts_.settings = [] { return SettingsData{}; };
    if (parts_.selfPid == 0) parts_.selfPid = static_cast<std::int32_t>(::getpid());
}

ScreenVisionWatcher::~ScreenVisionWatcher() = default;

void ScreenVisionWatcher::setUpdateHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    onVisionUpdate_ = std::move(handler);
}

void ScreenVisionWatcher::setSettingsProvider(std::function<SettingsData()> settings) {
    std::lock_guard lock(mutex_);
    // An empty provider is ignored, so performCapture can call the stored one without checking it.
    if (settings) parts_.settings = std::move(settings);
}

// Returns a copy of the last successful reading; a capture that fails or finds nothing leaves it
// unchanged.
std::string ScreenVisionWatcher::currentText() const {
    std::lock_guard lock(mutex_);
    return lastRecognizedText_;
}

void ScreenVisionWatcher::start(double) {}
void ScreenVisionWatcher::stop() {}

std::optional<std::string> ScreenVisionWatcher::captureImmediate() { return performCapture(); }

std::string ScreenVisionWatcher::joinRecognized(const std::vector<platform::text::RecognizedLine>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        // Strictly above the threshold: 0.35 itself is dropped, and so is NaN, because the
        // comparison is negated.
        if (!(line.confidence > kMinConfidence)) continue;
        std::string text = visionTrimmed(line.text);
        // Compared after trimming and against all kept lines, not just the previous one:
        // "Bonjour", " Bonjour ", "Salut" gives two lines.
        if (text.empty() || std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
        kept.push_back(std::move(text));
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size() && i < kMaxLines; ++i) {
        if (i > 0) joined += '\n';
        joined += kept[i];
    }
    const auto head = platform::utf8Prefix(joined, kMaxCharacters);
    // Only the character limit adds the marker; lines beyond kMaxLines are dropped without one.
    return head.size() < joined.size() ? std::string(head) + "\n[...]" : joined;
}

std::optional<std::string> ScreenVisionWatcher::performCapture() {
    // The guard below must come after this test, or a refused call would clear the flag of the
    // running capture. Once made, it resets the flag on every exit, exceptions included.
    if (isCapturing_.exchange(true)) return std::nullopt;
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{isCapturing_};
    DebugLog& log = parts_.log ? *parts_.log : DebugLog::shared();

    // Our own windows (overlay, dashboard) never reach the picture, so their
    // suggestions are not read back as screen context.
    auto image = parts_.grabber->grab({parts_.selfPid}, kMaxWidth, kMaxHeight);
    if (!image) return std::nullopt;

    std::string text;
    try {
        // If the factory throws, recognizer_ stays null and the next capture tries again.
        if (!recognizer_) recognizer_ = parts_.recognizer();
        text = joinRecognized(recognizer_->recognize(image->width, image->height, image->gray));
    } catch (const std::exception& e) {
        log.log("vision", std::string("Erreur OCR : ") + e.what());
        return std::nullopt;
    }
    text = visionTrimmed(text);
    if (text.empty()) return std::nullopt;

    std::function<void(const std::string&)> handler;
    std::function<SettingsData()> settings;
    {
        // Copies are taken under the lock and called outside it, so the handler may use
        // currentText or the setters without deadlock.
        std::lock_guard lock(mutex_);
        lastRecognizedText_ = text;
        handler = onVisionUpdate_;
        settings = parts_.settings;
    }
    // The capture flag is still set here, so a capture requested from within the handler gets
    // nothing.
    if (handler) handler(text);
    // Screen text may hold anything (messages, passwords): only its length is
    // logged unless the user allowed text in the debug log.
    if (settings().debugLogIncludesText)
        log.log("vision", "OCR écran réussi : " + std::string(platform::utf8Prefix(text, 80)) + "…");
    else
        log.log("vision", "OCR écran réussi : " + std::to_string(text.size()) + " octets");
    return text;
}

}  // namespace orvanta
