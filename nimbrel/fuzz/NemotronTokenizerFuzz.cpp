// Reads arbitrary bytes as a multilingual streaming model's "tokenizer.json"
// beside a fixed "metadata.json": builds the language-aware tokenizer with the
// metadata's tag ids, decodes every id it holds with and without tags, looks
// tags up by language, and runs the download's check for a duplicate blank
// entry. Building refuses only with the base vocabulary's documented
// std::runtime_error; the check never throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const auto metadata = [] {
        const auto file = scratch / "metadata.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            << R"({"vocab_size": 8, "blank_idx": 8, "lang_tag_token_ids": [1, 2, 5, 2147483647]})";
        return file;
    }();
    static const auto tags = nimbrel::NemotronMultilingualStreamingConfig::load(metadata).langTagTokenIds;
    const auto vocab = scratch / "tokenizer.json";
    orvanta::fuzzing::writeFile(vocab, data, size);

    (void)nimbrel::NemotronMultilingualTokenizer::tokenizerHasCorruptBlankEntry(vocab, metadata);
    try {
        const nimbrel::NemotronMultilingualTokenizer tokenizer(vocab, tags);
        std::vector<std::int64_t> ids{-1, 0, 8, INT64_MIN, INT64_MAX, std::int64_t{1} << 32};
        for (const auto& [id, piece] : tokenizer.base().vocabulary()) ids.push_back(id);
        (void)tokenizer.decode(ids);
        std::vector<std::int64_t> withoutTags;
        for (const auto id : ids)
            if (!tags.contains(id)) withoutTags.push_back(id);
        if (tokenizer.decode(withoutTags).detectedLanguage) std::abort();
        constexpr std::string_view languages[] = {"", "fr", "en", "blank", "<fr>"};
        for (const auto language : languages) {
            const auto tag = tokenizer.langTagTokenId(language);
            if (tag && !tags.contains(*tag)) std::abort();
        }
        for (const auto id : ids)
            if (const auto piece = tokenizer.rawToken(id)) (void)nimbrel::NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
