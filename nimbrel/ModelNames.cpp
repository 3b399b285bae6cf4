/*
 * Works out which files a complete model folder must hold, as sets of relative paths, without
 * touching the file system itself. getRequiredModelNames at the end picks a model family by
 * repository and passes the optional variant string on to families whose files depend on it. The
 * family functions build their sets from the name constants in the header. Many fixed lists live
 * in function-local statics and are handed out by reference, while lists that depend on a
 * precision or variant are built afresh and returned by value. Several families answer an unknown
 * variant string with a default set instead of an error, so a misspelt variant shows up as a
 * different file list.
 */
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/SortformerConfig.hpp"

namespace nimbrel {

namespace {

// Copies each view into an owned std::string, so the set does not depend on the lifetime of its
// arguments. emplace is needed because the conversion from string_view to string is explicit and
// insert would not compile. Duplicate names collapse into one entry.
ModelNameSet nameSet(std::initializer_list<std::string_view> names) {
    ModelNameSet out;
    for (auto n : names) out.emplace(n);
    return out;
}

}  // namespace

std::string_view toRaw(ParakeetEncoderPrecision precision) noexcept {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return "int8";
        case ParakeetEncoderPrecision::int8V2: return "int8-v2";
        case ParakeetEncoderPrecision::int4: return "int4";
    }
    // Reached only by a value that is none of the enumerators, for example one made by a cast;
    // such a value is treated as int8.
    return "int8";
}

// Inverts toRaw by trying every listed precision, so the spellings are kept in one place. The
// match is exact and case-sensitive: "int8-v2" gives int8V2, while "INT8" or an empty string gives
// nullopt.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRaw(std::string_view raw) noexcept {
    for (auto p : allParakeetEncoderPrecisions)
        if (toRaw(p) == raw) return p;
    return std::nullopt;
}

