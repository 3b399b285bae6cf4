/*
 * Turns a language code and a text into the normalised text by picking that language's grammars
 * and running them over it. Each language has its own constant-initialised grammar holders and a
 * cache made on first use, and its normalize hands both to the shared run, which either takes the
 * text whole or cuts it into pieces and joins the results. Callers can enter through tn_fst or
 * through a language's normalize directly; neither needs a set-up call.
 */
#include "fst/languages.hpp"

#include "fst/driver.hpp"

namespace textnorm::fst {

namespace {

// A null post means the language has no post-processing grammar. The cache must belong to the same
// language as the grammars, since every piece of the text goes through it.
std::string run(LazyGrammar& classify, LazyGrammar& verbalize, LazyGrammar* post, VerbalizeCache& cache,
                std::string_view text, std::string_view separator) {
    // All of a language's grammars load on its first call, in this order.
    const Grammar& c = classify.get();
    const Grammar& v = verbalize.get();
    const Grammar* p = post != nullptr ? &post->get() : nullptr;
    // The limit is in bytes and inclusive: 512 bytes are read whole, 513 are cut into pieces.
    if (text.size() <= MAX_INPUT_BYTES) return fst::normalize(c, v, p, text, separator, &cache);
    std::string out;
    for (const TextPiece& piece : text_pieces(text, PIECE_BYTES)) {
        // The white space goes in before its piece and bypasses the grammars, so it comes out as
        // it stood in the text.
        out += piece.space;
        if (!piece.text.empty()) out += fst::normalize(c, v, p, piece.text, separator, &cache);
    }
    return out;
}

// A language's verbalisation cache, made on its first call and never
// destroyed: other threads may still be normalising while static
// destructors run.
VerbalizeCache& new_cache() { return *new VerbalizeCache(); }

}  // namespace

namespace de {
// Constant initialisation stores only the name, so the holder is usable even from another unit's
// static initialiser.
constinit LazyGrammar CLASSIFY{"de_classify.fst"};
constinit LazyGrammar VERBALIZE{"de_verbalize.fst"};
std::string normalize(std::string_view text) {
    // Initialising a local static is thread-safe, so concurrent first calls end up sharing one
    // cache.
    static VerbalizeCache& cache = new_cache();
    return run(CLASSIFY, VERBALIZE, nullptr, cache, text, " ");
}
}  // namespace de

namespace en {
constinit LazyGrammar CLASSIFY{"en_classify.fst"};
constinit LazyGrammar VERBALIZE{"en_verbalize.fst"};
constinit LazyGrammar POST{"en_postprocess.fst"};
std::string normalize(std::string_view text) {
    static VerbalizeCache& cache = new_cache();
    return run(CLASSIFY, VERBALIZE, &POST, cache, text, " ");
}
}  // namespace en

namespace es {
constinit LazyGrammar CLASSIFY{"es_classify.fst"};
constinit LazyGrammar VERBALIZE{"es_verbalize.fst"};
std::string normalize(std::string_view text) {
    static VerbalizeCache& cache = new_cache();
    return run(CLASSIFY, VERBALIZE, nullptr, cache, text, " ");
}
}  // namespace es

namespace fr {
constinit LazyGrammar CLASSIFY{"fr_classify.fst"};
constinit LazyGrammar VERBALIZE{"fr_verbalize.fst"};
std::string normalize(std::string_view text) {
    static VerbalizeCache& cache = new_cache();
    return run(CLASSIFY, VERBALIZE, nullptr, cache, text, " ");
}
}  // namespace fr

namespace hi {
constinit LazyGrammar CLASSIFY{"hi_classify.fst"};
constinit LazyGrammar VERBALIZE{"hi_verbalize.fst"};
constinit LazyGrammar POST{"hi_postprocess.fst"};
std::string normalize(std::string_view text) {
    static VerbalizeCache& cache = new_cache();
    return run(CLASSIFY, VERBALIZE, &POST, cache, text, " ");
}
}  // namespace hi

namespace ja {
constinit LazyGrammar CLASSIFY{"ja_classify.fst"};
constinit LazyGrammar VERBALIZE{"ja_verbalize.fst"};
std::string normalize(std::string_view text) {
    static VerbalizeCache& cache = new_cache();
    // Japanese and Chinese pass an empty separator, the other languages a space.
    return run(CLASSIFY, VERBALIZE, nullptr, cache, text, "");
}
}  // namespace ja

namespace zh {
constinit LazyGrammar CLASSIFY{"zh_classify.fst"};
constinit LazyGrammar VERBALIZE{"zh_verbalize.fst"};
std::string normalize(std::string_view text) {
    static VerbalizeCache& cache = new_cache();
    return run(CLASSIFY, VERBALIZE, nullptr, cache, text, "");
}
}  // namespace zh

// The match is exact and case-sensitive: "EN" or "en-US" gets nothing, and no grammar is loaded
// for it.
std::optional<std::string> tn_fst(std::string_view text, std::string_view language) {
    if (language == "en") return en::normalize(text);
    if (language == "zh") return zh::normalize(text);
    if (language == "ja") return ja::normalize(text);
    if (language == "fr") return fr::normalize(text);
    if (language == "es") return es::normalize(text);
    if (language == "de") return de::normalize(text);
    if (language == "hi") return hi::normalize(text);
    return std::nullopt;
}

}  // namespace textnorm::fst
