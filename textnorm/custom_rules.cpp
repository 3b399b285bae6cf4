/*
 * Keeps one process-wide list of phrase replacements and looks spans up in it by comparing whole
 * keys. Keys are lower-cased when added, removed and looked up, which makes matching ignore letter
 * case. Writers take the list's lock exclusively and readers share it, so each call is consistent
 * by itself, but a count or maximum may be out of date by the next call.
 */
#include "custom_rules.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "text.hpp"

namespace textnorm::custom_rules {

namespace {

struct Rule {
    std::string spoken;  // lower-cased, otherwise as given
    std::string written;
};

struct RuleList {
    std::shared_mutex lock;
    std::vector<Rule> rules;  // insertion order, each key once
};

// The list is created on first use, and the language makes that initialisation thread-safe.
RuleList& CUSTOM_RULES() {
    static RuleList list;
    return list;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string key = text::to_lower(spoken);
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    // Replacing in place keeps the rule's position and the one-entry-per-key invariant.
    for (Rule& rule : list.rules) {
        if (rule.spoken == key) {
            rule.written = std::string(written);
            return;
        }
    }
    list.rules.push_back({std::move(key), std::string(written)});
}

bool remove_rule(std::string_view spoken) {
    const std::string key = text::to_lower(spoken);
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    return std::erase_if(list.rules, [&](const Rule& rule) { return rule.spoken == key; }) > 0;
}

void clear_rules() {
    RuleList& list = CUSTOM_RULES();
    std::unique_lock guard(list.lock);
    list.rules.clear();
}

std::size_t rule_count() {
    RuleList& list = CUSTOM_RULES();
    std::shared_lock guard(list.lock);
    return list.rules.size();
}

std::size_t max_key_words() {
    RuleList& list = CUSTOM_RULES();
    std::shared_lock guard(list.lock);
    std::size_t most = 0;
    for (const Rule& rule : list.rules) most = std::max(most, text::split_white_space(rule.spoken).size());
    return most;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::to_lower(span);
    // This is a view into lower, which must stay alive through the loop.
    const std::string_view key = text::trim(lower);
    RuleList& list = CUSTOM_RULES();
    std::shared_lock guard(list.lock);
    for (const Rule& rule : list.rules) {
        // The text is copied into the result while the lock is still held.
        if (rule.spoken == key) return rule.written;
    }
    return std::nullopt;
}

}  // namespace textnorm::custom_rules