// The returned view points at a constant with static lifetime, so callers may keep it. A value
// outside the enumerators falls back to the int8 encoder, in step with toRaw.
std::string_view encoderFileName(ParakeetEncoderPrecision precision) noexcept {
    switch (precision) {
        case ParakeetEncoderPrecision::int8: return ModelNames::ASR::encoderFile;
        case ParakeetEncoderPrecision::int8V2: return ModelNames::ASR::encoderV2File;
        case ParakeetEncoderPrecision::int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

namespace ASR {
const ModelNameSet& requiredModels() {
    // Built on the first call, with initialisation that the language makes thread-safe, and then
    // shared by every caller. The other static sets below work the same way.
    static const ModelNameSet s = nameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return s;
}
// The same list as requiredModels without a separate encoder entry, so a folder holding just these
// three counts as complete.
const ModelNameSet& requiredModelsFused() {
    static const ModelNameSet s = nameSet({preprocessorFile, decoderFile, jointFile});
    return s;
}
// Only the encoder entry depends on the precision, and the joint model is the v3 one rather than
// jointFile. For int4 the set is Preprocessor.mlmodelc, EncoderInt4.mlmodelc, Decoder.mlmodelc and
// JointDecisionv3.mlmodelc.
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return nameSet({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}
// The repository argument is ignored; every repository gets the same vocabulary file name.
std::string_view vocabulary(Repo) noexcept { return vocabularyFile; }
}  // namespace ASR

namespace TDTJa {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({preprocessorFile, encoderFile, decoderFile, jointFile});
    return s;
}
}  // namespace TDTJa

namespace CTC {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({melSpectrogramPath, audioEncoderPath});
    return s;
}
}  // namespace CTC

namespace CohereTranscribe {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return s;
}
const ModelNameSet& requiredModelsLegacy() {
    static const ModelNameSet s = nameSet({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return s;
}
}  // namespace CohereTranscribe

namespace Canary {
// Encoder and decoder always share one precision suffix, so the two cannot be mixed. int8 gives
// EncoderInt8.mlmodelc and DecoderInt8.mlmodelc, while fp16 leaves the suffix empty and gives
// Encoder.mlmodelc and Decoder.mlmodelc.
ModelNameSet requiredModels(CanaryPrecision precision) {
    std::string suffix;
    switch (precision) {
        case CanaryPrecision::int4: suffix = "Int4"; break;
        case CanaryPrecision::fp16: break;
        case CanaryPrecision::int8: suffix = "Int8"; break;
    }
    return {std::string(preprocessorFile), std::string(projectionFile), "Encoder" + suffix + ".mlmodelc",
            "Decoder" + suffix + ".mlmodelc", std::string(vocabularyFile)};
}
}  // namespace Canary

namespace ParaformerZh {
// Takes no precision, so both the plain and the int8 builds of encoder and decoder belong to a
// complete copy.
const ModelNameSet& requiredModels() {
    static const ModelNameSet s =
        nameSet({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return s;
}
}  // namespace ParaformerZh

namespace SenseVoice {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({preprocessorFile, encoderFile});
    return s;
}
// An empty optional compares unequal to both literals, so no precision, or one other than "int8"
// and "fp32", keeps the plain encoder. Exactly one encoder ends up in the set.
ModelNameSet requiredModels(const std::optional<std::string>& precision) {
    std::string_view encoderName = encoderFile;
    if (precision == "int8") encoderName = encoderInt8File;
    if (precision == "fp32") encoderName = encoderFp32File;
    return nameSet({preprocessorFile, encoderName});
}
}  // namespace SenseVoice

namespace ParakeetEOU {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({encoderFile, decoderFile, jointFile, vocab});
    return s;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s =
        nameSet({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return s;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) noexcept {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}
// The prefix already ends in an underscore, so contextSuffix must come without one. "70_13_13"
// with int8 gives parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc, the same text as the
// constant streamingEncoderInt8File.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::fp16 ? ".mlmodelc" : "_int8.mlmodelc");
}
// Four files are common to every variant. An encoder is added only when the variant starts with
// "offline": "offline-fp16" adds the fp16 file, and plain "offline" adds the int8 one. Without a
// variant, or with any other prefix, the set names no encoder.
ModelNameSet requiredModels(const std::optional<std::string>& variant) {
    ModelNameSet out = nameSet({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline"))
        out.emplace(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    return out;
}
}  // namespace ParakeetUnified

namespace VAD {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({sileroVadFile});
    return s;
}
}  // namespace VAD

namespace FsmnVad {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({preprocessorFile, scorerFile});
    return s;
}
}  // namespace FsmnVad

namespace BrisquelForms {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({modelFile});
    return s;
}
}  // namespace BrisquelForms

namespace Clarivane {
namespace {
// These two arrays drive both the full list and the search by key, so a new enumerator has no
// effect on either until it is added here.
constexpr std::array<ClarivaneVariant, 2> kVariants{ClarivaneVariant::v13, ClarivaneVariant::v12};
constexpr std::array<ClarivaneChunk, 2> kChunks{ClarivaneChunk::realtime16ms, ClarivaneChunk::batch256ms};
std::string_view chunkText(ClarivaneChunk chunk) { return chunk == ClarivaneChunk::realtime16ms ? "16ms" : "256ms"; }
}  // namespace
// Joins version and chunk length: v13 with realtime16ms gives clarivane-v1.3-4.8M-16ms.mlmodelc.
std::string modelFile(ClarivaneVariant variant, ClarivaneChunk chunk) {
    const std::string_view version = variant == ClarivaneVariant::v13 ? "clarivane-v1.3-4.8M" : "clarivane-v1.2-1.3M";
    return std::string(version) + "-" + std::string(chunkText(chunk)) + ".mlmodelc";
}
// The short key that callers pass as a variant, such as "v1.2-256ms". It shares chunkText with
// modelFile, so key and file name agree on the chunk part.
std::string variantKey(ClarivaneVariant variant, ClarivaneChunk chunk) {
    return std::string(variant == ClarivaneVariant::v13 ? "v1.3" : "v1.2") + "-" + std::string(chunkText(chunk));
}
ModelNameSet allModels() {
    ModelNameSet out;
    for (auto v : kVariants)
        for (auto c : kChunks) out.insert(modelFile(v, c));
    return out;
}
// Finds the variant by building the key of each combination and comparing it. A match yields that
// single file; no variant or an unknown key yields all four.
ModelNameSet requiredModels(const std::optional<std::string>& variant) {
    if (variant)
        for (auto v : kVariants)
            for (auto c : kChunks)
                if (variantKey(v, c) == *variant) return {modelFile(v, c)};
    return allModels();
}
}  // namespace Clarivane

namespace Diarizer {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({segmentationFile, embeddingFile});
    return s;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return s;
}
}  // namespace OfflineDiarizer

namespace CampPlus {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = nameSet({preprocessorFile, modelFile});
    return s;
}
}  // namespace CampPlus

namespace Nemotron3 {
const ModelNameSet& requiredAssets() {
    static const ModelNameSet s = nameSet({silenceEmbeddingFile, preEncodeProjectionFile});
    return s;
}
}  // namespace Nemotron3

namespace Sortformer {
std::string_view toRaw(ModelPrecision precision) noexcept {
    return precision == ModelPrecision::fp16 ? "fp16" : "palettized";
}
std::string_view subdirectory(ModelPrecision precision) noexcept {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}
std::string_view name(Variant variant) noexcept {
    switch (variant) {
        case Variant::fastV2: return "Sortformer_v2";
        case Variant::fastV2_1: return "Sortformer_v2.1";
        case Variant::balancedV2: return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
        case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    // A value outside the enumerators gets the name of the default variant, matching the fallback
    // in defaultConfiguration.
    return "Sortformer_v2.1";
}
// The precision chooses the folder and the variant chooses the file, so the same file name occurs
// under both folders. fastV2_1 with fp16 gives v3/fp16/Sortformer_v2.1.mlmodelc.
std::string fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}
// Lists the fp16 build of each variant only; palettized builds have to be asked for by name.
ModelNameSet requiredModels() {
    ModelNameSet out;
    for (auto v : allVariants) out.insert(fileName(v, ModelPrecision::fp16));
    return out;
}
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
// A configuration that names no variant has no bundle, which callers see as nullopt rather than as
// a default path.
std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}
const SortformerConfig& defaultConfiguration(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return SortformerConfig::fastV2();
        case Variant::fastV2_1: return SortformerConfig::fastV2_1();
        case Variant::balancedV2: return SortformerConfig::balancedV2();
        case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
        case Variant::highContextV2: return SortformerConfig::highContextV2();
        case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
        case Variant::efficientV2_1: return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}
// Compares chunk length in mel frames, FIFO length and speaker cache length with the variant's
// preset. Other settings may differ without making the configuration incompatible.
bool isCompatible(Variant variant, const SortformerConfig& config) {
    const SortformerConfig& preset = defaultConfiguration(variant);
    return preset.chunkMelFrames() == config.chunkMelFrames() && preset.fifoLen == config.fifoLen &&
           preset.spkcacheLen == config.spkcacheLen;
}
}  // namespace Sortformer

