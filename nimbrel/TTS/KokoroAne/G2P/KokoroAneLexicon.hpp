#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel {

// A language's pronunciation lexicon for the Kokoro front ends, read from a
// JSON lexicon cache ("fr_lexicon_cache.json", "es_lexicon_cache.json"). It
// only holds the tables; the front ends do the looking up. Keys are kept in
// composed form (NFC), so canonically equivalent spellings find one entry.
struct KokoroAneLexicon {
    // Lower-case word -> phoneme string (output style, may hold "ˈ" and "ˌ").
    std::unordered_map<std::string, std::string> lower;
    // Word as written -> phoneme string.
    std::unordered_map<std::string, std::string> caseSensitive;
    // Words that begin with an aspirated h.
    std::unordered_set<std::string> hAspireWords;

    KokoroAneLexicon() = default;
    // Reads the whole file; throws KokoroAneError::InputProcessingFailed for a
    // missing or unreadable file, malformed JSON, a missing "lower" or a value
    // of the wrong shape. Never yields a partial lexicon.
    explicit KokoroAneLexicon(const std::filesystem::path& contentsOf);

    // All three collections empty.
    static const KokoroAneLexicon empty;
};

}  // namespace nimbrel
