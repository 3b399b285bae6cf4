/* Text normalisation engine: spoken-to-written and written-to-spoken English,
 * written-to-spoken grammars for seven languages, and custom rules.
 *
 * Every string is NUL-terminated UTF-8. Any pointer argument may be NULL.
 * Strings returned by the normalising functions belong to the caller, who
 * releases each exactly once with textnorm_free_string; NULL means the input
 * was unusable (NULL or not valid UTF-8), and a string returned is always
 * valid UTF-8. Every function may be called from any thread. */
#ifndef TEXTNORM_H
#define TEXTNORM_H

#include <stdint.h>

#ifdef __cplusplus
#define TEXTNORM_NOEXCEPT noexcept
extern "C" {
#else
#define TEXTNORM_NOEXCEPT
#endif

/* Spoken to written form, the whole text taken as one span. */
char* textnorm_normalize(const char* text) TEXTNORM_NOEXCEPT;

/* Spoken to written form of a sentence: longest spans of up to 16 tokens. */
char* textnorm_normalize_sentence(const char* text) TEXTNORM_NOEXCEPT;

/* The same with its settings: max_span_tokens 0 means 16; aviation nonzero
 * reads bare number words as digit groups ("seven forty seven" is 747);
 * skip_second nonzero leaves the lone word "second" alone. */
char* textnorm_normalize_sentence_with_options(const char* text, int aviation, uint32_t max_span_tokens,
                                               int skip_second) TEXTNORM_NOEXCEPT;

/* Written to spoken form, the whole text as one span, or sentence by sentence. */
char* textnorm_tn_normalize(const char* text) TEXTNORM_NOEXCEPT;
char* textnorm_tn_normalize_sentence(const char* text) TEXTNORM_NOEXCEPT;

/* Written to spoken form with the grammars of one language: "en", "zh", "ja",
 * "fr", "es", "de" or "hi" exactly; any other code gives NULL, and so does
 * every code in a build without the grammars (TEXTNORM_GRAMMARS=OFF). */
char* textnorm_tn_fst(const char* text, const char* language) TEXTNORM_NOEXCEPT;

/* Custom spoken-to-written rules, consulted first by textnorm_normalize and
 * the sentence forms. The spoken form matches whatever its letter case. */
void textnorm_add_rule(const char* spoken, const char* written) TEXTNORM_NOEXCEPT;
/* 1 when at least one rule was removed, else 0. */
int textnorm_remove_rule(const char* spoken) TEXTNORM_NOEXCEPT;
void textnorm_clear_rules(void) TEXTNORM_NOEXCEPT;
uint32_t textnorm_rule_count(void) TEXTNORM_NOEXCEPT;

/* Releases a string returned above; NULL is ignored. */
void textnorm_free_string(char* string) TEXTNORM_NOEXCEPT;

/* Static version string; never released. */
const char* textnorm_version(void) TEXTNORM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
