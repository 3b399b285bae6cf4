#pragma once

#include <string>
#include <string_view>
#include <vector>

// Canonical word forms of French or English text and word overlap.
namespace orvanta::TextUtil {

// Lower case without accents under the French locale, every character that is
// not a letter, mark or number turned into a word boundary, words joined by
// single spaces: "L'Été, déjà !" gives "l ete deja".
std::string normalize(std::string_view text);

// The words of normalize(text), in order, duplicates kept.
std::vector<std::string> tokens(std::string_view text);

// |A ∩ B| / |A ∪ B| over the distinct tokens of both texts; 0 when either has none.
double jaccard(std::string_view a, std::string_view b);

}  // namespace orvanta::TextUtil
