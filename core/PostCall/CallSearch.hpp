#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/LLMRequest.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/SearchTokens.hpp"

namespace orvanta {

// One call found by a search.
struct SearchHit {
    CallRecord record;
    double score = 0;     // weighted count of matched words, always above 0
    std::string snippet;  // the first 140 characters of the first field that matched

    const platform::Uuid& id() const noexcept { return record.id; }
    bool operator==(const SearchHit&) const = default;
};

// Free-word search over past calls. Pure functions; the caller loads the records.
namespace CallSearch {

// The calls that match the words of `query`, best first (at equal scores the
// more recent call first), at most `limit` of them. A query word matches a
// word that equals it or begins with it, and a word of 4 characters or more
// that it begins with ("tarifs" finds "tarif"). Headline, company, contact
// names and contact e-mail weigh 3, the other summary texts 2, transcript
// lines 1; each query word counts once per field. No words, no hits.
std::vector<SearchHit> search(std::string_view query, const std::vector<CallRecord>& records, std::size_t limit);

}  // namespace CallSearch

// Questions over past calls, answered by the model from excerpts only.
namespace CallQA {

// The request that asks `question` over the first five hits at most: one
// "<appel>" excerpt per call (date, title, summary lines and up to six
// transcript lines holding a word of the question), kept in order while their
// characters fit in `maxCharacters`. Without any excerpt the model is told that
// none was found. Call texts and the question are made safe for the tags.
LLMRequest buildRequest(std::string_view question, const std::vector<SearchHit>& hits, std::string_view model,
                        std::int64_t maxCharacters);

}  // namespace CallQA

}  // namespace orvanta
