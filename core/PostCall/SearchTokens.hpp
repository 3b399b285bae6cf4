#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// The words that call search and the answer library compare texts by.
namespace orvanta::CallSearch {

// French and English words too common to tell texts apart; they never become tokens.
const std::set<std::string, std::less<>>& stop();

// The search tokens of a text, in text order, duplicates kept: lower case
// without accents, every character outside a-z, 0-9 and "/" a word boundary
// (so "12/03" stays one token), words of fewer than three characters and stop
// words dropped. "Qu'a dit le client sur les délais ?" gives client, delais.
std::vector<std::string> tokens(std::string_view text);

}  // namespace orvanta::CallSearch
