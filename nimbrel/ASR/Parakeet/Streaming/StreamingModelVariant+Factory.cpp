#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

namespace nimbrel {

// No family's recogniser is wired in yet.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>&) {
    throw StreamingRecognizerUnavailable(variant);
}

}  // namespace nimbrel
