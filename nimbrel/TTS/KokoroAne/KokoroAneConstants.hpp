/*
 * Fixes the limits, asset names and voice lists of the Kokoro speech chain and answers, per
 * variant, which of them apply. The values sit in KokoroAneConstants; the free functions take a
 * KokoroAneVariant and pick from them. Everything is constexpr, so there is no state, no loading
 * and no order of calls to respect. A new variant needs an entry in allKokoroAneVariants and a
 * case in each of the four switches, because the return after a switch answers with English's
 * value.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "nimbrel/Repo.hpp"

namespace nimbrel {

// The language a Kokoro manager and its model store speak.
enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

// kokoroAneVariantFromRaw searches this array alone, so a variant left out of it would print
// through toRaw yet never parse back. Raising the size without adding an entry compiles and leaves
// a zero value at the end, which is a second english.
inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariants{
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese, KokoroAneVariant::spanish,
    KokoroAneVariant::french};

// The returned text is also the parsing key of kokoroAneVariantFromRaw, so the five strings must
// stay distinct: with two alike, the later variant could not be reached by name.
constexpr std::string_view toRaw(KokoroAneVariant variant) noexcept {
    switch (variant) {
        case KokoroAneVariant::english: return "english";
        case KokoroAneVariant::mandarin: return "mandarin";
        case KokoroAneVariant::japanese: return "japanese";
        case KokoroAneVariant::spanish: return "spanish";
        case KokoroAneVariant::french: return "french";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. With no
    // default label above, a compiler can still warn when a new enumerator has no case.
    return "english";
}

// Exact, case-sensitive match of a raw value.
constexpr std::optional<KokoroAneVariant> kokoroAneVariantFromRaw(std::string_view raw) noexcept {
    // Tries the variants in array order: "japanese" fails against english and mandarin and matches
    // third, while "Japanese" matches none and falls through to nullopt. Callers must handle that
    // empty result, as no default is chosen here.
    for (const KokoroAneVariant v : allKokoroAneVariants)
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

// Static members only, so no object is needed. Being constexpr members they are implicitly inline,
// which lets any number of source files include this header and share one copy of each array.
struct KokoroAneConstants {
    // Hz of every synthesised waveform.
    static constexpr std::int64_t sampleRate = 24000;
    // Both boundaries use id 0, so only position tells the start from the end. Together they take
    // 2 of the 512 ids of a model call, which leaves the 510 of maxPhonemeLength.
    static constexpr std::int32_t bosTokenId = 0;
    static constexpr std::int32_t eosTokenId = 0;
    // Ids of one model call, the two boundary tokens included.
    static constexpr int maxInputTokens = 512;
    // Unicode scalars of one phoneme chunk.
    static constexpr int maxPhonemeLength = 510;
    // Row r of a voice pack serves phoneme strings of r + 1 scalars; each row
    // is 128 timbre values, then 128 prosody-style values.
    static constexpr int voicePackRows = 510;
    // The two halves of 128 make up the 256 columns, so a full pack holds 510 x 256 = 130,560
    // values. A string of 1 scalar uses row 0 and one of 510 uses row 509; an empty string has no
    // row. The row count therefore has to follow maxPhonemeLength: raising that alone would index
    // past the last row.
    static constexpr int voicePackCols = 256;
    // Cap on the summed predicted durations of one chunk.
    static constexpr int maxAcousticFrames = 2000;
    static constexpr float defaultSpeed = 1.0f;
    // Each default must also be an entry in its own variant's voice list below. For example zf_001
    // is in mandarinVoices but not in englishVoices.
    static constexpr std::string_view defaultVoice = "af_heart";
    static constexpr std::string_view defaultVoiceMandarin = "zf_001";
    static constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
    static constexpr std::string_view defaultVoiceSpanish = "ef_dora";
    static constexpr std::string_view defaultVoiceFrench = "ff_siwis";

    // Front-end assets. Local and hub names are kept apart so either can move alone.
    static constexpr std::string_view g2pSubdir = "g2p";
    // Front-end assets are addressed by this repository string and a subfolder, not through
    // repo(), which covers the variant's models.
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
    // A compiled Core ML model is a directory, not a single file, unlike the two text files named
    // beside it.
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
    // Gathers the five names above so that code can loop over the set. They must be declared
    // before this array, since a static member's initialiser sees only what precedes it in the
    // class.
    static constexpr std::array<std::string_view, 5> japaneseG2PFiles{
        japaneseSystemDictionaryFile, japaneseUnknownDictionaryFile, japaneseCharCategoryFile,
        japaneseConnectionMatrixFile, japaneseWordListFile};
    static constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
    static constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

    // The voices each variant can fetch; fixed lists, order kept.
    static constexpr std::array<std::string_view, 54> englishVoices{
        "af_alloy", "af_aoede", "af_bella", "af_heart", "af_jessica", "af_kore", "af_nicole", "af_nova",
        "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric", "am_fenrir", "am_liam",
        "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice", "bf_emma", "bf_isabella", "bf_lily",
        "bm_daniel", "bm_fable", "bm_george", "bm_lewis", "ef_dora", "em_alex", "em_santa", "ff_siwis",
        "hf_alpha", "hf_beta", "hm_omega", "hm_psi", "if_sara", "im_nicola", "jf_alpha", "jf_gongitsune",
        "jf_nezumi", "jf_tebukuro", "jm_kumo", "pf_dora", "pm_alex", "pm_santa", "zf_xiaobei", "zf_xiaoni",
        "zf_xiaoxiao", "zf_xiaoyi", "zm_yunjian", "zm_yunxi", "zm_yunxia", "zm_yunyang",
    };
    // The zf and zm voices share one run of numbers with no overlap: zm_009 to zm_016 fill the gap
    // between zf_008 and zf_017. A name therefore can't be made by counting; zf_009 is not in the
    // list.
    static constexpr std::array<std::string_view, 103> mandarinVoices{
        "af_maple", "af_sol", "bf_vale", "zf_001", "zf_002", "zf_003", "zf_004", "zf_005",
        "zf_006", "zf_007", "zf_008", "zf_017", "zf_018", "zf_019", "zf_021", "zf_022",
        "zf_023", "zf_024", "zf_026", "zf_027", "zf_028", "zf_032", "zf_036", "zf_038",
        "zf_039", "zf_040", "zf_042", "zf_043", "zf_044", "zf_046", "zf_047", "zf_048",
        "zf_049", "zf_051", "zf_059", "zf_060", "zf_067", "zf_070", "zf_071", "zf_072",
        "zf_073", "zf_074", "zf_075", "zf_076", "zf_077", "zf_078", "zf_079", "zf_083",
        "zf_084", "zf_085", "zf_086", "zf_087", "zf_088", "zf_090", "zf_092", "zf_093",
        "zf_094", "zf_099", "zm_009", "zm_010", "zm_011", "zm_012", "zm_013", "zm_014",
        "zm_015", "zm_016", "zm_020", "zm_025", "zm_029", "zm_030", "zm_031", "zm_033",
        "zm_034", "zm_035", "zm_037", "zm_041", "zm_045", "zm_050", "zm_052", "zm_053",
        "zm_054", "zm_055", "zm_056", "zm_057", "zm_058", "zm_061", "zm_062", "zm_063",
        "zm_064", "zm_065", "zm_066", "zm_068", "zm_069", "zm_080", "zm_081", "zm_082",
        "zm_089", "zm_091", "zm_095", "zm_096", "zm_097", "zm_098", "zm_100",
    };
    // These five names also appear in englishVoices, so a voice name alone doesn't tell which
    // variant, and so which repository, is meant.
    static constexpr std::array<std::string_view, 5> japaneseVoices{
        "jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo",
    };
    // The Spanish and French entries are subsets of englishVoices, in line with repo() sending all
    // three variants to the same repository.
    static constexpr std::array<std::string_view, 3> spanishVoices{
        "ef_dora", "em_alex", "em_santa",
    };
    static constexpr std::array<std::string_view, 1> frenchVoices{
        "ff_siwis",
    };
};

// The catalogue entry holding the variant's models; Spanish and French share English's.
constexpr Repo repo(KokoroAneVariant variant) noexcept {
    switch (variant) {
        case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
        case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
        // The three labels share one return on purpose; splitting one off also means checking
        // useVoicesSubdir, which has to describe the folder layout of whichever repository is
        // chosen here.
        case KokoroAneVariant::english:
        case KokoroAneVariant::spanish:
        case KokoroAneVariant::french: return Repo::kokoroAne;
    }
    return Repo::kokoroAne;
}

constexpr std::string_view defaultVoice(KokoroAneVariant variant) noexcept {
    switch (variant) {
        case KokoroAneVariant::english: return KokoroAneConstants::defaultVoice;
        case KokoroAneVariant::mandarin: return KokoroAneConstants::defaultVoiceMandarin;
        case KokoroAneVariant::japanese: return KokoroAneConstants::defaultVoiceJapanese;
        case KokoroAneVariant::spanish: return KokoroAneConstants::defaultVoiceSpanish;
        case KokoroAneVariant::french: return KokoroAneConstants::defaultVoiceFrench;
    }
    return KokoroAneConstants::defaultVoice;
}

// The span points at a static array, so it stays valid for the whole run and may be kept without
// copying. Lengths differ widely, from 1 entry for French to 103 for Mandarin, so callers must not
// assume a fixed size.
constexpr std::span<const std::string_view> knownVoices(KokoroAneVariant variant) noexcept {
    switch (variant) {
        case KokoroAneVariant::english: return KokoroAneConstants::englishVoices;
        case KokoroAneVariant::mandarin: return KokoroAneConstants::mandarinVoices;
        case KokoroAneVariant::japanese: return KokoroAneConstants::japaneseVoices;
        case KokoroAneVariant::spanish: return KokoroAneConstants::spanishVoices;
        case KokoroAneVariant::french: return KokoroAneConstants::frenchVoices;
    }
    return KokoroAneConstants::englishVoices;
}

// Mandarin and Japanese voices sit under "voices/" in their repositories.
constexpr bool useVoicesSubdir(KokoroAneVariant variant) noexcept {
    // False for English, Spanish and French alike: they share a repository, so differing answers
    // would look for the same voice file in two places.
    return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

}  // namespace nimbrel
