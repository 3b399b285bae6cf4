/*
 * Supplies the recogniser's punctuation tables and the small calculations that turn sample counts
 * and rates into limits.
 */
#include "nimbrel/Shared/ASRConstants.hpp"

namespace nimbrel {

const std::vector<int>& ASRConstants::punctuationTokens() {
    static const std::vector<int> tokens{7883, 7956, 8020};
    return tokens;
}

const std::set<std::string>& ASRConstants::sentenceFinalPunctuation() {
    static const std::set<std::string> marks{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return marks;
}

std::int64_t ASRConstants::calculateEncoderFrames(std::int64_t samples) noexcept {
    if (samples <= 0) return 0;
    // Rounds up so a partial frame still counts: 1280 samples give 1 frame, 1281 give 2.
    return (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
}

int ASRConstants::minimumRequiredSamples(int rate) noexcept {
    return static_cast<int>(static_cast<double>(rate) * minimumAudioDurationSeconds);
}

std::set<int> ASRConstants::punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary) {
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        // At most one prefix is removed, so a marker followed by "." matches while two markers
        // followed by "." do not. A piece that is empty after this step matches nothing.
        std::string_view text = piece;
        if (text.starts_with(sentencePieceWordBoundary)) {
            text.remove_prefix(sentencePieceWordBoundary.size());
        } else if (text.starts_with(' ')) {
            text.remove_prefix(1);
        }
        if (sentenceFinalPunctuation().contains(std::string(text))) ids.insert(id);
    }
    return ids;
}

}  // namespace nimbrel
