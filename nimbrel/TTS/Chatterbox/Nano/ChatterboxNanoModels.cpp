/*
 * Assembles the immutable model set of the Nano engine from its repository folder. load first has
 * the repository made complete, then opens the four models, and last reads tokenizer, tables and
 * voice through the repair wrapper. The dimension checks in loadAux throw, and that is what sets
 * off a refetch of damaged files. The synthesiser later relies on these checks for its table
 * lookups and copies.
 */
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include <string>
#include <utility>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxRepository.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {
namespace nano_models {

constexpr std::int64_t kMelBins = 80;
// Equals the standard capacity's mel bucket, so an accepted voice prompt fits the flow input of
// either capacity.
constexpr std::int64_t kMaxPromptFrames = 1000;
constexpr std::size_t kSpeakerEmbeddingSize = 192;

// Groups what is read from auxiliary files, so the repair can load it again as one unit.
struct Aux {
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
};

// Capacity affects only the required models and the download variant, which stays unset for the
// standard capacity.
ChatterboxRepository::Layout layout(ChatterboxNanoOutputCapacity capacity) {
    ChatterboxRepository::Layout out;
    out.repo = Repo::chatterboxNano;
    out.label = "chatterbox-nano";
    out.engineName = "Chatterbox Nano";
    out.foundPrefix = "Chatterbox Nano assets found in cache at ";
    out.auxFiles = ModelNames::ChatterboxNano::auxFiles();
    out.models = ModelNames::ChatterboxNano::requiredModels(capacity);
    if (const auto variant = downloadVariant(capacity)) out.variant = std::string(*variant);
    return out;
}

Aux loadAux(const fs::path& repoDir) {
    namespace names = ModelNames::ChatterboxNano;
    namespace k = ChatterboxNanoConstants;
    auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
        repoDir / std::string(names::vocabFile), repoDir / std::string(names::mergesFile),
        repoDir / std::string(names::addedTokensFile));
    ChatterboxTables::Nano tables;
    {
        // The reader exists only inside this block and is gone before the voice is read.
        const SafetensorsFile file(repoDir / std::string(names::tablesFile));
        tables.textEmb = file.table("text_emb");
        tables.speechEmb = file.table("speech_emb");
    }
    // The voice checks below demand two feature rows per prompt token: 250 tokens need exactly 500
    // rows, the ratio the synthesiser uses to skip the prompt.
    ChatterboxTables::Voice voice = ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile));

    // Width must match exactly, while extra rows are accepted. The speech table needs at least
    // 6563 rows so that the stop token, 6562, still has one.
    if (tables.textEmb.cols != k::hiddenSize || tables.speechEmb.cols != k::hiddenSize ||
        tables.textEmb.rows < k::textVocabSize || tables.speechEmb.rows < k::outputVocabSize)
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    // The number of conditioning rows is the synthesiser's length check.
    if (voice.condEmb.cols != k::hiddenSize || voice.promptFeat.cols != kMelBins ||
        voice.promptFeat.rows > kMaxPromptFrames ||
        voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) ||
        voice.embedding.size() != kSpeakerEmbeddingSize)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
    // Text ids become row numbers of this table, hence its row count as the limit.
    tokenizer->validate(tables.textEmb.rows);
    return Aux{std::move(tokenizer), std::move(tables), std::move(voice)};
}

}  // namespace nano_models
}  // namespace

const AppLogger& ChatterboxNanoModels::logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    namespace names = ModelNames::ChatterboxNano;
    const ChatterboxRepository::Layout layout = nano_models::layout(capacity);
    const fs::path root = ChatterboxRepository::cacheRoot(directory);
    const fs::path repoDir = ChatterboxRepository::ensure(layout, root, progressHandler, logger(), stop);

    // A model that fails to open ends the load here; the repair below covers auxiliary files only.
    ml::MLModel prefill = ChatterboxRepository::loadModel(repoDir, names::prefillFile);
    ml::MLModel decode = ChatterboxRepository::loadModel(repoDir, names::decodeFile);
    // Flow and vocoder have fixed input sizes and so depend on the capacity; prefill and decode
    // are the same files for both.
    ml::MLModel flow = ChatterboxRepository::loadModel(repoDir, flowModelFile(capacity));
    ml::MLModel vocoder = ChatterboxRepository::loadModel(repoDir, vocoderModelFile(capacity));

    nano_models::Aux aux = ChatterboxRepository::loadAuxWithRepair<nano_models::Aux>(
        layout, repoDir, logger(), [&repoDir] { return nano_models::loadAux(repoDir); }, stop);
    // Aggregate initialisation follows the order of the struct's fields, so a field added there
    // must be added at the same place here.
    return ChatterboxNanoModels{std::move(prefill), std::move(decode), std::move(flow), std::move(vocoder),
                                capacity,           std::move(aux.tokenizer), std::move(aux.tables),
                                std::move(aux.voice), repoDir};
}

}  // namespace nimbrel
