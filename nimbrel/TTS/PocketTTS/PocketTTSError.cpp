/*
 * Turns an error case into its message by visiting the variant. std::visit needs an overload for
 * each alternative, so a new case without one in Describe does not compile.
 */
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"

namespace nimbrel {

namespace {

struct Describe {
    std::string operator()(const PocketTTSError::DownloadFailed& c) const { return "Download failed: " + c.reason; }
    std::string operator()(const PocketTTSError::CorruptedModel& c) const { return "Model " + c.name + " is corrupted"; }
    std::string operator()(const PocketTTSError::ModelNotFound& c) const { return "Model " + c.name + " not found"; }
    std::string operator()(const PocketTTSError::ProcessingFailed& c) const { return "Processing failed: " + c.reason; }
};

}  // namespace

std::string PocketTTSError::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
