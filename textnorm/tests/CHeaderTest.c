/* Compiled as C: proves the public header is plain C and links. */
#include <stdio.h>
#include <string.h>

#include "textnorm.h"

static int failures = 0;

/* A failed check is printed and counted but does not stop the run, so one run can report several
   failures. main turns the count into its exit status. */
static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* Takes over got and releases it after the comparison, so callers must not use or free it again. A
   null result fails the check before strcmp could read it. */
static void expect_result(char* got, const char* want, const char* what) {
    expect(got != NULL && strcmp(got, want) == 0, what);
    textnorm_free_string(got);
}

int main(void) {
    expect(strcmp(textnorm_version(), "0.3.0") == 0, "version");
    expect_result(textnorm_normalize("twenty five"), "25", "normalize");
    expect_result(textnorm_normalize_sentence("I have twenty five cats"), "I have 25 cats", "normalize_sentence");
    expect_result(textnorm_normalize_sentence_with_options("seven forty seven", 1, 0, 0), "747",
                  "normalize_sentence_with_options");
    expect(textnorm_normalize(NULL) == NULL, "null input");

    /* The rule list outlives single calls, so it is emptied first; otherwise the count of 1 below
       could include older rules. */
    textnorm_clear_rules();
    textnorm_add_rule("gonna", "going to");
    expect(textnorm_rule_count() == 1, "rule_count");
    expect_result(textnorm_normalize("Gonna"), "going to", "rule applies");
    expect(textnorm_remove_rule("gonna") == 1, "remove_rule");
    expect(textnorm_remove_rule("gonna") == 0, "remove_rule again");

    char* tn = textnorm_tn_normalize("hello");
    expect(tn != NULL, "tn_normalize");
    textnorm_free_string(tn);
    tn = textnorm_tn_normalize_sentence("hello");
    expect(tn != NULL, "tn_normalize_sentence");
    textnorm_free_string(tn);
    /* Codes are matched by case: "EN" is refused with null, which leaves nothing to free. */
    expect(textnorm_tn_fst("hello", "EN") == NULL, "tn_fst language check");
    textnorm_free_string(NULL);
    return failures == 0 ? 0 : 1;
}
