/*
 * Catalogues the file names of the speech models and declares the functions that combine them into
 * the contents of a complete folder. Each model family has its own namespace, so short names such
 * as encoderFile or requiredModels recur with different values and must be qualified. The
 * constants are views over string literals, valid for the whole run, and become owned strings only
 * when put into a ModelNameSet. Functions that return a const reference hand out a set the caller
 * must copy before changing, while those that return by value give the caller its own.
 * getRequiredModelNames joins the families: it maps a repository and an optional variant string to
 * one of these sets.
 */
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/ModelNames+Sortformer.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/ModelOptions.hpp"

namespace nimbrel {

// Defined in Shared/SortformerConfig.hpp; the catalogue takes and hands out
// references only, so most of its users need not see the record.
struct SortformerConfig;

// Paths relative to a model folder ("/" separates folders).
using ModelNameSet = std::set<std::string>;

// Encoder files of the Parakeet v3 recogniser.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };
// parakeetEncoderPrecisionFromRaw searches this array, so a precision left out of it can be
// written by toRaw but not read back.
inline constexpr std::array<ParakeetEncoderPrecision, 3> allParakeetEncoderPrecisions{
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};
std::string_view toRaw(ParakeetEncoderPrecision precision) noexcept;  // "int8", "int8-v2", "int4"
// Gives nullopt for text that is not exactly one of the toRaw spellings, leaving the choice of a
// default to the caller.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRaw(std::string_view raw) noexcept;
// The file inside the model folder, with its ".mlmodelc" ending, ready to be used as an entry of a
// ModelNameSet.
std::string_view encoderFileName(ParakeetEncoderPrecision precision) noexcept;

// The names of every file the speech package reads from a model folder, and
// which of them a complete local copy of each repository holds. Compiled
// models are folders ending in ".mlmodelc".
namespace ModelNames {

// The files the download stack fetches for a repository and variant, and
// checks for before a local copy counts as complete.
ModelNameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

namespace ASR {
// Bare model names without an extension. The matching File constants are separate literals, not
// derived from these, so a rename has to be made in both places. The same pairing recurs in many
// namespaces below.
inline constexpr std::string_view preprocessor = "Preprocessor", encoder = "Encoder", decoder = "Decoder",
                                  joint = "JointDecision", ctcHead = "CtcHead";
// The CTC head is named here but belongs to none of the three required sets of this namespace, so
// a folder can count as complete without it.
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc", encoderFile = "Encoder.mlmodelc",
                                  decoderFile = "Decoder.mlmodelc", jointFile = "JointDecision.mlmodelc",
                                  ctcHeadFile = "CtcHead.mlmodelc";
// Alternatives used by the v3 sets: the joint model replaces jointFile, and the two encoders stand
// in for encoderFile according to the precision. The vocabulary file is not in the required sets.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc", encoderV2File = "Encoder_v2.mlmodelc",
                                  encoderInt4File = "EncoderInt4.mlmodelc", vocabularyFile = "parakeet_vocab.json";
const ModelNameSet& requiredModels();
// For a repository that ships no separate encoder model; the other three files are the same as in
// requiredModels.
const ModelNameSet& requiredModelsFused();
// Returns a fresh set because the encoder entry depends on the precision; the other three entries
// are the same for each precision.
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision);
std::string_view vocabulary(Repo repo) noexcept;
}  // namespace ASR

namespace TDTJa {
// The preprocessor and encoder have the same names as in ASR, but decoder and joint are different
// models. The files of the two families therefore clash if they are put in one folder.
inline constexpr std::string_view preprocessor = "Preprocessor", encoder = "Encoder", decoder = "Decoderv2",
                                  joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc", encoderFile = "Encoder.mlmodelc",
                                  decoderFile = "Decoderv2.mlmodelc", jointFile = "Jointerv2.mlmodelc",
                                  vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
// The Path constants here play the part that the File constants play elsewhere. The vocabulary is
// named for its reader but is not part of requiredModels.
inline constexpr std::string_view melSpectrogram = "MelSpectrogram", audioEncoder = "AudioEncoder",
                                  melSpectrogramPath = "MelSpectrogram.mlmodelc",
                                  audioEncoderPath = "AudioEncoder.mlmodelc", vocabularyPath = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace CTC

namespace CohereTranscribe {
// vocab is a complete file name although it stands among bare model names, so no extension may be
// added to it.
inline constexpr std::string_view encoder = "cohere_encoder", decoderCacheExternal = "cohere_decoder_cache_external",
                                  decoderCacheExternalV2 = "cohere_decoder_cache_external_v2", vocab = "vocab.json";
// The two decoders are alternatives: requiredModels asks for the v2 file and requiredModelsLegacy
// for the earlier one. A folder that satisfies one list does not satisfy the other unless it holds
// both decoders.
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc",
                                  decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc",
                                  decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace Canary {
// requiredModels does not use the encoder and decoder names; it builds its own from "Encoder" or
// "Decoder" plus a suffix. A change to EncoderInt4, for example, must be made there as well.
inline constexpr std::string_view preprocessor = "Preprocessor", projection = "Projection", encoder = "Encoder",
                                  encoderInt4 = "EncoderInt4", encoderInt8 = "EncoderInt8", decoder = "Decoder",
                                  decoderInt4 = "DecoderInt4", decoderInt8 = "DecoderInt8";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc", projectionFile = "Projection.mlmodelc",
                                  vocabularyFile = "vocab.json";
// The set always has five entries: preprocessor, projection, encoder, decoder and vocabulary. Only
// the encoder and decoder names change with the precision.
ModelNameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace ParaformerZh {
// The int8 builds are marked by an "_int8" suffix; names without a suffix are the plain builds.
// Both kinds are in the required set.
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor", encoder = "ParaformerEncoder",
                                  encoderInt8 = "ParaformerEncoder_int8", cifAlphas = "ParaformerCifAlphas",
                                  decoder = "ParaformerDecoder", decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc",
                                  encoderFile = "ParaformerEncoder.mlmodelc",
                                  encoderInt8File = "ParaformerEncoder_int8.mlmodelc",
                                  cifAlphasFile = "ParaformerCifAlphas.mlmodelc",
                                  decoderFile = "ParaformerDecoder.mlmodelc",
                                  decoderInt8File = "ParaformerDecoder_int8.mlmodelc", vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
// The name without a suffix is the default encoder, and the int8 and fp32 builds are chosen by the
// precision text given to requiredModels.
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor", encoder = "SenseVoiceSmall",
                                  encoderInt8 = "SenseVoiceSmall_int8", encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc",
                                  encoderFile = "SenseVoiceSmall.mlmodelc",
                                  encoderInt8File = "SenseVoiceSmall_int8.mlmodelc",
                                  encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc", vocabularyFile = "vocab.json";
const ModelNameSet& requiredModels();
// Not interchangeable with the overload above: this one returns a new set and takes the precision
// as text. Passing nullopt gives the same two names as the overload without arguments.
ModelNameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace ParakeetEOU {
// These names are lower case. Set lookups are case-sensitive, so "decoder.mlmodelc" here and
// "Decoder.mlmodelc" in ASR are different entries.
inline constexpr std::string_view encoder = "streaming_encoder", decoder = "decoder", joint = "joint_decision";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc", decoderFile = "decoder.mlmodelc",
                                  jointFile = "joint_decision.mlmodelc", vocab = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor", encoder = "encoder", decoder = "decoder",
                                  joint = "joint";
// encoderInt8File contains a folder, so it must be joined to the model folder as a relative path
// and not treated as a plain file name. encoderFile is a different path and is not in the required
// set.
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc", encoderFile = "encoder.mlmodelc",
                                  decoderFile = "decoder.mlmodelc", jointFile = "joint.mlmodelc",
                                  decoderJointFile = "decoder_joint.mlmodelc",
                                  encoderInt8File = "encoder/encoder_int8.mlmodelc", tokenizer = "tokenizer.json",
                                  metadata = "metadata.json";
const ModelNameSet& requiredModels();
}  // namespace NemotronStreaming

namespace ParakeetUnified {
// The two streaming names are written out for one context, "70_13_13". streamingEncoderFile builds
// the same text from that suffix, so prefix and endings must stay alike in both places. As in that
// function, the name without a precision suffix is the fp16 build.
inline constexpr std::string_view
    streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc",
    streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc",
    offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc",
    offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc", decoderFile = "parakeet_unified_decoder.mlmodelc",
    jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc", vocab = "vocab.json",
    metadata = "metadata.json";
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) noexcept;
// contextSuffix is the middle part of the name, without a leading or trailing underscore, such as
// "70_13_13". It is inserted as given, so a wrong suffix gives a well-formed name for a model that
// may not exist.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// The variant is matched by its beginning and end, not as a whole, so text between "offline" and
// "fp16" is ignored. Streaming encoders are never in the result; their names come from
// streamingEncoderFile.
ModelNameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor", encoder = "encoder", decoder = "decoder",
                                  joint = "joint";
// The ".mlpackage" names are the uncompiled form of the same four models. getRequiredModelNames
// asks for the compiled names only, and adds three joint decoder models that have no constant
// here.
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc", encoderFile = "encoder.mlmodelc",
                                  decoderFile = "decoder.mlmodelc", jointFile = "joint.mlmodelc",
                                  preprocessorPackage = "preprocessor.mlpackage", encoderPackage = "encoder.mlpackage",
                                  decoderPackage = "decoder.mlpackage", jointPackage = "joint.mlpackage",
                                  tokenizer = "tokenizer.json", metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace VAD {
// The version is part of the model name, so moving to another release of the model means changing
// both constants, and local copies under the old name no longer count as complete.
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1",
                                  sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor", scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc", scorerFile = "FsmnVad.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace FsmnVad

namespace BrisquelForms {
inline constexpr std::string_view model = "brisquel_forms_fp16_options32",
                                  modelFile = "brisquel_forms_fp16_options32.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace BrisquelForms

namespace Clarivane {
std::string modelFile(ClarivaneVariant variant, ClarivaneChunk chunk);
// The text that requiredModels accepts as a variant, made of version and chunk length, such as
// "v1.3-16ms". It is not a file name; modelFile gives that.
std::string variantKey(ClarivaneVariant variant, ClarivaneChunk chunk);
ModelNameSet allModels();
// An unknown key is not reported: it gives the same four files as no variant at all. Callers that
// need exactly one model must pass a key made by variantKey.
ModelNameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace Clarivane

namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation", embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc",
                                  embeddingFile = "wespeaker_v2.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation", fbank = "FBank", embedding = "Embedding",
                                  pldaRho = "PldaRho";
// These are different models from those in Diarizer, so a folder made for one does not satisfy the
// other.
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc", fbankFile = "FBank.mlmodelc",
                                  embeddingFile = "Embedding.mlmodelc", pldaRhoFile = "PldaRho.mlmodelc";
// The Path names are aliases that follow the File constants by themselves. pldaParameters is a
// JSON data file rather than a compiled model, yet the required set includes it.
inline constexpr std::string_view segmentationPath = segmentationFile, fbankPath = fbankFile,
                                  embeddingPath = embeddingFile, pldaRhoPath = pldaRhoFile,
                                  pldaParameters = "plda-parameters.json";
const ModelNameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor", model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc", modelFile = "CamPlusPlus.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace CampPlus

namespace Nemotron3 {
// Only the two ".bin" files are required assets. The version text and the name of its hidden file
// stay out of requiredAssets, so a missing version file does not by itself make that list
// incomplete.
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin",
                                  preEncodeProjectionFile = "pre_encode_proj_t.bin", weightsVersion = "ga-2026-09-23",
                                  weightsVersionFile = ".nimbrel-nemotron3-weights";
const ModelNameSet& requiredAssets();
}  // namespace Nemotron3

namespace Sortformer {
// These repeat what the functions below compute: modelsSubdirectory is the fp16 folder, and
// defaultBundle equals bundle(defaultVariant). A change to the folder layout or to the default
// variant has to be carried over to them by hand.
inline constexpr std::string_view modelsSubdirectory = "v3/fp16", defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc",
                                  offlineModelName = "SortformerOffline_v2.1";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
ModelNameSet requiredModels();
// The path within the repository for one variant. With precision left out it names an entry of
// requiredModels; a palettized path is never in that set.
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// Takes variant and precision from the configuration, and gives nullopt when no variant is set
// there, so the result must be tested before use.
std::optional<std::string> bundle(const SortformerConfig& config);
// The offline model has one name and differs only by precision folder. requiredModels covers the
// streaming variants, so this path has to be requested separately.
std::string offlineBundle(ModelPrecision precision);
// Returns a reference to the preset itself, so a caller that wants to adjust settings should copy
// it first.
const SortformerConfig& defaultConfiguration(Variant variant);
// The variant's preset and `config` agree on the sizes a model is built for.
bool isCompatible(Variant variant, const SortformerConfig& config);
}  // namespace Sortformer

namespace LSEEND {
// This Variant is separate from the Sortformer one, and the two namespaces also share function
// names such as name, fileName and bundle, so calls from outside need the namespace.
enum class Variant { ami, callhome, dihard2, dihard3 };
// requiredModels walks this array and allStepSizes, so an enumerator missing from either is also
// missing from the required files.
inline constexpr std::array<Variant, 4> allVariants{Variant::ami, Variant::callhome, Variant::dihard2,
                                                    Variant::dihard3};
// Each value is the step in units of 100 ms, so step300ms is 3. stepSizeFromRaw casts straight
// from the number and relies on the values running from 1 to 5 without a gap; a new step also
// needs its range check widened.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
inline constexpr std::array<StepSize, 5> allStepSizes{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                                      StepSize::step400ms, StepSize::step500ms};
// Takes the enumerator's number, not milliseconds: 5 gives step500ms, while 500 gives nullopt.
std::optional<StepSize> stepSizeFromRaw(int raw) noexcept;
std::string_view description(StepSize step) noexcept;  // "100ms" … "500ms"
std::string_view name(Variant variant) noexcept;        // "ls_eend_ami" …
std::string_view description(Variant variant) noexcept;
// Each variant has a repository of its own, so variant and repository have to be changed together
// when a model is fetched.
Repo repo(Variant variant) noexcept;
std::string name(Variant variant, StepSize step);
// The path within the repository, with folder and extension. The variant text that
// getRequiredModelNames expects for this family is the same path without ".mlmodelc", because it
// adds that ending itself.
std::string fileName(Variant variant, StepSize step);
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
ModelNameSet requiredModels();
// Holds a single path; the vector form lets a caller loop over it as over a list of several files.
std::vector<std::string> bundle(Variant variant, StepSize step);
std::vector<std::string> defaultBundle();
}  // namespace LSEEND

// Synthesis and phonemiser families.

namespace PocketTTS {
// mimiEncoder stands for the v2 model although its own name carries no version, and mimiEncoderV3
// is a separate model beside it.
inline constexpr std::string_view condStep = "cond_step", condPrefill = "cond_prefill", flowlmStep = "flowlm_step",
                                  flowlmStepV2 = "flowlm_stepv2", flowDecoder = "flow_decoder",
                                  flowDecoderFused = "flow_decoder_fused", flowlmStepAne = "flowlm_step_ane",
                                  condPrefillAne = "cond_prefill_ane", pocketState = "pocket_state",
                                  mimiDecoder = "mimi_decoder", mimiEncoder = "mimi_encoderv2",
                                  mimiEncoderV3 = "mimi_encoderv3";
// Not everything here is a compiled model: constantsBinDir is a folder name without an extension,
// and the last two constants are raw ".bin" data files.
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc", condPrefillFile = "cond_prefill.mlmodelc",
                                  flowlmStepFile = "flowlm_step.mlmodelc", flowlmStepV2File = "flowlm_stepv2.mlmodelc",
                                  flowDecoderFile = "flow_decoder.mlmodelc",
                                  flowDecoderFusedFile = "flow_decoder_fused.mlmodelc",
                                  flowlmStepAneFile = "flowlm_step_ane.mlmodelc",
                                  condPrefillAneFile = "cond_prefill_ane.mlmodelc",
                                  pocketStateFile = "pocket_state.mlmodelc", mimiDecoderFile = "mimi_decoder.mlmodelc",
                                  mimiEncoderFile = "mimi_encoderv2.mlmodelc",
                                  mimiEncoderV3File = "mimi_encoderv3.mlmodelc", constantsBinDir = "constants_bin",
                                  speakerProjWeightFile = "speaker_proj_weight.bin",
                                  encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
// Bare names with no file extension, so they must not be put into a set of required files.
inline constexpr std::string_view writeState = "write_state", prefill = "prefill", generate = "generate";
}
const ModelNameSet& requiredModels();
std::string_view flowlmStepFileFor(PocketTtsPrecision precision) noexcept;
// With no argument the overload above is chosen, because precision has no default. That one
// returns a reference, while this one returns a new set. getRequiredModelNames uses the form
// without arguments.
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16", bert = "bert_fp16",
                                  refEncoder = "ref_encoder_fp16", fusedDiffusionSampler = "fused_diffusion_sampler_fp16",
                                  durationPredictor = "duration_predictor_fp16",
                                  fusedF0nHarSource = "fused_f0n_har_source", decoderPre = "decoder_pre_fp16",
                                  decoderUpsample = "decoder_upsample_fp16";
// Only the BERT model and the fused diffusion sampler have files for 64, 128 and 256; their size
// is the last part of the name, as in bert_fp16_t64.mlmodelc. The names without a size are
// separate files.
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc", bertFile = "bert_fp16.mlmodelc",
                                  refEncoderFile = "ref_encoder_fp16.mlmodelc",
                                  fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc",
                                  durationPredictorFile = "duration_predictor_fp16.mlmodelc",
                                  fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc",
                                  decoderPreFile = "decoder_pre_fp16.mlmodelc",
                                  decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc",
                                  bertT64File = "bert_fp16_t64.mlmodelc", bertT128File = "bert_fp16_t128.mlmodelc",
                                  bertT256File = "bert_fp16_t256.mlmodelc",
                                  fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc",
                                  fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc",
                                  fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const ModelNameSet& requiredModels();
const ModelNameSet& allModels();
// getRequiredModelNames calls this with 64, 128 or 256, the sizes for which file names exist
// above.
ModelNameSet bucketModels(int t);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder", durationPredictor = "DurationPredictor",
                                  vectorEstimator = "VectorEstimator", vocoder = "Vocoder";
// variantsSubdir is a folder, and the configuration and indexer files are JSON, so only the first
// four constants name compiled models.
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc",
                                  durationPredictorFile = "DurationPredictor.mlmodelc",
                                  vectorEstimatorFile = "VectorEstimator.mlmodelc", vocoderFile = "Vocoder.mlmodelc",
                                  configFile = "tts.json", unicodeIndexerFile = "unicode_indexer.json",
                                  variantsSubdir = "VectorEstimatorVariants";
inline constexpr std::array<int, 3> aneBuckets{128, 256, 512};
const ModelNameSet& requiredModels();
const ModelNameSet& sharedModelFiles();
const ModelNameSet& companionFiles();
const ModelNameSet& requiredFiles();
// Both parts are optional and independent, so a caller may give a precision suffix, a bucket, both
// or neither.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket);
// An overload of the function without arguments. getRequiredModelNames always calls this one and
// passes its variant on as it is, even when that is empty.
ModelNameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace Cantrelle {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The name depends on a frame count, so it is built as a string on each call, unlike the fixed
// encoder name.
std::string synthesizerFile(int frames);
ModelNameSet requiredModels();
}  // namespace Cantrelle

namespace Morvique {
inline constexpr std::string_view textFile = "MorviqueText.mlmodelc", acousticFile = "MorviqueAcoustic.mlmodelc",
                                  vocabFile = "vocab.json";
const ModelNameSet& requiredModels();
}  // namespace Morvique

namespace Orbenne {
// The two variant constants are texts to compare with or pass on, not file names. Both vocoder
// paths include their "vocoder" folder and are relative to the model folder.
inline constexpr std::string_view gpuVariant = "gpu", aneVariant = "ane", tokensFile = "tokens.txt",
                                  configFile = "config.json", vocoder282File = "vocoder/Vocoder282.mlmodelc",
                                  vocoder555File = "vocoder/Vocoder555.mlmodelc";
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// From NIMBREL_ORBENNE_VARIANT, trimmed and lower-cased: "gpu" or "ane"; read on every use.
std::optional<std::string> variantOverride();
std::string defaultVariant();
// getRequiredModelNames forwards its variant unchanged, so an empty optional does reach this
// function.
ModelNameSet requiredFiles(const std::optional<std::string>& variant);
}  // namespace Orbenne

namespace G2P {
// vocabulary is the bare name and vocabularyFile adds ".json", so the ".mlmodelc" ending used for
// the two models must not be added to it.
inline constexpr std::string_view encoder = "G2PEncoder", decoder = "G2PDecoder", vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc", decoderFile = "G2PDecoder.mlmodelc",
                                  vocabularyFile = "g2p_vocab.json";
const ModelNameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder", decoder = "MultilingualG2PDecoder";
// The names start with "Multilingual", so these two models can lie beside those of G2P without
// overwriting them.
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc",
                                  decoderFile = "MultilingualG2PDecoder.mlmodelc";
const ModelNameSet& requiredModels();
}  // namespace MultilingualG2P

namespace KokoroAne {
// Here the short names already carry their extension, unlike the bare names in other namespaces,
// so nothing may be added to them. The default voice lies at the top of the model folder, while
// the Chinese and Japanese ones lie under "voices".
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc", postAlbert = "KokoroPostAlbert.mlmodelc",
                                  alignment = "KokoroAlignment.mlmodelc", prosody = "KokoroProsody_v2.mlmodelc",
                                  noise = "KokoroNoise_v2.mlmodelc", vocoder = "KokoroVocoder.mlmodelc",
                                  tail = "KokoroTail_v2.mlmodelc", vocab = "vocab.json", defaultVoiceFile = "af_heart.bin",
                                  defaultVoiceFileZh = "voices/zf_001.bin", defaultVoiceFileJa = "voices/jf_alpha.bin",
                                  g2pwModelZh = "g2pw/g2pw.mlmodelc";
const ModelNameSet& requiredCoreMLModels();
// The Chinese and Japanese repositories have lists of their own below; getRequiredModelNames
// chooses by repository and ignores the variant for all three.
const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsZh();
const ModelNameSet& requiredModelsJa();
}  // namespace KokoroAne

namespace NeuTts {
// The sizes and the precision are part of these names, so a model rebuilt with other settings gets
// a new name and the constant must follow it exactly.
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc",
                                  decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc",
                                  codecFile = "NeuCodec-Decoder-fp16.mlmodelc", tokenizerFile = "tokenizer.json";
const ModelNameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
// Models lie at the top of the folder, while the tables, the default voice and the tokenizer lie
// in subfolders that must be kept when files are copied.
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc",
                                  decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                  flowFile = "Flow-N500-fp16.mlmodelc", vocoderFile = "HiFT-T1000-fp16.mlmodelc",
                                  tablesFile = "tables/tables.safetensors",
                                  defaultVoiceFile = "tables/voice-default.safetensors",
                                  tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const ModelNameSet& requiredModels();
// A vector rather than a set, so it has an order and a type of its own and cannot be passed where
// a ModelNameSet is expected.
const std::vector<std::string>& auxFiles();
}  // namespace Chatterbox

namespace ChatterboxNano {
// The flow model and the vocoder each come in a standard and an extended file, told apart by the
// number in the name. The standard vocoder, tables and default voice have the same relative paths
// as in Chatterbox, so the two families need separate folders.
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                                  decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                  flowFile = "FlowMean-N500-fp16.mlmodelc", flowFileExtended = "FlowMean-N1000-fp16.mlmodelc",
                                  vocoderFile = "HiFT-T1000-fp16.mlmodelc", vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc",
                                  tablesFile = "tables/tables.safetensors",
                                  defaultVoiceFile = "tables/voice-default.safetensors",
                                  vocabFile = "tokenizer/vocab.json", mergesFile = "tokenizer/merges.txt",
                                  addedTokensFile = "tokenizer/added_tokens.json";
const ModelNameSet& requiredModels();
// getRequiredModelNames calls this only for the variant "extended"; any other variant, or none,
// uses the overload without arguments.
ModelNameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
const std::vector<std::string>& auxFiles();
}  // namespace ChatterboxNano

}  // namespace ModelNames

}  // namespace nimbrel
