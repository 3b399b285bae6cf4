/*
 * Builds the message texts of the LS-EEND diariser's errors. The factories put a finished text
 * into the payload of the matching case, and describe later reads it back by visiting the variant.
 * Wording that depends on paths, strides or sizes is therefore fixed when the error is made.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"

#include <utility>

namespace nimbrel {

namespace {

// One overload per case: std::visit needs them all, so a case added to the variant without one
// here does not compile.
struct Describe {
    std::string operator()(const LSEENDError::InitializationFailed& c) const { return c.message; }
    std::string operator()(const LSEENDError::InferenceFailed& c) const { return c.message; }
    std::string operator()(const LSEENDError::InvalidInputSize& c) const { return c.message; }
    // No payload and no description of its own: the case name is all there is.
    std::string operator()(const LSEENDError::NotInitialized&) const { return "notInitialized"; }
};

}  // namespace

std::string LSEENDError::describe(const Case& c) { return std::visit(Describe{}, c); }

LSEENDError LSEENDError::missingConfig() { return LSEENDError(InitializationFailed{"No `config` found in model metadata"}); }

LSEENDError LSEENDError::modelMissingAfterDownload(std::string_view modelFolderPath, std::string_view expectedFileName) {
    std::string text = "HF download completed but mlmodelc missing at ";
    text += modelFolderPath;
    text += ". Expected HF path: ";
    text += expectedFileName;
    return LSEENDError(InitializationFailed{std::move(text)});
}

// Strides 1, 5 and 2 end the text with "[1, 5, 2]."; an empty list gives "[].".
LSEENDError LSEENDError::probsInnermostStride(const std::vector<std::int64_t>& strides) {
    std::string text = "Probs innermost stride must be 1. CoreML model produced strides: [";
    for (std::size_t i = 0; i < strides.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(strides[i]);
    }
    text += "].";
    return LSEENDError(InferenceFailed{std::move(text)});
}

LSEENDError LSEENDError::inputSizeMismatch(std::int64_t offered, std::int64_t expected) {
    return LSEENDError(InvalidInputSize{"Input size mismatch: new=" + std::to_string(offered) + " expected=" + std::to_string(expected)});
}

}  // namespace nimbrel
