#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbrel {

// The language a Kokoro manager and its model store speak.
enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariants{
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese, KokoroAneVariant::spanish,
    KokoroAneVariant::french};

constexpr std::string_view toRaw(KokoroAneVariant variant) noexcept {
    switch (variant) {
        case KokoroAneVariant::english: return "english";
        case KokoroAneVariant::mandarin: return "mandarin";
        case KokoroAneVariant::japanese: return "japanese";
        case KokoroAneVariant::spanish: return "spanish";
        case KokoroAneVariant::french: return "french";
    }
    return "english";
}

// Exact, case-sensitive match of a raw value.
constexpr std::optional<KokoroAneVariant> kokoroAneVariantFromRaw(std::string_view raw) noexcept {
    for (const KokoroAneVariant v : allKokoroAneVariants)
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

struct KokoroAneConstants {
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    // Ids of one model call, the two boundary tokens included.
    static constexpr int maxInputTokens = 512;
    // Unicode scalars of one phoneme chunk.
    static constexpr int maxPhonemeLength = 510;
    // Row r of a voice pack serves phoneme strings of r + 1 scalars; each row
    // is 128 timbre values, then 128 prosody-style values.
    static constexpr int voicePackRows = 510;
    static constexpr int voicePackCols = 256;

    // Front-end assets. Local and hub names are kept apart so either can move alone.
    static constexpr std::string_view g2pSubdir = "g2p";
    static constexpr std::string_view g2pRemoteRepo = "Halvena/kokoro-82m-coreml";
    static constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
    static constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
    static constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
    static constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
    static constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
    static constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
    static constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
    static constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
    static constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
    static constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
    static constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
    static constexpr std::string_view g2pwSubdir = "g2pw";
    static constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
    static constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
    static constexpr std::string_view g2pwVocabFile = "vocab.txt";
    static constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
    static constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
    static constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
    static constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
    static constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
    static constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
    static constexpr std::string_view japaneseCharCategoryFile = "char.bin";
    static constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
    static constexpr std::string_view japaneseWordListFile = "ja_words.txt";
    static constexpr std::array<std::string_view, 5> japaneseG2PFiles{
        japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
        japaneseConnectionMatrixFile, japaneseWordListFile};
    static constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";
};

}  // namespace nimbrel
