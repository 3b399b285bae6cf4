/*
 * Turns an error case into its description by visiting the variant and putting a fixed prefix
 * before the thrower's message.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"

#include <utility>

namespace nimbrel {

namespace {

// There is one overload per case and no fallback, so adding a case without its text fails to
// compile.
struct Describe {
    std::string operator()(const Nemotron3Error::ModelLoadFailed& c) const {
        return "Failed to load Nemotron 3 diarization model: " + c.message;
    }
    std::string operator()(const Nemotron3Error::InferenceFailed& c) const {
        return "Nemotron 3 diarization inference failed: " + c.message;
    }
    std::string operator()(const Nemotron3Error::InvalidState& c) const {
        return "Invalid Nemotron 3 diarization state: " + c.message;
    }
};

}  // namespace

std::string Nemotron3Error::describe(const Case& c) { return std::visit(Describe{}, c); }

}  // namespace nimbrel
