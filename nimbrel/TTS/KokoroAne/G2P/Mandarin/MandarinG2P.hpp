#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbrel {

// Mandarin text to the phoneme string of the Kokoro Mandarin voice: bopomofo
// syllables each followed by a tone digit, with punctuation, spaces, Latin
// text and symbols carried through. Numbers are spelled out first; the user
// lexicon wins over the phrase dictionary, which wins over single
// characters; polyphones go to the g2pW model when there is one.
//
// Only the custom lexicon changes after construction; a replacement applies
// to later calls. phonemize may run on several threads at once.
class MandarinG2P {
public:
    struct Segment {
        // A dictionary phrase, or one Han character with its reading.
        struct Pinyin {
            std::vector<std::string> readings;
            std::string word;
            bool operator==(const Pinyin&) const = default;
        };
        // A run of pinyin tokens of a custom-lexicon entry.
        struct Syllables {
            std::vector<MandarinPinyinNormalizer::Syllable> syllables;
            bool operator==(const Syllables&) const = default;
        };
        struct Punctuation {
            std::string text;
            bool operator==(const Punctuation&) const = default;
        };
        // Other ASCII, characters without a reading, bopomofo lexicon tokens.
        struct Literal {
            std::string text;
            bool operator==(const Literal&) const = default;
        };
        // A polyphone resolved by the g2pW model, already in digit form.
        struct BopomofoOverride {
            std::string text;
            bool operator==(const BopomofoOverride&) const = default;
        };
        std::variant<Pinyin, Syllables, Punctuation, Literal, BopomofoOverride> value;
        bool operator==(const Segment&) const = default;
    };

    // A polyphonic character left for the g2pW model: the one-character
    // pinyin segment holding its default reading, and its character index.
    struct PolyphoneTarget {
        std::int64_t segmentIdx = 0;
        std::int64_t charPos = 0;
        bool operator==(const PolyphoneTarget&) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> polyphoneTargets;
        // Ascending indexes of the literal segments holding one character
        // the voice cannot say (no reading, another script, U+FFFD).
        std::vector<std::size_t> unreadLiterals;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);
    MandarinG2P(const MandarinG2P&) = delete;
    MandarinG2P& operator=(const MandarinG2P&) = delete;

    const MandarinPinyinDict& dict() const noexcept { return dict_; }
    const std::optional<MandarinJiebaHmm>& jiebaHmm() const noexcept { return jiebaHmm_; }
    const std::shared_ptr<MandarinG2pwModel>& g2pw() const noexcept { return g2pw_; }
    MandarinCustomLexicon customLexicon() const;
    void setCustomLexicon(MandarinCustomLexicon lexicon);

    // Throws KokoroAneError inputProcessingFailed when nothing is left after
    // normalisation or nothing comes out. A g2pW failure is logged and the
    // dictionary's first readings stand. Blocking while the model runs.
    // Bytes that are not UTF-8 are read as U+FFFD; full-width ASCII forms as
    // ASCII; control and format characters are left out. Long text is taken
    // in pieces of at most 500 characters, cut after a sentence end where
    // there is one. `unreadWords`, when given, receives, once and in order,
    // each syllable with no phoneme form (written pinyin and tone) and each
    // character the voice cannot say (a Chinese character the dictionary has
    // no reading for, a letter or number of a script other than ASCII and
    // bopomofo, U+FFFD); neither adds anything to the phonemes.
    std::string phonemize(std::string_view text, std::vector<std::string>* unreadWords = nullptr) const;

    // The text as it is read: bytes that are not UTF-8 as U+FFFD, full-width
    // ASCII forms as ASCII, control and format characters left out, and
    // numbers, dates, times, money, percentages and fractions in words.
    static std::string spelledOut(std::string_view text);
    // True when any code point lies in a Han block (or is 〇).
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation folded to ASCII, white space runs to one space, trimmed.
    static std::string normalizeText(std::string_view text);

    SegmentResult segment(const std::vector<std::string>& chars) const;
    // Appends the segments of one lexicon match: pinyin runs as one
    // syllables segment, bopomofo runs as one literal.
    static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments);

private:
    SegmentResult segment(const std::vector<std::string>& chars, const MandarinCustomLexicon& lexicon) const;
    std::shared_ptr<const MandarinCustomLexicon> lexiconSnapshot() const;

    const MandarinPinyinDict dict_;
    const std::optional<MandarinJiebaHmm> jiebaHmm_;
    const std::shared_ptr<MandarinG2pwModel> g2pw_;
    mutable std::mutex lexiconMutex_;
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace nimbrel
