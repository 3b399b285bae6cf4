#pragma once

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// A Burkhard-Keller tree over vocabulary terms keyed by their lower-cased
// text: every term within an edit distance of a query. Immutable once built.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance = 0;
        bool operator==(const SearchResult&) const = default;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Every stored term whose key is within `maxDistance` (inclusive) of the lower-cased query.
    std::vector<SearchResult> search(std::string_view query, std::int64_t maxDistance) const;
    bool isEmpty() const noexcept { return root_ == nullptr; }
    std::int64_t count() const noexcept { return termCount_; }

private:
    struct Node;
    std::shared_ptr<const Node> root_;
    std::int64_t termCount_ = 0;
};

}  // namespace nimbrel
