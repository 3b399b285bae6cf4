// The C interface: strings in and out, nothing thrown across the boundary.
// The functions are noexcept, so exhausted memory ends the process.

#include "textnorm.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "custom_rules.hpp"
#include "fst/languages.hpp"
#include "normalize.hpp"
#include "text.hpp"

namespace {

// A usable input: not null and valid UTF-8.
std::optional<std::string_view> input(const char* text) {
    // The null test comes first because building a string_view from a null pointer is undefined.
    // The length is found by scanning to the terminating NUL, and the view borrows the caller's
    // bytes, so they must stay unchanged until the call returns.
    if (text == nullptr) return std::nullopt;
    const std::string_view view(text);
    if (!textnorm::text::is_valid_utf8(view)) return std::nullopt;
    return view;
}

// A copy the caller releases with textnorm_free_string. A result holding a
// NUL byte cannot be a C string.
char* output(const std::string& result) {
    if (result.find('\0') != std::string::npos) return nullptr;
    // Allocated with malloc because textnorm_free_string releases with std::free. The extra byte
    // holds the terminator, so an empty result is still a non-null pointer to an empty string.
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, result.c_str(), result.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

char* textnorm_normalize(const char* text) noexcept {
    const auto in = input(text);
    if (!in) return nullptr;
    return output(textnorm::normalize_inner(*in, false));
}

char* textnorm_normalize_sentence(const char* text) noexcept {
    const auto in = input(text);
    if (!in) return nullptr;
    return output(textnorm::normalize_sentence_inner(*in, textnorm::DEFAULT_MAX_SPAN, false, false));
}

char* textnorm_normalize_sentence_with_options(const char* text, int aviation, uint32_t max_span_tokens,
                                               int skip_second) noexcept {
    const auto in = input(text);
    if (!in) return nullptr;
    // Zero stands for the default span, so a caller can set the two flags without knowing that
    // value.
    const std::size_t max_span = max_span_tokens == 0 ? textnorm::DEFAULT_MAX_SPAN : max_span_tokens;
    return output(textnorm::normalize_sentence_inner(*in, max_span, aviation != 0, skip_second != 0));
}

char* textnorm_tn_normalize(const char* text) noexcept {
    const auto in = input(text);
    if (!in) return nullptr;
    return output(textnorm::tn_normalize(*in));
}

char* textnorm_tn_normalize_sentence(const char* text) noexcept {
    const auto in = input(text);
    if (!in) return nullptr;
    return output(textnorm::tn_normalize_sentence_with_max_span(*in, textnorm::DEFAULT_MAX_SPAN));
}

char* textnorm_tn_fst(const char* text, const char* language) noexcept {
    const auto in = input(text);
    // The language is tested for null only, not for valid UTF-8. Null comes back both for bad
    // arguments and when tn_fst has no result.
    if (!in || language == nullptr) return nullptr;
    const auto result = textnorm::fst::tn_fst(*in, language);
    if (!result) return nullptr;
    return output(*result);
}

void textnorm_add_rule(const char* spoken, const char* written) noexcept {
    const auto s = input(spoken);
    const auto w = input(written);
    // When either string is null or invalid UTF-8 the rules stay untouched, and the caller gets no
    // signal of it.
    if (!s || !w) return;
    textnorm::custom_rules::add_rule(*s, *w);
}

int textnorm_remove_rule(const char* spoken) noexcept {
    const auto s = input(spoken);
    // Unusable input gives the same 0 as a remove_rule call that returns false.
    if (!s) return 0;
    return textnorm::custom_rules::remove_rule(*s) ? 1 : 0;
}

void textnorm_clear_rules(void) noexcept { textnorm::custom_rules::clear_rules(); }

uint32_t textnorm_rule_count(void) noexcept {
    return static_cast<uint32_t>(textnorm::custom_rules::rule_count());
}

// free does nothing on null, so a refused result can be passed here without a test.
void textnorm_free_string(char* string) noexcept { std::free(string); }

// A string literal with static storage, which must not be handed to textnorm_free_string.
const char* textnorm_version(void) noexcept { return "0.3.0"; }

}  // extern "C"
