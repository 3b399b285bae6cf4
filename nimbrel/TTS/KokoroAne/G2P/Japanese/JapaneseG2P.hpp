#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

namespace nimbrel {

// The Japanese front end of the Kokoro synthesiser: the dictionary and word
// list of one asset folder, and the phonemiser over them. One call at a time.
class JapaneseG2P {
public:
    // Reads sys.dic, unk.dic, char.bin, matrix.bin and ja_words.txt of the
    // folder; their errors pass unchanged.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Throws KokoroAneError::InputProcessingFailed for blank text or when
    // nothing is left to say. `unreadWords`, when given, receives the words
    // no reading was found for (see JapaneseCutlet::phonemize).
    std::string phonemize(std::string_view text, std::vector<std::string>* unreadWords = nullptr);

    const JapaneseTokenizer& tokenizer() const noexcept { return tokenizer_; }
    const std::unordered_set<std::string>& dictionaryWords() const noexcept { return dictionaryWords_.words(); }

    // The entries of a word list: one per line, trimmed of spaces and tabs.
    static std::unordered_set<std::string> parseWordList(std::string_view text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    JapaneseCutlet::DictionaryWords dictionaryWords_;
};

}  // namespace nimbrel
