#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace nimbrel {

ASRResult AsrManager::transcribeLong(std::span<const float>, std::optional<Language>, std::chrono::steady_clock::time_point, std::stop_token) {
    throw ASRError::processingFailed("Audio longer than one window is not supported yet");
}

}  // namespace nimbrel
