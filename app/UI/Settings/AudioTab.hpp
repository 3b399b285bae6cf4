#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/UI/Settings/SettingsBinding.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// The "Audio (expert)" page: listening, translation, the speech engine, the
// noise gate and the languages Whisper may hear.
class AudioTab {
public:
    explicit AudioTab(SettingsStore& store, SettingsEnvironment environment = {})
        : store_(store), environment_(environment.completed()) {}

    SettingsStore& store() const noexcept { return store_; }

    static const std::vector<PickerChoice<SpeechEngineKind>>& engineChoices();
    // Threads per model call: automatic (0), then fixed counts.
    static const std::vector<PickerChoice<std::int64_t>>& modelThreadChoices();
    // The Whisper language toggles, in order: code and label.
    static const std::vector<std::pair<std::string, std::string>>& languageToggles();
    // Shown only while Whisper is the engine.
    bool showsLanguages() const { return store_.data().speechEngine == SpeechEngineKind::whisper; }
    Binding<bool> langToggle(const std::string& code) const { return spokenLanguageBinding(store_, code); }
    std::string transcriptionFooter() const;
    static std::string callsFooter(const HotKeySpec& listenKey);
    // "Modèle : Whisper tiny.en (anglais seulement, fourni avec Orva)".
    std::string whisperModelLine() const;
    // While the model hears English only and other languages are ticked: that
    // they are not transcribed and how to add a model; empty otherwise.
    std::string languageNotice() const;

private:
    SettingsStore& store_;
    SettingsEnvironment environment_;
};

// The models stored on this computer, with their sizes, and the compiled-model
// cache. Scans run in the background; their results land together.
class ModelsSection {
public:
    explicit ModelsSection(SettingsEnvironment environment = {});

    const std::vector<StoredModel>& items() const noexcept { return items_; }
    std::int64_t cacheBytes() const noexcept { return cacheBytes_; }
    bool confirmCache() const noexcept { return confirmCache_; }

    // Rescans; returns at once. The last scan to finish is what is shown.
    void reload();
    // "Supprimer": no confirmation, then a rescan.
    void remove(const StoredModel& item);
    // "Vider…" asks, the dialog's "Vider" clears the cache and rescans.
    void askClearCache();
    void confirmClearCache();
    void dismissClearCache();
    // "Afficher dans le gestionnaire de fichiers": opens the folder that holds the models.
    void reveal() const;

    // The file-style size: "0 octet", "12 Ko", "1,2 Go"…
    static std::string byteCount(std::int64_t bytes);
    std::string cacheLine() const;

    platform::Signal<> changed;

private:
    SettingsEnvironment environment_;
    std::vector<StoredModel> items_;
    std::int64_t cacheBytes_ = 0;
    bool confirmCache_ = false;
    PageLifetime lifetime_;
};

}  // namespace orvanta
