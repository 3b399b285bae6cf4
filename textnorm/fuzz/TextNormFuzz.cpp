// Feeds arbitrary bytes to every entry point of the C interface. The first
// byte picks the entry point (and options); the rest is the text. Sentence
// forms are also held to the search that offers every span to every class,
// and the cutting of long texts for the grammar path to its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fst/driver.hpp"
#include "normalize.hpp"
#include "text.hpp"
#include "textnorm.h"

namespace {

const char* const kLanguages[] = {"en", "zh", "ja", "fr", "es", "de", "hi", "xx"};

void expect(bool holds) {
    if (!holds) std::abort();
}

// Whatever the input, a result is UTF-8 that a caller can pass on.
void consume(char* result) {
    expect(result == nullptr || textnorm::text::is_valid_utf8(result));
    textnorm_free_string(result);
}

void sameSpoken(const std::string& text, std::size_t max_span, bool aviation, bool skip_second) {
    using textnorm::SpanSearch;
    expect(textnorm::normalize_sentence_inner(text, max_span, aviation, skip_second, SpanSearch::pruned) ==
           textnorm::normalize_sentence_inner(text, max_span, aviation, skip_second, SpanSearch::exhaustive));
}

void sameWritten(const std::string& text) {
    using textnorm::SpanSearch;
    expect(textnorm::tn_normalize_sentence_with_max_span(text, textnorm::DEFAULT_MAX_SPAN, SpanSearch::pruned) ==
           textnorm::tn_normalize_sentence_with_max_span(text, textnorm::DEFAULT_MAX_SPAN, SpanSearch::exhaustive));
}

void piecesMakeUpText(const std::string& text) {
    const std::size_t max_bytes = 4 + text.size() % 64;
    std::string joined;
    for (const textnorm::fst::TextPiece& piece : textnorm::fst::text_pieces(text, max_bytes)) {
        expect(piece.text.size() <= max_bytes && textnorm::text::trim(piece.text) == piece.text);
        joined += piece.space;
        joined += piece.text;
    }
    expect(joined == text);
}

}  // namespace

// Each language's grammars load on their first use, which under the
// sanitizers on a busy machine can outlast the time allowed one input: load
// them all before the first input is timed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* language : kLanguages) consume(textnorm_tn_fst("1 a", language));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // NULs cut the C string, as in real use
    switch (selector % 8) {
        case 0: consume(textnorm_normalize(text.c_str())); break;
        case 1:
            consume(textnorm_normalize_sentence(text.c_str()));
            sameSpoken(text, textnorm::DEFAULT_MAX_SPAN, false, false);
            break;
        case 2:
            consume(textnorm_normalize_sentence_with_options(text.c_str(), (selector >> 3) & 1,
                                                             static_cast<std::uint32_t>(selector >> 4),
                                                             (selector >> 7) & 1));
            sameSpoken(text, selector >> 4, (selector >> 3) & 1, (selector >> 7) & 1);
            break;
        case 3: consume(textnorm_tn_normalize(text.c_str())); break;
        case 4:
            consume(textnorm_tn_normalize_sentence(text.c_str()));
            sameWritten(text);
            break;
        case 5:
            consume(textnorm_tn_fst(text.c_str(), kLanguages[(selector >> 3) % 8]));
            piecesMakeUpText(text);
            break;
        case 6: {
            // A rule from the first half, applied to the whole text, then removed.
            const std::string spoken = text.substr(0, text.size() / 2);
            textnorm_add_rule(spoken.c_str(), text.c_str() + spoken.size());
            consume(textnorm_normalize_sentence(text.c_str()));
            sameSpoken(text, textnorm::DEFAULT_MAX_SPAN, false, false);
            textnorm_remove_rule(spoken.c_str());
            break;
        }
        default:
            textnorm_clear_rules();
            (void)textnorm_rule_count();
            (void)textnorm_version();
            break;
    }
    return 0;
}
