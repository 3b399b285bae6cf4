#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// A Burkhard-Keller tree over vocabulary terms keyed by their lower-cased
// text: every term within an edit distance of a query. Immutable once built;
// copies share the nodes.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance = 0;
        bool operator==(const SearchResult&) const = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every stored term whose key is within `maxDistance` (inclusive) of the
    // lower-cased query: depth first, each node before its descendants.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;
    bool isEmpty() const noexcept { return nodes_ == nullptr; }
    std::int64_t count() const noexcept { return termCount_; }

private:
    struct Node;
    // Nodes in one array, the root first; children are indices. Duplicate
    // keys chain under distance 0, so neither building nor freeing recurses.
    std::shared_ptr<const std::vector<Node>> nodes_;
    std::int64_t termCount_ = 0;
};

}  // namespace nimbrel
