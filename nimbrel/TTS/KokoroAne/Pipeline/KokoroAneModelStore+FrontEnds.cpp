// The language front ends a store builds for its variant from the downloaded
// data files, and keeps.

#include "nimbrel/TTS/G2P/MultilingualG2PModel.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include <atomic>
#include <exception>
#include <utility>

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

KokoroAneError wrongStore(const std::string& text) {
    return KokoroAneError(KokoroAneError::InputProcessingFailed{text});
}

// Asked by the French front end for words its lexicon lacks: the multilingual
// model when it can be had, else (and for words it gives nothing for) the
// spelling rules. A model that cannot be fetched or loaded is not asked again
// by this front end, so a missing network costs one try, not one per word.
FrenchG2P::Fallback frenchFallback() {
    struct State {
        std::atomic<bool> modelUnavailable{false};
        AppLogger logger{"KokoroAneModelStore"};
    };
    auto state = std::make_shared<State>();
    return [state](const std::string& word) -> std::optional<std::string> {
        if (!state->modelUnavailable.load()) {
            try {
                KokoroAneResourceDownloader::ensureMultilingualG2PAssets();
                MultilingualG2PModel::shared().ensureModelsAvailable();
            } catch (const std::exception& error) {
                if (!state->modelUnavailable.exchange(true)) {
                    state->logger.warning(std::string("Multilingual G2P unavailable (") + error.what() +
                                          "); reading French words by spelling rules");
                }
            }
        }
        if (!state->modelUnavailable.load()) {
            if (auto answer = multilingualFrenchFallback(MultilingualG2PModel::shared())(word)) return answer;
        }
        return FrenchPhonology::spellingIpa(word);
    };
}

}  // namespace

std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline() {
    std::lock_guard build(japaneseBuild_);
    std::unique_lock lock(mutex_);
    if (japaneseG2P_) return japaneseG2P_;
    if (variant_ != KokoroAneVariant::japanese) throw wrongStore("Japanese G2P requested on a non-japanese store");
    // Works before any model load: the converter's files sit in the repository folder.
    const std::optional<fs::path> loadedRepo = repoDirectory_;
    const std::uint64_t generation = generation_;
    lock.unlock();

    const fs::path repo = loadedRepo ? *loadedRepo : backend_.repositoryDirectory(variant_, directory_);
    const fs::path folder = KokoroAneResourceDownloader::ensureJapaneseG2P(repo);
    auto g2p = std::make_shared<JapaneseG2P>(folder);

    lock.lock();
    if (generation == generation_) japaneseG2P_ = g2p;
    lock.unlock();
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return g2p;
}

std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline() {
    std::lock_guard build(frenchBuild_);
    std::unique_lock lock(mutex_);
    if (frenchG2P_) return frenchG2P_;
    if (variant_ != KokoroAneVariant::french) throw wrongStore("French G2P requested on a non-french store");
    const std::uint64_t generation = generation_;
    lock.unlock();

    // The shared default location, not the store's directory.
    const fs::path file =
        KokoroAneResourceDownloader::ensureLexiconCache(std::string(KokoroAneConstants::frenchLexiconCacheFile));
    KokoroAneLexicon lexicon(file);
    const std::size_t entries = lexicon.lower.size();
    auto g2p = std::make_shared<FrenchG2P>(std::move(lexicon), frenchFallback());

    lock.lock();
    if (generation == generation_) frenchG2P_ = g2p;
    lock.unlock();
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return g2p;
}

KokoroAneLexicon KokoroAneModelStore::spanishLexicon() {
    std::lock_guard build(spanishBuild_);
    std::unique_lock lock(mutex_);
    if (spanishLexiconCache_) return *spanishLexiconCache_;
    if (spanishLexiconRetryAfter_ && backend_.now() < *spanishLexiconRetryAfter_) return KokoroAneLexicon::empty;
    const std::uint64_t generation = generation_;
    lock.unlock();

    try {
        const fs::path file =
            KokoroAneResourceDownloader::ensureLexiconCache(std::string(KokoroAneConstants::spanishLexiconCacheFile));
        KokoroAneLexicon lexicon(file);
        lock.lock();
        if (generation == generation_) spanishLexiconCache_ = lexicon;
        lock.unlock();
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon.lower.size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + error.what() + "); using spelling rules only");
        lock.lock();
        if (generation == generation_) spanishLexiconRetryAfter_ = backend_.now() + spanishRetryDelay;
        return KokoroAneLexicon::empty;
    }
}

}  // namespace nimbrel
