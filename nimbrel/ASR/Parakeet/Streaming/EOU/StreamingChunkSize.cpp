/*
 * Looks up the fixed audio and model figures of a chunk size and the model repository that goes
 * with it. Both lookups switch over the enum, so a new size needs a case in each.
 */
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"

namespace nimbrel {

const StreamingChunkParameters& parameters(StreamingChunkSize size) noexcept {
    static constexpr StreamingChunkParameters ms160{2560, 17, 160, "160ms", 2, 16, 1280};
    static constexpr StreamingChunkParameters ms320{10080, 64, 630, "320ms", 4, 9, 5120};
    static constexpr StreamingChunkParameters ms1280{20480, 129, 1280, "1280ms", 16, 16, 20480};
    switch (size) {
        case StreamingChunkSize::ms160: return ms160;
        case StreamingChunkSize::ms320: return ms320;
        case StreamingChunkSize::ms1280: return ms1280;
    }
    // Reached only by a value outside the enumerators, which then gets the 160 ms figures.
    return ms160;
}

Repo repo(StreamingChunkSize size) noexcept {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    return Repo::parakeetEou160;
}

}  // namespace nimbrel
