#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Turns one text chunk into the character ids the Supertonic3 models read:
// normalised, wrapped in language tags, one id per Unicode scalar through the
// model folder's unicode_indexer.json, in a fixed row of 128.
struct Supertonic3UnicodeProcessor {
    // Element k is the id of the scalar whose value is k.
    std::vector<std::int64_t> indexer;

    // The id given to a scalar the table has no id for (past its end, or a
    // negative entry): the padding id, which every text-encoder input row
    // already carries and which the embedding therefore holds.
    static constexpr std::int64_t unknownId = 0;

    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;       // per text, 128 ids
        std::vector<std::vector<std::vector<float>>> mask;  // per text, one row of 128
    };

    // Throws Supertonic3Error unsupportedLanguage (a code outside the 32)
    // or emptyText (a text that normalises to nothing); every pair is checked
    // before any row is built. Scalars after the 128th are dropped. The
    // lists must be of equal length (std::invalid_argument otherwise).
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    struct Preprocessed {
        std::string normalized;
        std::string tagged;
    };
    // Normalisation (NFKD, symbols dropped and replaced, spacing, a closing
    // full stop) and the tags "<lang>" … "</lang>".
    static Preprocessed preprocess(std::string_view text, std::string_view lang);

    // Per length, one row of maxLen values: 1 below min(length, maxLen), else 0.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& from, int maxLen);
};

}  // namespace nimbrel
