#include "app/Controller/DashboardState.hpp"

#include <algorithm>

namespace orvanta {

namespace {
constexpr std::size_t maxLines = 400;
}

void DashboardState::apply(const TranscriptSegment& segment) {
    TranscriptLine line{segment.id, segment.speaker, segment.text, segment.isFinal};
    auto found = std::find_if(lines.begin(), lines.end(), [&](const TranscriptLine& l) { return l.id == segment.id; });
    if (found != lines.end()) {
        *found = std::move(line);
        return;
    }
    if (segment.text.empty()) return;
    lines.push_back(std::move(line));
    if (lines.size() > maxLines) lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines.size() - maxLines));
}

void DashboardState::apply(const SuggestionEvent& event) {
    if (const auto* update = std::get_if<SuggestionUpdate>(&event)) {
        testPending = false;
        auto found = std::find_if(suggestions.begin(), suggestions.end(),
                                  [&](const Suggestion& s) { return s.id == update->suggestion.id; });
        if (found != suggestions.end())
            *found = update->suggestion;
        else
            suggestions.insert(suggestions.begin(), update->suggestion);
        return;
    }
    const auto& retract = std::get<SuggestionRetract>(event);
    std::erase_if(suggestions, [&](const Suggestion& s) { return s.id == retract.id; });
}

}  // namespace orvanta
