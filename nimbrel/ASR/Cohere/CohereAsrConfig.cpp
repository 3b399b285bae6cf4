/*
 * Holds the table of supported languages and answers every language query from it: raw code,
 * English name, token id and decoder prompt. Lookups by enumerator index the table directly, while
 * lookup by raw code scans it. The texts of the Cohere errors are also built here, one fixed
 * prefix for each case.
 */
#include "nimbrel/ASR/Cohere/CohereAsrConfig.hpp"

#include <utility>

namespace nimbrel {

namespace CohereAsrConfig {

namespace {

struct CohereLanguageRow {
    Language language;
    std::string_view raw;
    std::string_view name;
    int token;
};

// Row order must equal the declaration order of Language, because rowOf uses the enumerator's
// value as the index. For example, german has value 2 and must find "de" with token 76 in row 2. A
// new language needs its row at the matching place and a larger array size here and in allCases.
constexpr std::array<CohereLanguageRow, 14> kCohereLanguages{{
    {Language::english, "en", "English", 62},
    {Language::french, "fr", "French", 69},
    {Language::german, "de", "German", 76},
    {Language::spanish, "es", "Spanish", 169},
    {Language::italian, "it", "Italian", 97},
    {Language::portuguese, "pt", "Portuguese", 149},
    {Language::dutch, "nl", "Dutch", 60},
    {Language::polish, "pl", "Polish", 148},
    {Language::greek, "el", "Greek", 77},
    {Language::arabic, "ar", "Arabic", 28},
    {Language::japanese, "ja", "Japanese", 98},
    {Language::chinese, "zh", "Chinese", 50},
    {Language::vietnamese, "vi", "Vietnamese", 194},
    {Language::korean, "ko", "Korean", 110},
}};

// There is no range check: the value must be one of the declared enumerators.
const CohereLanguageRow& rowOf(Language language) { return kCohereLanguages[static_cast<std::size_t>(language)]; }

}  // namespace

const std::array<Language, 14>& allCases() {
    static const std::array<Language, 14> all = [] {
        std::array<Language, 14> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kCohereLanguages[i].language;
        return out;
    }();
    return all;
}

std::string_view toRaw(Language language) { return rowOf(language).raw; }

// "fr" gives french, while "FR" or an empty string matches no row and gives nullopt.
std::optional<Language> languageFromRaw(std::string_view raw) {
    for (const auto& row : kCohereLanguages)
        if (row.raw == raw) return row.language;
    return std::nullopt;
}

std::string_view englishName(Language language) { return rowOf(language).name; }

int tokenId(Language language) { return rowOf(language).token; }

// For french the result is 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13. Order matters, as the ids are
// the decoder's opening sequence.
std::vector<int> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int id = tokenId(language);
    return {wordBoundary, startOfContext, startToken, emoUndefined, id, id, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace CohereAsrConfig

namespace {

// One overload for each alternative of the variant: std::visit does not compile if a new case is
// added without its own overload here.
struct DescribeCohereError {
    std::string operator()(const CohereAsrError::ModelNotFound& c) const { return "Model not found: " + c.message; }
    std::string operator()(const CohereAsrError::EncodingFailed& c) const { return "Encoding failed: " + c.message; }
    std::string operator()(const CohereAsrError::DecodingFailed& c) const { return "Decoding failed: " + c.message; }
    std::string operator()(const CohereAsrError::InvalidInput& c) const { return "Invalid input: " + c.message; }
    std::string operator()(const CohereAsrError::GenerationFailed& c) const { return "Generation failed: " + c.message; }
};

}  // namespace

std::string CohereAsrError::describe(const Case& c) { return std::visit(DescribeCohereError{}, c); }

}  // namespace nimbrel
