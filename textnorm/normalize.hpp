#pragma once

// The frame around the English class modules: the order in which they are
// tried on a whole text, and the longest-span search over a sentence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textnorm {

// One token of a sentence and what stood before it: "" or a single space.
struct Pretoken {
    std::string text;
    std::string space;
    bool operator==(const Pretoken&) const = default;
};

inline constexpr std::size_t DEFAULT_MAX_SPAN = 16;

// How the sentence forms search for spans. The exhaustive search offers every
// span to every class, longest first; the pruned one skips spans that no
// class could rewrite and stops at the longest rewrite. Both give the same
// text; the exhaustive one is kept to show that.
enum class SpanSearch { pruned, exhaustive };

// Spoken to written form of the whole text as one span.
std::string normalize_inner(std::string_view text, bool skip_second);

// Spoken to written form of a sentence, longest spans of up to `max_span` tokens first.
std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation, bool skip_second,
                                     SpanSearch search = SpanSearch::pruned);

// Written to spoken form of the whole text as one span.
std::string tn_normalize(std::string_view text);

// The first written-to-spoken class that rewrites the span, with its priority.
std::optional<std::pair<std::string, std::uint8_t>> tn_parse_span(std::string_view span);

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span,
                                                SpanSearch search = SpanSearch::pruned);

std::vector<Pretoken> pretokenize(std::string_view text);

void push_detokenized(std::string& out, std::string_view space, std::string_view text);

}  // namespace textnorm
