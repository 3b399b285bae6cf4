/*
 * Builds the complete model set for multilingual synthesis: it resolves the cache folder, has the
 * repository code provide the files, loads the four ML models, then reads the tokenizer, tables
 * and voice. The repository step comes first because everything after it reads from the folder it
 * returns. The data files are parsed and checked together in one callback, so that step can be
 * repeated as a whole.
 */
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxModels.hpp"

#include <string>
#include <utility>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxRepository.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {
namespace chatterbox_models {

// Holds the result of one complete pass over the data files, so a pass that throws hands nothing
// on.
struct Aux {
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
};

ChatterboxRepository::Layout layout() {
    ChatterboxRepository::Layout out;
    out.repo = Repo::chatterbox;
    out.label = "chatterbox";
    out.engineName = "Chatterbox Multilingual";
    out.foundPrefix = "Chatterbox assets found in cache at ";
    out.auxFiles = ModelNames::Chatterbox::auxFiles();
    out.models = ModelNames::Chatterbox::requiredModels();
    return out;
}

Aux loadAux(const fs::path& repoDir) {
    namespace names = ModelNames::Chatterbox;
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / std::string(names::tokenizerFile));
    ChatterboxTables tables = ChatterboxTables::load(repoDir / std::string(names::tablesFile));
    ChatterboxTables::Voice voice = ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile));
    // Shapes come first, so the row count given to the tokenizer check belongs to a text table
    // already known to be large enough. A mismatch throws inside the load and reaches
    // loadAuxWithRepair the same way as an unreadable file.
    ChatterboxTables::validate(tables, voice);
    tokenizer->validate(tables.textEmb.rows);
    return Aux{std::move(tokenizer), std::move(tables), std::move(voice)};
}

}  // namespace chatterbox_models
}  // namespace

const AppLogger& ChatterboxModels::logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    namespace names = ModelNames::Chatterbox;
    const ChatterboxRepository::Layout layout = chatterbox_models::layout();
    const fs::path root = ChatterboxRepository::cacheRoot(directory);
    const fs::path repoDir = ChatterboxRepository::ensure(layout, root, progressHandler, logger(), stop);

    ml::MLModel prefill = ChatterboxRepository::loadModel(repoDir, names::prefillFile);
    ml::MLModel decode = ChatterboxRepository::loadModel(repoDir, names::decodeFile);
    ml::MLModel flow = ChatterboxRepository::loadModel(repoDir, names::flowFile);
    ml::MLModel vocoder = ChatterboxRepository::loadModel(repoDir, names::vocoderFile);

    // The callback reads from disk on every call, so a second run sees files replaced in between.
    chatterbox_models::Aux aux = ChatterboxRepository::loadAuxWithRepair<chatterbox_models::Aux>(
        layout, repoDir, logger(), [&repoDir] { return chatterbox_models::loadAux(repoDir); }, stop);
    // The values must follow the field order of the struct. The four models share one type, so
    // swapping two would still compile.
    return ChatterboxModels{std::move(prefill),       std::move(decode),     std::move(flow),
                            std::move(vocoder),       std::move(aux.tokenizer), std::move(aux.tables),
                            std::move(aux.voice),     repoDir};
}

}  // namespace nimbrel
