/*
 * Edits the application list and the answer length through `store_.update`; `extra` lives outside
 * the store, so adding an entry emits `changed` to let the page empty its field.
 */
#include "app/UI/Settings/AdvancedTab.hpp"

#include <algorithm>

namespace orvanta {

void AdvancedTab::addApplication() {
    constexpr std::string_view blanks = " \t";
    const auto first = extra.find_first_not_of(blanks);
    if (first == std::string::npos) return;
    const auto last = extra.find_last_not_of(blanks);
    // The end is inclusive, hence the + 1: for " ab " first is 1 and last is 2, which gives two
    // characters.
    const std::string identifier = extra.substr(first, last - first + 1);
    store_.update([&](SettingsData& d) { d.extraWatchedBundlePrefixes.push_back(identifier); });
    extra.clear();
    changed.emit();
}

void AdvancedTab::removeApplication(const std::string& identifier) {
    store_.update([&](SettingsData& d) { std::erase(d.extraWatchedBundlePrefixes, identifier); });
}

void AdvancedTab::stepTokens(int steps) {
    const std::int64_t current = store_.data().maxOutputTokens;
    // From 395 one step up gives 405, clamped to 400; a further step changes nothing and skips the
    // store write.
    const std::int64_t next = std::clamp<std::int64_t>(current + steps * tokenStep, minTokens, maxTokens);
    if (next == current) return;
    store_.update([&](SettingsData& d) { d.maxOutputTokens = next; });
}

std::string AdvancedTab::tokensTitle() const {
    return "Longueur max des réponses : " + std::to_string(store_.data().maxOutputTokens) + " tokens";
}

}  // namespace orvanta
