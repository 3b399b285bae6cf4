#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel {

// Matches the speaker slots of a new window to those of the recording so far.
// A Sortformer window numbers its slots afresh, so the slot order of two
// estimates of the same audio may differ. Pure functions, no state.
class SortformerSpeakerStitcher {
public:
    // Both inputs frame-major, numSpeakers values per frame, over the frames
    // the two estimates share. Entry w of the result is the recording slot that
    // window slot w belongs to: the permutation under which the two agree best
    // (ties keep the one met first, the identity first of all). The identity
    // when there is nothing to compare or either input is too short.
    static std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window,
                                               std::int64_t frames, std::int64_t numSpeakers);

private:
    static void permute(std::vector<std::int64_t>& working, std::size_t depth, const std::vector<float>& scores,
                        std::vector<std::int64_t>& best, float& bestScore);
};

}  // namespace nimbrel
