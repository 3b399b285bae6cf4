#include "nimbrel/TTS/Shared/TTSError.hpp"

namespace nimbrel {

namespace {

struct Describe {
    std::string operator()(const TTSError::DownloadFailed& c) const { return "Download failed: " + c.reason; }
    std::string operator()(const TTSError::CorruptedModel& c) const { return "Model " + c.name + " is corrupted"; }
    std::string operator()(const TTSError::ModelNotFound& c) const { return "Model " + c.name + " not found"; }
    std::string operator()(const TTSError::ProcessingFailed& c) const { return "Processing failed: " + c.reason; }
};

}  // namespace

TTSError::TTSError(Case kind) : kind_(std::move(kind)), message_(std::visit(Describe{}, kind_)) {}

}  // namespace nimbrel
