#pragma once

#include <chrono>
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

// A word of a call this long or longer that begins a query word matches it:
// a stem of it ("tarifs" finds "tarif").
inline constexpr std::size_t kStemCharacters = 4;

// The distinct search tokens of a query, in ascending order: the words that
// score against a call.
std::vector<std::string> queryWords(std::string_view query);

// One field of a call as search reads it: its weight and its distinct
// tokens, in ascending order.
struct FieldWords {
    std::uint8_t weight = 0;
    std::vector<std::string> words;
};

// The fields of a call in search order, the order in which Fold's field
// indexes and snippet() count them; empty fields included.
std::vector<FieldWords> fieldWords(const CallRecord& record);

// The words of one call, folded once so that many queries can be scored
// against it without reading its texts again. Immutable once made.
class Fold {
public:
    explicit Fold(const CallRecord& record);

    struct Match {
        double score = 0;           // as search() scores the call
        std::size_t firstField = 0;  // the field the snippet comes from, when the score is above 0
    };
    // The call's score for `words` (from queryWords).
    Match match(const std::vector<std::string>& words) const;

private:
    std::string_view word(std::size_t index) const;
    // The index of `word` among the sorted words, or the size when absent.
    std::size_t find(std::string_view word) const;

    std::string words_;                      // the call's distinct tokens, sorted, back to back
    std::vector<std::uint32_t> wordEnds_;     // where each of them ends in words_
    std::vector<std::uint32_t> postingEnds_;  // where each word's fields end in fields_
    std::vector<std::uint32_t> fields_;       // for each word, the ascending indexes of the fields holding it
    std::vector<std::uint8_t> weights_;       // the weight of each field, in search order
};

// The order of hits: the higher score first, then the more recent call.
bool ranksBefore(double score, std::chrono::system_clock::time_point startedAt, double otherScore,
                 std::chrono::system_clock::time_point otherStartedAt);

// The snippet of a hit: the first 140 characters of field `index`, counted
// in the order search() reads the fields.
std::string snippet(const CallRecord& record, std::size_t index);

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
