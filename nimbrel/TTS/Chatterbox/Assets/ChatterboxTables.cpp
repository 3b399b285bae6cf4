/*
 * Copies the named tensors of the tables file and the voice file into plain row-major tables, then
 * checks them against the dimensions of the multilingual engine. Loading and checking are
 * separate: a loaded set may still have the wrong shape until validate has accepted the tables and
 * the voice together.
 */
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include "nimbrel/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"

namespace nimbrel {

namespace {

// Width of the speaker embedding the flow model takes.
constexpr std::int64_t chatterboxSpeakerEmbeddingSize = 192;
// Mel bins of a prompt frame.
constexpr std::int64_t chatterboxMelBins = 80;

// Rows x cols matches the values held; every row copy downstream relies on it.
bool chatterboxTableIsWhole(const ChatterboxTables::Table& t) {
    // The sign tests are needed because two negative sizes multiply to a positive count: -2 x -3
    // would match six values. A product that overflows counts as a mismatch.
    std::int64_t total = 0;
    return t.rows >= 0 && t.cols >= 0 && !__builtin_mul_overflow(t.rows, t.cols, &total) &&
           total == static_cast<std::int64_t>(t.values.size());
}

}  // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    // Only the values are kept, so the embedding's original shape is lost and validate can check
    // just its length.
    voice.embedding = file.table("embedding").values;
    return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
    using C = ChatterboxConstants;
    // Widths must match exactly, while row counts are minimums: a text table of 2454 rows passes
    // and one of 2453 fails. Extra rows are accepted.
    const bool tablesFit = tables.textEmb.cols == C::hiddenSize && tables.speechEmb.cols == C::hiddenSize &&
                           tables.textPos.cols == C::hiddenSize && tables.speechPos.cols == C::hiddenSize &&
                           tables.textEmb.rows >= C::textVocabSize && tables.speechEmb.rows >= C::outputVocabSize &&
                           tables.textPos.rows >= C::prefillLength && tables.speechPos.rows >= C::maxContext &&
                           chatterboxTableIsWhole(tables.textEmb) && chatterboxTableIsWhole(tables.speechEmb) &&
                           chatterboxTableIsWhole(tables.textPos) && chatterboxTableIsWhole(tables.speechPos);
    if (!tablesFit) throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    const auto tokens = static_cast<std::int64_t>(voice.promptTokens.size());
    // Each prompt token stands for two mel frames, so the 1000-frame limit also caps the prompt at
    // 500 tokens. For example, 150 tokens require exactly 300 frames of 80 bins.
    const bool voiceFits = voice.condEmb.cols == C::hiddenSize && voice.promptFeat.cols == chatterboxMelBins &&
                           voice.promptFeat.rows <= C::melFrameBucket && voice.promptFeat.rows == 2 * tokens &&
                           static_cast<std::int64_t>(voice.embedding.size()) == chatterboxSpeakerEmbeddingSize &&
                           chatterboxTableIsWhole(voice.condEmb) && chatterboxTableIsWhole(voice.promptFeat);
    if (!voiceFits) throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

}  // namespace nimbrel
