// The Mandarin front end of a store: the pinyin dictionary, with the jieba
// segmentation tables and the g2pW polyphone model when they can be had.

#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "platform/Files/Files.hpp"

#include <exception>
#include <utility>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

std::string readAll(const fs::path& file) { return orvanta::platform::files::readFile(file); }

}  // namespace

// Builds the front end once and caches it. The build mutex is taken first and held throughout, so
// a second caller waits and then finds the cached instance. The state mutex is dropped during the
// slow fetching and parsing, which keeps other calls on the store from blocking. Keep this lock
// order.
std::shared_ptr<MandarinG2P> KokoroAneModelStore::mandarinG2PPipeline() {
    std::lock_guard build(mandarinBuild_);
    std::unique_lock lock(mutex_);
    if (mandarinG2P_) return mandarinG2P_;
    if (variant_ != KokoroAneVariant::mandarin)
        throw KokoroAneError(KokoroAneError::InputProcessingFailed{"Mandarin G2P requested on a non-mandarin store"});
    // The folder is set when a load commits and cleared by cleanup, so the models must be loaded
    // before this is called.
    if (!repoDirectory_) throw KokoroAneError(KokoroAneError::ModelNotLoaded{"Mandarin G2P (repo not initialized)"});
    const fs::path repo = *repoDirectory_;
    // Remembered so that a cleanup during the build can be noticed before the result is cached.
    const std::uint64_t generation = generation_;
    lock.unlock();

    const fs::path dictFolder = KokoroAneResourceDownloader::ensureMandarinG2P(repo);
    auto singles = MandarinPinyinDict::parseSingles(readAll(dictFolder / KokoroAneConstants::g2pPinyinSingleFile));
    auto phrases = MandarinPinyinDict::parsePhrases(readAll(dictFolder / KokoroAneConstants::g2pPinyinPhrasesFile));
    // Counted before the tables are moved into the dictionary, since the log line at the end still
    // needs the numbers.
    const std::size_t singleCount = singles.size();
    const std::size_t phraseCount = phrases.size();
    MandarinPinyinDict dict(std::move(phrases), std::move(singles));

    std::optional<MandarinJiebaHmm> jieba;
    // Segmentation tables are optional: with no folder, or when reading or parsing throws, jieba
    // stays empty and the build goes on without them.
    if (const auto hmmFolder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repo)) {
        try {
            MandarinJiebaHmmTables tables(readAll(*hmmFolder / KokoroAneConstants::jiebaHmmStartFile),
                                          readAll(*hmmFolder / KokoroAneConstants::jiebaHmmTransFile),
                                          readAll(*hmmFolder / KokoroAneConstants::jiebaHmmEmitFile));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
            jieba.emplace(std::move(tables));
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(repo);
    // Both flags are taken before the moves below, because a moved-from pointer would be reported
    // as off.
    const bool withJieba = jieba.has_value();
    const bool withG2pw = g2pw != nullptr;

    auto g2p = std::make_shared<MandarinG2P>(std::move(dict), std::move(jieba), std::move(g2pw));

    lock.lock();
    // Taken now, so a lexicon set while building is not lost.
    g2p->setCustomLexicon(mandarinCustomLexicon_);
    // After a cleanup the caller still gets a working instance, but the store does not keep it,
    // and the next call builds a new one.
    if (generation == generation_) mandarinG2P_ = g2p;
    lock.unlock();
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phraseCount) + ", singles=" +
                 std::to_string(singleCount) + ", jieba=" + (withJieba ? "true" : "false") +
                 ", g2pw=" + (withG2pw ? "on" : "off") + ")");
    return g2p;
}

// Returns null when the folder is not available or when the tokenizer, catalog or model fails to
// load, so the caller can carry on with the dictionary alone. Changes nothing in the store.
std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) const {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / KokoroAneConstants::g2pwVocabFile);
        MandarinPolyphoneCatalog catalog(readAll(*folder / KokoroAneConstants::g2pwPolyphonicCharsFile));
        ml::MLModelConfiguration configuration;
        // Fixed for this model; the store's own per-stage routing is not consulted.
        configuration.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = backend_.loadModel(*folder / KokoroAneConstants::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// Keeps the lexicon in the store as well as passing it to a cached front end. One built later
// picks it up from the store, also after a cleanup, which leaves the lexicon in place.
void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::move(lexicon);
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

}  // namespace nimbrel