namespace LSEEND {
// The range check must come before the cast, which would otherwise produce a value that is no
// enumerator. 3 gives step300ms; 0 and 6 give nullopt.
std::optional<StepSize> stepSizeFromRaw(int raw) noexcept {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<StepSize>(raw);
}
std::string_view description(StepSize step) noexcept {
    switch (step) {
        case StepSize::step100ms: return "100ms";
        case StepSize::step200ms: return "200ms";
        case StepSize::step300ms: return "300ms";
        case StepSize::step400ms: return "400ms";
        case StepSize::step500ms: return "500ms";
    }
    return "100ms";
}
std::string_view name(Variant variant) noexcept {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}
std::string_view description(Variant variant) noexcept { return name(variant); }
Repo repo(Variant variant) noexcept {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}
std::string name(Variant variant, StepSize step) {
    return std::string(name(variant)) + "_" + std::string(description(step));
}
// The step appears twice, as folder and as file suffix: dihard3 at 100 ms gives
// 100ms/ls_eend_dih3_100ms.mlmodelc.
std::string fileName(Variant variant, StepSize step) {
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}
// Crosses four variants with five steps, which gives 20 distinct paths.
ModelNameSet requiredModels() {
    ModelNameSet out;
    for (auto v : allVariants)
        for (auto s : allStepSizes) out.insert(fileName(v, s));
    return out;
}
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }
}  // namespace LSEEND

ModelNameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    // For families whose variant is itself a file path: a given variant becomes the only entry,
    // unchanged and unchecked. The whole set is an argument, so it is built even when the variant
    // replaces it.
    const auto variantOr = [&](ModelNameSet whole) {
        return variant ? ModelNameSet{*variant} : std::move(whole);
    };
    switch (repo) {
        case Repo::brisquelForms: return BrisquelForms::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::clarivane: return Clarivane::requiredModels(variant);
        case Repo::parakeetV3: {
            // An absent variant and an unrecognised one both end as nullopt here, and value_or
            // then turns either into int8.
            const auto precision = variant ? parakeetEncoderPrecisionFromRaw(*variant) : std::nullopt;
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetVelmo:
        case Repo::parakeetQuorra:
        case Repo::tessaro2: return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            // The last three names have no constants in the header, so a rename of those models
            // has to be made here.
            return nameSet({NemotronMultilingualStreaming::preprocessorFile, NemotronMultilingualStreaming::encoderFile,
                        NemotronMultilingualStreaming::decoderFile, NemotronMultilingualStreaming::jointFile,
                        "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                        "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            // Only the exact text "offline" selects the offline set; an absent variant compares
            // unequal and selects the other.
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return KokoroAne::requiredModels();
        case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
        case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
        case Repo::sortformer: return variantOr(Sortformer::requiredModels());
        case Repo::nemotron3Diarization: return variantOr(Nemotron3::requiredAssets());
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // Here the variant comes without its extension, unlike the sortformer case:
            // "100ms/ls_eend_dih3_100ms" becomes 100ms/ls_eend_dih3_100ms.mlmodelc.
            return variant ? ModelNameSet{*variant + ".mlmodelc"} : LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            // int4 stands unless the variant is exactly "fp16" or "int8", so a request for "int4"
            // needs no test of its own.
            CanaryPrecision precision = CanaryPrecision::int4;
            if (variant == "fp16") precision = CanaryPrecision::fp16;
            if (variant == "int8") precision = CanaryPrecision::int8;
            return Canary::requiredModels(precision);
        }
        case Repo::styletts2:
            // "all" takes every model, and "t64", "t128" and "t256" each take the files of one
            // bucket. Any other text, or no variant, drops through to the standard set.
            if (variant == "all") return StyleTTS2::allModels();
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::orbenne: return Orbenne::requiredFiles(variant);
        case Repo::cantrelleMicro:
        case Repo::cantrelleNano: return Cantrelle::requiredModels();
        case Repo::morviqueInt8:
        case Repo::morviqueFp32: return Morvique::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            return variant == "extended" ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                                         : ChatterboxNano::requiredModels();
    }
    // A repository value with no case above gets an empty set, meaning that no file names are
    // known for it.
    return {};
}

}  // namespace ModelNames

}  // namespace nimbrel
