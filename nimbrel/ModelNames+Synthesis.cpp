/*
 * Builds the lists of file names that each speech-synthesis model family needs, without touching
 * the files themselves. Fixed lists are built on first use and returned by reference, while lists
 * that depend on a precision, placement, size or variant are put together on each call and
 * returned by value. Larger lists extend smaller ones, so a name added to a base list also reaches
 * those built on it. The one outside input is an environment variable that can choose the Orbenne
 * variant.
 */
#include <cstdlib>

#include "nimbrel/ModelNames.hpp"

namespace nimbrel::ModelNames {

namespace {

// emplace builds each string in place; a string_view does not convert to std::string implicitly.
ModelNameSet set(std::initializer_list<std::string_view> names) {
    ModelNameSet out;
    for (auto n : names) out.emplace(n);
    return out;
}

// `a` is taken by value, so passing one of the shared static lists extends a copy and leaves the
// original as it was.
ModelNameSet united(ModelNameSet a, std::initializer_list<std::string_view> more) {
    for (auto n : more) a.emplace(n);
    return a;
}

}  // namespace

namespace PocketTTS {
// The static is initialised once, even when several threads call first, and the reference stays
// valid until the program ends. The other lists returned by reference work the same way.
const ModelNameSet& requiredModels() {
    static const ModelNameSet s =
        set({condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return s;
}
// Every precision other than fp16 gets the V2 step file.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision) noexcept {
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}
// Precision matters only for the gpu placement; both ane placements ignore it. With gpu and fp16
// the result equals the fixed list above.
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return set({condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile,
                        constantsBinDir});
        case PocketTtsModelPlacement::ane:
            return set({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        // One state file stands in place of the separate prefill, step and flow decoder files; the
        // decoder and constants remain.
        case PocketTtsModelPlacement::aneState: return set({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    // Reached only for a value outside the enumerators, which then gets the fixed default list.
    return requiredModels();
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile,
                                       durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile,
                                       decoderUpsampleFile});
    return s;
}
// The 64, 128 and 256 sizes added here are also the cases of bucketModels(), so a new size has to
// go into both.
const ModelNameSet& allModels() {
    static const ModelNameSet s =
        united(requiredModels(), {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                  fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
    return s;
}
// Sizes must match exactly: 100 is not rounded up to 128 but gives an empty set. Only the two
// models that vary with size are listed, so the rest must come from requiredModels().
ModelNameSet bucketModels(int t) {
    switch (t) {
        case 64: return set({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return set({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return set({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return s;
}
// The required models without the vector estimator, the one model whose file depends on the chosen
// variant.
const ModelNameSet& sharedModelFiles() {
    static const ModelNameSet s = set({textEncoderFile, durationPredictorFile, vocoderFile});
    return s;
}
const ModelNameSet& companionFiles() {
    static const ModelNameSet s = set({configFile, unicodeIndexerFile});
    return s;
}
const ModelNameSet& requiredFiles() {
    static const ModelNameSet s = united(requiredModels(), {configFile, unicodeIndexerFile});
    return s;
}
// The bucket comes before the precision: bucket 128 with suffix "int8" appends "_L128_int8", and
// an absent part adds nothing.
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + *precisionSuffix;
    return name;
}
// Only the plain model lies outside the variants subdirectory; a bucket or a suffix alone is
// enough to move the name there.
std::string vectorEstimatorFileFor(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    if (!precisionSuffix && !bucket) return std::string(vectorEstimatorFile);
    return std::string(variantsSubdir) + "/" + vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
}
// The prefix selects the kind and the text after its four characters is the precision. "dyn-int8"
// adds the single file VectorEstimator_int8.mlmodelc, while "ane-int8" adds one file for each
// entry of aneBuckets, such as "_L128_int8" for a bucket of 128. No variant, or one with neither
// prefix, gives the plain estimator.
ModelNameSet requiredFiles(const std::optional<std::string>& veVariant) {
    ModelNameSet out = united(sharedModelFiles(), {configFile, unicodeIndexerFile});
    if (veVariant && veVariant->starts_with("dyn-")) {
        out.insert(std::string(variantsSubdir) + "/VectorEstimator_" + veVariant->substr(4) + ".mlmodelc");
    } else if (veVariant && veVariant->starts_with("ane-")) {
        const std::string rest = veVariant->substr(4);
        for (int b : aneBuckets) out.insert(vectorEstimatorFileFor(rest, b));
    } else {
        out.emplace(vectorEstimatorFile);
    }
    return out;
}
}  // namespace Supertonic3

namespace Cantrelle {
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
// One synthesizer file is required per frame bucket, so 200 in cantrelleFrameBuckets would add
// synthesizer_f200.mlmodelc.
ModelNameSet requiredModels() {
    ModelNameSet out{std::string(encoderFile)};
    for (int frames : cantrelleFrameBuckets) out.insert(synthesizerFile(frames));
    return out;
}
}  // namespace Cantrelle

namespace Morvique {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({textFile, acousticFile, vocabFile});
    return s;
}
}  // namespace Morvique

namespace Orbenne {
// The variant serves as the directory name, so its spelling must match the stored path exactly.
std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }
// Surrounding blanks and ASCII capitals are ignored, and the result is the lower-case name, ready
// for use as a directory. Text that matches neither known variant counts as unset instead of
// raising an error.
std::optional<std::string> variantOverride() {
    const char* raw = std::getenv("NIMBREL_ORBENNE_VARIANT");
    if (!raw) return std::nullopt;
    std::string_view text(raw);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == gpuVariant || lower == aneVariant) return lower;
    return std::nullopt;
}
// The environment is read again on each call, so a later change affects the next list.
std::string defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }
// A variant passed in wins and is used as given; the environment is consulted only without one.
// Just the text encoder and decoder paths depend on it, and both vocoders are listed either way.
ModelNameSet requiredFiles(const std::optional<std::string>& variant) {
    const std::string v = variant ? *variant : defaultVariant();
    return {textEncoderFile(v), fmDecoderFile(v), std::string(vocoder282File), std::string(vocoder555File),
            std::string(tokensFile), std::string(configFile)};
}
}  // namespace Orbenne

namespace G2P {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({encoderFile, decoderFile, vocabularyFile});
    return s;
}
}  // namespace G2P

namespace MultilingualG2P {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({encoderFile, decoderFile});
    return s;
}
}  // namespace MultilingualG2P

namespace KokoroAne {
// The core shared by the three language lists below, which add the vocabulary, their own default
// voice and, for Chinese, one further model.
const ModelNameSet& requiredCoreMLModels() {
    static const ModelNameSet s = set({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return s;
}
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = united(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return s;
}
const ModelNameSet& requiredModelsZh() {
    static const ModelNameSet s = united(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return s;
}
const ModelNameSet& requiredModelsJa() {
    static const ModelNameSet s = united(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
    return s;
}
}  // namespace KokoroAne

namespace NeuTts {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({prefillFile, decodeFile, codecFile});
    return s;
}
}  // namespace NeuTts

namespace Chatterbox {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({prefillFile, decodeFile, flowFile, vocoderFile});
    return s;
}
// These are not part of requiredModels(), so a caller that needs the complete set must ask for
// both lists.
const std::vector<std::string>& auxFiles() {
    static const std::vector<std::string> s{std::string(tablesFile), std::string(defaultVoiceFile),
                                            std::string(tokenizerFile)};
    return s;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const ModelNameSet& requiredModels() {
    static const ModelNameSet s = set({prefillFile, decodeFile, flowFile, vocoderFile});
    return s;
}
// Any capacity but standard swaps the flow and vocoder files for their extended forms; prefill and
// decode stay the same.
ModelNameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::standard) return requiredModels();
    return set({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
}
// Lists vocabulary, merges and added tokens separately, where Chatterbox has a single tokenizer
// file.
const std::vector<std::string>& auxFiles() {
    static const std::vector<std::string> s{std::string(tablesFile), std::string(defaultVoiceFile),
                                            std::string(vocabFile), std::string(mergesFile),
                                            std::string(addedTokensFile)};
    return s;
}
}  // namespace ChatterboxNano

}  // namespace nimbrel::ModelNames
