#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbrel {

// The English pronunciation lexicon ("us_lexicon_cache.json"), read once and
// kept with only the phoneme symbols the synthesiser's vocabulary knows. Each
// manager owns one. Safe to use from several threads.
class LexiconAssetCache {
public:
    // Word -> phoneme symbols; an empty list counts as a missing word.
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    struct Lexicons {
        Lexicon word;           // lower-case lexicon
        Lexicon caseSensitive;  // exactly as written; also the letter names
    };

    LexiconAssetCache() = default;
    LexiconAssetCache(const LexiconAssetCache&) = delete;
    LexiconAssetCache& operator=(const LexiconAssetCache&) = delete;

    // Loads "us_lexicon_cache.json" from directly inside `kokoroDirectory`,
    // keeping only symbols in `allowedTokens`; returns at once once loaded.
    // Concurrent first calls share one read. Throws TTSError
    // (processingFailed) when the file is missing, unreadable or malformed, or
    // when its lower-case lexicon is empty.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens);

    // The two maps as they stand (both empty before a successful load).
    Lexicons lexicons() const;

private:
    mutable std::mutex mutex_;
    Lexicon wordToPhonemes_;
    Lexicon caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace nimbrel
