#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include <string>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace nimbrel {

namespace {

// Checked here rather than through validate(): the state reads nothing but
// these sizes, and the chunk geometry may still be unset when it is made.
std::size_t checkedFrames(const char* field, std::int64_t frames) {
    constexpr std::int64_t limit = Nemotron3Config::maxIndex / Nemotron3Config::numSpeakers;
    if (frames < 1 || frames > limit) {
        throw Nemotron3Error(Nemotron3Error::InvalidState{"configuration " + std::string(field) + " is " + std::to_string(frames) +
                                                          ", expected 1 to " + std::to_string(limit)});
    }
    return static_cast<std::size_t>(frames);
}

}  // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config) {
    constexpr auto dims = static_cast<std::size_t>(Nemotron3Config::preEncoderDims);
    constexpr auto speakers = static_cast<std::size_t>(Nemotron3Config::numSpeakers);
    const std::size_t cacheFrames = checkedFrames("spkcacheLen", config.spkcacheLen);
    const std::size_t fifoFrames = checkedFrames("fifoLen", config.fifoLen);
    spkcache.assign(cacheFrames * dims, 0.0f);
    spkcachePreds.assign(cacheFrames * speakers, 0.0f);
    fifo.assign(fifoFrames * dims, 0.0f);
    fifoPreds.assign(fifoFrames * speakers, 0.0f);
}

}  // namespace nimbrel
