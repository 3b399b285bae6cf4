/*
 * Turns one JSON lexicon file into two word maps, filtered by a token set, and hands out copies of
 * both. A load builds its maps in locals and moves them into the members only after the last
 * check, so readers get either two empty maps or a complete pair. One mutex guards the maps and
 * the loaded flag, so lexicons() waits while a load runs. The first successful load settles the
 * content: later calls return before they look at their directory or token set.
 */
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Shared/TTSError.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nimbrel {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* fileName = "us_lexicon_cache.json";

const AppLogger& logger() {
    static const AppLogger log("LexiconAssetCache");
    return log;
}

TTSError processingFailed(std::string reason) { return TTSError(TTSError::ProcessingFailed{std::move(reason)}); }

std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("could not open " + path.string() + ": " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error("could not read " + path.string());
    return std::move(bytes).str();
}

// One member of the file, decoded with the symbols outside `allowed` left out.
// Every entry stays, even when none of its symbols is allowed.
LexiconAssetCache::Lexicon filteredMember(const json& root, const char* member, const std::set<std::string>& allowed) {
    const auto it = root.find(member);
    if (it == root.end()) throw std::runtime_error(std::string("the member \"") + member + "\" is missing");
    const std::string wrongType = std::string("the member \"") + member + "\" is not an object of string arrays";
    if (!it->is_object()) throw std::runtime_error(wrongType);
    LexiconAssetCache::Lexicon out;
    out.reserve(it->size());
    for (const auto& [word, symbols] : it->items()) {
        // One value of the wrong type fails the whole load, so no half-read lexicon is kept.
        if (!symbols.is_array()) throw std::runtime_error(wrongType);
        std::vector<std::string> kept;
        for (const auto& symbol : symbols) {
            if (!symbol.is_string()) throw std::runtime_error(wrongType);
            const auto& text = symbol.get_ref<const std::string&>();
            // Order is kept: ["h", "Q", "i"] with only h and i allowed becomes {"h", "i"}.
            if (allowed.contains(text)) kept.push_back(text);
        }
        out.emplace(word, std::move(kept));
    }
    return out;
}

}  // namespace

void LexiconAssetCache::ensureLoaded(const fs::path& kokoroDirectory, const std::set<std::string>& allowedTokens) {
    // The lock is held for the whole read: callers arriving meanwhile wait for
    // it and then return at once instead of reading the file again.
    std::lock_guard lock(mutex_);
    // Loaded is enough: a file without case-sensitive entries is not read again on every call.
    if (isLoaded_) return;

    const fs::path path = kokoroDirectory / fileName;
    std::error_code ec;
    // With the error_code overload a failed status query returns false instead of throwing, so it
    // is reported as a missing file too.
    if (!fs::exists(path, ec)) throw processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");

    Lexicon lower;
    Lexicon caseSensitive;
    try {
        const json root = json::parse(readWholeFile(path));
        if (!root.is_object()) throw std::runtime_error("the file is not a JSON object");
        lower = filteredMember(root, "lower", allowedTokens);
        caseSensitive = filteredMember(root, "caseSensitive", allowedTokens);
    } catch (const std::exception& error) {
        wordToPhonemes_.clear();
        caseSensitiveWordToPhonemes_.clear();
        isLoaded_ = false;
        throw processingFailed(std::string("Failed to load lexicon cache: ") + error.what());
    }
    // Words whose symbols were all dropped still count, so this fires only for a "lower" object
    // without words. An empty case-sensitive map is accepted.
    if (lower.empty()) throw processingFailed("us_lexicon_cache.json had no entries within the allowed token set");

    wordToPhonemes_ = std::move(lower);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    logger().info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

// Copies both maps under the lock, so a result stays valid however long the caller keeps it, at
// the price of a full copy per call.
LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

}  // namespace nimbrel
