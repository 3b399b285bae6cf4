/*
 * Indexes vocabulary terms by edit distance so that a search can skip whole branches. The
 * constructor places each term by walking down from the first one, following the child whose edge
 * equals the distance to the current node, until no such child exists. The search walks the same
 * edges, but takes every child whose edge lies close enough to the query's own distance. Nodes sit
 * in one vector, refer to each other by index and are no longer changed once the constructor has
 * stored them.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/EditDistance.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace nimbrel {

struct BKTree::Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    // (distance to this node's key, child index), by increasing distance.
    std::vector<std::pair<std::int64_t, std::size_t>> children;

    // Relies on the sorted order addChild keeps. The pointer is valid only until the next addChild
    // on this node.
    std::size_t* child(std::int64_t distance) {
        const auto found = std::lower_bound(children.begin(), children.end(), distance,
                                            [](const auto& entry, std::int64_t value) { return entry.first < value; });
        return found != children.end() && found->first == distance ? &found->second : nullptr;
    }
    // The caller must first check that the distance is free, since child finds only one entry per
    // distance.
    void addChild(std::int64_t distance, std::size_t index) {
        const auto at = std::lower_bound(children.begin(), children.end(), distance,
                                         [](const auto& entry, std::int64_t value) { return entry.first < value; });
        children.insert(at, {distance, index});
    }
};

namespace bktreedetail {

std::int64_t distance(std::string_view a, std::string_view b) {
    // The false skips lower-casing: both the keys and the query must arrive lower-cased.
    return static_cast<std::int64_t>(editdistance::measure(a, b, false).distance);
}

}  // namespace bktreedetail

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    // nodes_ stays null, which is what isEmpty and search test for.
    if (terms.empty()) return;
    // Inserting the terms one by one in order gives the tree that grouping
    // them under the first term by distance, group by group, gives.
    auto nodes = std::make_shared<std::vector<Node>>();
    // Each term adds exactly one node, so the vector never reallocates while it is filled.
    nodes->reserve(terms.size());
    // Last node of each key's chain: a repeated key walks the same path as
    // its first occurrence, then down the distance-0 chain to its end.
    std::unordered_map<std::string, std::size_t> chainEnds;
    for (const auto& term : terms) {
        const std::size_t index = nodes->size();
        nodes->push_back(Node{term, term.textLowercased, {}});
        const std::string& key = (*nodes)[index].normalizedText;
        if (index == 0) {
            chainEnds.emplace(key, index);
            continue;
        }
        if (const auto repeated = chainEnds.find(key); repeated != chainEnds.end()) {
            (*nodes)[repeated->second].addChild(0, index);
            // Moves the chain's end to the new node. If terms 0, 3 and 5 share a key, 3 hangs
            // under 0 and 5 under 3.
            repeated->second = index;
            continue;
        }
        std::size_t at = 0;
        while (true) {
            // The walk ends because a child always has a higher index than its parent.
            const auto d = bktreedetail::distance(key, (*nodes)[at].normalizedText);
            if (const std::size_t* next = (*nodes)[at].child(d)) {
                at = *next;
                continue;
            }
            (*nodes)[at].addChild(d, index);
            break;
        }
        chainEnds.emplace(key, index);
    }
    nodes_ = std::move(nodes);
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!nodes_ || maxDistance < 0) return results;
    const std::string lowered = vocabularytext::lowercased(query);
    const auto& nodes = *nodes_;
    // (node, its distance when already known: a distance-0 child has its parent's key).
    std::vector<std::pair<std::size_t, std::int64_t>> stack{{0, -1}};
    while (!stack.empty()) {
        const auto [index, known] = stack.back();
        stack.pop_back();
        const Node& node = nodes[index];
        const std::int64_t d = known >= 0 ? known : bktreedetail::distance(lowered, node.normalizedText);
        if (d <= maxDistance) results.push_back(SearchResult{node.term, node.normalizedText, d});
        // Terms below an edge k are k away from this node, so by the triangle inequality they can
        // match only if k is within maxDistance of d. With d = 3 and maxDistance = 1, only edges 2
        // to 4 are followed.
        const std::int64_t lowest = std::max<std::int64_t>(d - maxDistance, 0);
        // Caps the bound where d + maxDistance would overflow.
        const std::int64_t highest = maxDistance > std::numeric_limits<std::int64_t>::max() - d ? std::numeric_limits<std::int64_t>::max()
                                                                                                : d + maxDistance;
        for (const auto& [key, child] : node.children)
            if (key >= lowest && key <= highest) stack.emplace_back(child, key == 0 ? d : -1);
    }
    return results;
}

}  // namespace nimbrel
