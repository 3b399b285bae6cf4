// Reads arbitrary bytes as a merge table and words for the package's BPE
// model, then merges every word in both orders and with both rules for a
// pair listed twice, against the string loops the tokenizers first had. The
// first byte sets the count of merges; each merge takes three bytes (two
// symbols chosen among the letters and what earlier merges made, and a rank);
// the rest is the words, split at NUL bytes, over the letters 'a' to 'd'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrel/Shared/Bpe/BpeModel.hpp"

namespace {

using nimbrel::BpeModel;
using Ranks = std::map<std::pair<std::string, std::string>, std::int64_t>;

std::vector<std::string> referenceMerge(std::vector<std::string> symbols, const Ranks& ranks,
                                        BpeModel::MergeOrder order) {
    while (symbols.size() >= 2) {
        std::optional<std::int64_t> best;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find({symbols[i], symbols[i + 1]});
            if (found != ranks.end() && (!best || found->second < *best)) {
                best = found->second;
                at = i;
            }
        }
        if (!best) break;
        if (order == BpeModel::MergeOrder::pairAtATime) {
            symbols[at] += symbols[at + 1];
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            continue;
        }
        const std::string left = symbols[at], right = symbols[at + 1];
        std::vector<std::string> next;
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                next.push_back(left + right);
                i += 2;
            } else {
                next.push_back(symbols[i++]);
            }
        }
        symbols.swap(next);
    }
    return symbols;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t at = 0;
    const std::size_t count = data[at++] % 64;
    std::vector<std::string> known{"a", "b", "c", "d"};
    std::vector<BpeModel::Merge> merges;
    for (std::size_t m = 0; m < count && at + 3 <= size; ++m, at += 3) {
        const std::string left = known[data[at] % known.size()];
        const std::string right = known[data[at + 1] % known.size()];
        merges.push_back({left, right, data[at + 2]});
        if (known.size() < 40) known.push_back(left + right);
    }
    std::vector<std::string> words;
    std::string word;
    for (; at < size; ++at) {
        if (data[at] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>('a' + data[at] % 4);
        }
    }
    words.push_back(word);

    for (const auto order : {BpeModel::MergeOrder::pairAtATime, BpeModel::MergeOrder::roundByRound}) {
        for (const auto repeated : {BpeModel::RepeatedPair::keepFirst, BpeModel::RepeatedPair::keepLast}) {
            Ranks ranks;
            for (const auto& merge : merges) {
                const bool seen = ranks.contains({merge.left, merge.right});
                if (!seen || repeated == BpeModel::RepeatedPair::keepLast) ranks[{merge.left, merge.right}] = merge.rank;
            }
            const BpeModel model({order, repeated, {}, {}}, merges);
            for (const auto& w : words) {
                std::vector<std::size_t> bounds;
                std::vector<std::string> units;
                for (std::size_t i = 0; i <= w.size(); ++i) bounds.push_back(i);
                for (const char c : w) units.emplace_back(1, c);
                if (model.mergedSymbols(w, bounds) != referenceMerge(units, ranks, order)) std::abort();
            }
        }
    }
    return 0;
}
