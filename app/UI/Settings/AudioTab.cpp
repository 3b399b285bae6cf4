/*
 * Supplies the choice lists and French texts of the audio settings, and keeps the list of stored
 * models with the size of the compiled-model cache. AudioTab works its texts out from the shared
 * store at each call, so they follow a change of engine or model. ModelsSection shows the result
 * of its latest finished scan: reload gathers it in the background, then replaces list and size
 * together and emits changed. Removing a model or clearing the cache ends in such a reload, and
 * clearing needs askClearCache first.
 */
#include "app/UI/Settings/AudioTab.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/UI/HotKeyFormat.hpp"
#include "core/Brand.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace orvanta {

const std::vector<PickerChoice<SpeechEngineKind>>& AudioTab::engineChoices() {
    // Built on the first call and kept for the life of the program, so callers may hold the
    // returned reference.
    static const std::vector<PickerChoice<SpeechEngineKind>> choices{
        {SpeechEngineKind::whisper, "Précis — Whisper (recommandé)"},
        {SpeechEngineKind::parakeetQuorra, "Rapide — Parakeet Quorra"},
        {SpeechEngineKind::parakeet, "Très rapide — Parakeet v3 (moins précis)"},
    };
    return choices;
}

const std::vector<PickerChoice<std::int64_t>>& AudioTab::modelThreadChoices() {
    static const std::vector<PickerChoice<std::int64_t>> choices{
        {0, "Automatique (selon le modèle)"}, {1, "1"}, {2, "2"}, {4, "4"}, {8, "8"}};
    return choices;
}

const std::vector<std::pair<std::string, std::string>>& AudioTab::languageToggles() {
    static const std::vector<std::pair<std::string, std::string>> toggles{
        {"fr", "Français"}, {"en", "Anglais"}, {"es", "Espagnol"}, {"de", "Allemand"}};
    return toggles;
}

std::string AudioTab::transcriptionFooter() const {
    if (showsLanguages())
        return "Whisper est le plus précis (décodage ~0,8 s). Coche seulement les langues réellement parlées pour "
               "gagner en fiabilité.";
    return "Parakeet décode en ~0,13 s (≈ 6× plus vite) mais fait plus d'erreurs que Whisper (Quorra ≈ 2× plus, "
           "v3 ≈ 3× plus sur nos paragraphes).";
}

std::string AudioTab::whisperModelLine() const {
    // The label is taken from what whisperChoice makes of the stored setting, not from the raw
    // setting.
    return "Modèle : " + ModelStorage::whisperLabel(environment_.whisperChoice(store_.data().whisperModel));
}

std::string AudioTab::languageNotice() const {
    // Under a Parakeet engine the page hides the language toggles, so no warning about them is
    // worked out.
    if (!showsLanguages()) return {};
    return unheardLanguagesNotice(store_.data(), environment_);
}

std::string AudioTab::callsFooter(const HotKeySpec& listenKey) {
    return std::string(Brand::name) +
           " détecte un appel (Zoom, Meet, Teams, Webex, Slack…) quand une app de visio utilise le micro. Vous "
           "pouvez aussi forcer l'écoute avec " +
           ui::HotKeyFormat::describe(listenKey) + ".";
}

ModelsSection::ModelsSection(SettingsEnvironment environment) : environment_(environment.completed()) {}

void ModelsSection::reload() {
    // Copied into locals so that the background step calls its own copies and does not read
    // environment_ from another thread.
    auto list = environment_.storedModels;
    auto cache = environment_.compileCacheBytes;
    lifetime_.inBackground(environment_.main(), [this, list, cache] {
        std::vector<StoredModel> items = list();
        const std::int64_t bytes = cache();
        // The members are written in this returned closure, not in the scan itself; mutable lets
        // the captured list be moved into items_ instead of copied.
        return std::function<void()>([this, items = std::move(items), bytes]() mutable {
            items_ = std::move(items);
            cacheBytes_ = bytes;
            changed.emit();
        });
    });
}

void ModelsSection::remove(const StoredModel& item) {
    environment_.deleteModel(item);
    reload();
}

void ModelsSection::askClearCache() {
    confirmCache_ = true;
    changed.emit();
}

void ModelsSection::confirmClearCache() {
    if (!confirmCache_) return;
    // Lowered before the cache is cleared, so a second confirmation without a new askClearCache
    // does nothing.
    confirmCache_ = false;
    environment_.clearCompileCache();
    changed.emit();
    // Until this rescan lands, cacheBytes_ still holds the size from before the clearing.
    reload();
}

void ModelsSection::dismissClearCache() {
    confirmCache_ = false;
    changed.emit();
}

void ModelsSection::reveal() const { environment_.workspace->openURL(environment_.modelsFolder().string()); }

std::string ModelsSection::byteCount(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes < 1000) return std::to_string(bytes) + (bytes < 2 ? " octet" : " octets");
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    // Must stay in ascending order, because the loop below keeps the last unit that fits: 1 500
    // 000 000 bytes passes Ko and Mo, stops at Go and gives 1,5 Go.
    static constexpr Unit units[] = {{1e3, "Ko", 0}, {1e6, "Mo", 1}, {1e9, "Go", 2}, {1e12, "To", 2}};
    const Unit* unit = &units[0];
    for (const Unit& u : units)
        if (static_cast<double>(bytes) >= u.size) unit = &u;
    const double value = static_cast<double>(bytes) / unit->size;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", unit->decimals, value);
    // Ko values have no decimals, so 120 000 bytes gives 120 here; the search for a point keeps
    // its final zero from being stripped.
    std::string number(text);
    // Trailing zeros after the decimal comma are dropped, as 1,50 Go reads 1,5 Go.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        // 2 000 000 bytes is printed as 2.0, loses its zero and then the bare point, and reads 2
        // Mo.
        if (number.back() == '.') number.pop_back();
    }
    for (char& c : number)
        if (c == '.') c = ',';
    return number + " " + unit->name;
}

std::string ModelsSection::cacheLine() const {
    return byteCount(cacheBytes_) + " — recréé automatiquement ; le vider force une recompilation (plusieurs minutes).";
}

}  // namespace orvanta
