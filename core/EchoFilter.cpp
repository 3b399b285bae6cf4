#include "core/EchoFilter.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "core/TextUtil.hpp"

namespace orvanta {
namespace {

// Normalised function words; they say nothing about who spoke.
constexpr std::array<std::string_view, 68> kStopWords{
    "le", "la", "les", "un", "une", "des", "de", "du", "et", "est", "c", "ce", "ca", "oui", "non", "je", "tu",
    "il", "elle", "on", "nous", "vous", "ils", "que", "qui", "en", "a", "au", "aux", "pas", "ne", "d", "l", "s",
    "n", "j", "m", "t", "y", "the", "an", "is", "are", "was", "it", "to", "of", "and", "in", "that", "this",
    "yes", "no", "ok", "i", "you", "he", "she", "we", "they", "do", "does", "so", "but", "or", "for", "at", "be",
};

constexpr double kCoverageForEcho = 0.75;

bool isStopWord(std::string_view word) {
    return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

double secondsBetween(EchoFilter::TimePoint earlier, EchoFilter::TimePoint later) {
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

EchoFilter::EchoFilter(double window, double threshold) : window_(window), threshold_(threshold) {}

void EchoFilter::noteOther(std::string text, TimePoint at) {
    std::lock_guard lock(mutex_);
    recentOther_.push_back({std::move(text), at});
    std::erase_if(recentOther_, [&](const Entry& e) { return secondsBetween(e.at, at) > 3 * window_; });
}

bool EchoFilter::isEcho(std::string_view me, TimePoint at) const {
    std::vector<std::string> recent;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : recentOther_)
            if (secondsBetween(e.at, at) <= window_) recent.push_back(e.text);  // later stamps count too
    }
    if (recent.empty()) return false;

    const std::vector<std::string> meTokens = TextUtil::tokens(me);
    if (meTokens.size() > 2) {
        for (const auto& text : recent)
            if (TextUtil::jaccard(text, me) >= threshold_) return true;
    }

    const std::unordered_set<std::string> content = [&] {
        std::unordered_set<std::string> words;
        for (const auto& t : meTokens)
            if (!isStopWord(t)) words.insert(t);
        return words;
    }();
    if (content.size() < 2) return false;

    std::unordered_set<std::string> said;
    for (const auto& text : recent)
        for (auto& t : TextUtil::tokens(text)) said.insert(std::move(t));
    const auto covered = static_cast<double>(
        std::count_if(content.begin(), content.end(), [&](const std::string& w) { return said.contains(w); }));
    return covered / static_cast<double>(content.size()) >= kCoverageForEcho;
}

}  // namespace orvanta
