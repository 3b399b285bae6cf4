// Reads arbitrary bytes as the batch recogniser's token vocabulary file (a
// JSON array of pieces, or an object of decimal ids to pieces), through the
// loader the model bundles use, then builds from it what decoding and seam
// merging build: punctuation ids, splice-safe ids, case-variant ids, the
// language filter's choices, and a transcript merged with its own repeat at
// a seam. The loader refuses only with AsrModelsError, and reads exactly
// what the vocabulary reader reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "nimbrel/ASR/Parakeet/VocabularyJson.hpp"
#include "nimbrel/Shared/ASRConstants.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Language.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

void use(const nimbrel::Vocabulary& vocabulary, std::uint8_t selector) {
    std::vector<int> ids;
    for (const auto& [id, piece] : vocabulary) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    if (ids.size() > 256) ids.resize(256);

    (void)nimbrel::ASRConstants::punctuationTokenIds(vocabulary);
    const auto safe = nimbrel::ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto variants = nimbrel::ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    if (variants)
        for (const auto& [id, canonical] : *variants)
            if (!vocabulary.contains(static_cast<int>(id)) || !vocabulary.contains(static_cast<int>(canonical))) std::abort();

    // The transcript of every piece in id order, once per chunk, the second
    // chunk overlapping the first by half.
    std::vector<std::string> pieces;
    std::vector<std::int64_t> timestamps;
    std::vector<nimbrel::ChunkToken> left;
    std::vector<nimbrel::ChunkToken> right;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        pieces.push_back(vocabulary.at(ids[i]));
        timestamps.push_back(static_cast<std::int64_t>(i) * 2);
        left.push_back({ids[i], static_cast<std::int64_t>(i) * 2, 0.9F, 1});
        right.push_back({ids[i], static_cast<std::int64_t>(i + ids.size() / 2) * 2, 0.8F, 1});
    }
    (void)nimbrel::AsrManager::words(pieces, timestamps, pieces.size());
    (void)nimbrel::AsrManager::firstWordPieces(pieces);
    (void)nimbrel::AsrManager::trailingWordStartIndex(pieces);
    const nimbrel::ChunkProcessor processor(nullptr, 0);
    const auto merged = processor.mergeChunks(left, right, safe, variants);
    (void)processor.collapseSeamWordDuplicates(merged, vocabulary);

    // The language filter picks among the top candidates, in their script.
    const auto& languages = nimbrel::allCases();
    const std::optional<nimbrel::Language> language =
        selector % 8 == 0 ? std::nullopt : std::optional(languages[selector % languages.size()]);
    std::vector<std::int64_t> topIds(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ids.size(), 8)));
    std::vector<float> topLogits;
    for (std::size_t i = 0; i < topIds.size(); ++i) topLogits.push_back(-static_cast<float>(i));
    std::int64_t label = topIds.empty() ? 0 : topIds.front();
    float score = 0;
    const std::int64_t blank = ids.empty() ? 0 : ids.back();
    nimbrel::TdtDecoderV3::tokenLanguageFilter(label, score, topIds, topLogits, language, &vocabulary, blank);
    nimbrel::TdtDecoderV3::applyEnglishBlocklist(label, score, topIds, topLogits, &vocabulary, blank);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const bool quiet = [] {
        nimbrel::AppLogger::setMirrorsToConsole(false);
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = scratch / "parakeet_vocab.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));

    const auto direct = nimbrel::vocabularyFromJson(text);
    try {
        const auto vocabulary = nimbrel::AsrModels::parseVocabulary(file);
        if (!direct || *direct != vocabulary) std::abort();
        use(vocabulary, size > 0 ? data[size - 1] : 0);
    } catch (const nimbrel::AsrModelsError&) {
        if (direct) std::abort();
    }
    return 0;
}
