/*
 * Steers when speech generation may stop, using attention rows gathered over the whole request.
 * Each step cuts the rows to the text span, appends them to the history, follows the peak column
 * and updates flags that stay set once true. From these and the recent tokens it either blocks the
 * stop token, forces it, or leaves the logits alone. Call step once per decoding step, in order,
 * because the mask and the tracker build on earlier calls.
 */
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>
#include <string>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"

namespace nimbrel {

namespace chatterbox_alignment {

// Discontinuity window of the position tracker: a move of -4 or less, or of 7
// or more, is taken as a jump and ignored.
constexpr int backwardJump = -4;
constexpr int forwardJump = 7;
constexpr float lateActivity = 0.1F;
constexpr float earlyActivity = 0.5F;
constexpr float longTailSum = 5.0F;
constexpr float repetitionTotal = 5.0F;

}  // namespace chatterbox_alignment

// An empty span is accepted and gives width 0, which step handles. The upper bound of eosIndex is
// checked there, where the logits are known.
ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex)
    : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {
    if (textStart < 0 || textEnd < textStart || eosIndex < 0) {
        throw ChatterboxError::processingFailed("alignment text span " + std::to_string(textStart) + "..<" +
                                                std::to_string(textEnd) + " unusable");
    }
}

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, std::span<const std::vector<float>> alignRows,
                                       std::optional<std::int32_t> nextToken) {
    namespace ca = chatterbox_alignment;
    // Rows the loop cannot have produced are refused before anything changes.
    if (alignRows.empty()) throw ChatterboxError::processingFailed("alignment step without attention rows");
    for (const auto& row : alignRows) {
        if (row.size() < static_cast<std::size_t>(textStart)) {
            throw ChatterboxError::processingFailed("alignment row of " + std::to_string(row.size()) +
                                                    " columns ends before the text starts at " +
                                                    std::to_string(textStart));
        }
    }
    if (static_cast<std::size_t>(eosIndex) >= logits.size()) {
        throw ChatterboxError::processingFailed("stop token " + std::to_string(eosIndex) + " outside " +
                                                std::to_string(logits.size()) + " logits");
    }

    const int width = textWidth();
    for (const auto& row : alignRows) {
        std::vector<float> kept(static_cast<std::size_t>(width), 0.0F);
        // A row ending inside the text is padded with zeros: with text 2..<8 and 5 columns,
        // columns 2 to 4 fill slots 0 to 2.
        const auto end = std::min(row.size(), static_cast<std::size_t>(textEnd));
        std::copy(row.begin() + textStart, row.begin() + static_cast<std::ptrdiff_t>(end), kept.begin());
        // Monotonic mask: nothing ahead of the frames spoken so far counts.
        if (currFramePos + 1 < width) std::fill(kept.begin() + currFramePos + 1, kept.end(), 0.0F);
        // Rows must stay in the list, since completedAt is an index into it.
        alignment.push_back(std::move(kept));
    }

    const auto& last = alignment.back();
    const int cur = last.empty() ? 0 : static_cast<int>(std::max_element(last.begin(), last.end()) - last.begin());

    // From position 10, peaks at 7 through 16 move the tracker; a peak at 6 or 17 leaves it at 10.
    const int delta = cur - textPosition;
    if (delta > ca::backwardJump && delta < ca::forwardJump) textPosition = cur;

    // Starts once one of the first four columns has reached 0.5 in any row so far, while the last
    // two columns of the newest two rows stay at or below 0.1.
    if (!started) {
        float late = 0;
        for (std::size_t r = alignment.size() >= 2 ? alignment.size() - 2 : 0; r < alignment.size(); ++r) {
            const auto& row = alignment[r];
            for (std::size_t c = row.size() >= 2 ? row.size() - 2 : 0; c < row.size(); ++c) late = std::max(late, row[c]);
        }
        float early = 0;
        for (const auto& row : alignment) {
            for (std::size_t c = 0; c < std::min<std::size_t>(4, row.size()); ++c) early = std::max(early, row[c]);
        }
        started = !(late > ca::lateActivity || early < ca::earlyActivity);
    }

    // With width 10 this is reached at column 7; a text of three columns or fewer completes on the
    // first step.
    if (!complete) complete = textPosition >= width - 3;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        // Taken after this step's rows were appended, so the sums below begin with the next step's
        // rows.
        if (!completedAt) completedAt = alignment.size();
        // Each of the last three columns is summed separately: one held at 0.5 for ten rows
        // reaches 5 and counts as a long tail.
        const auto tailColumns = std::min(3, width);
        std::vector<float> tailSums(static_cast<std::size_t>(tailColumns), 0.0F);
        float repetition = 0;
        for (std::size_t r = *completedAt; r < alignment.size(); ++r) {
            const auto& row = alignment[r];
            for (int c = 0; c < tailColumns; ++c) tailSums[static_cast<std::size_t>(c)] += row[static_cast<std::size_t>(width - tailColumns + c)];
            // The width test keeps the range before the last five columns non-empty, so the
            // maximum can be dereferenced.
            if (width > 5) {
                const auto head = row.begin() + (width - 5);
                repetition += std::max(0.0F, *std::max_element(row.begin(), head));
            }
        }
        longTail = !tailSums.empty() && *std::max_element(tailSums.begin(), tailSums.end()) >= ca::longTailSum;
        alignmentRepetition = width > 5 && repetition > ca::repetitionTotal;
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > tokenMemory) {
            generatedTokens.erase(generatedTokens.begin(),
                                  generatedTokens.end() - static_cast<std::ptrdiff_t>(tokenMemory));
        }
    }
    const auto n = generatedTokens.size();
    // Two equal tokens in a row suffice once three are recorded: 5, 7, 7 triggers, an opening 7, 7
    // does not.
    const bool tokenRepetition = n >= 3 && generatedTokens[n - 1] == generatedTokens[n - 2];

    // Uses this row's position, not the tracked one.
    if (width > 5 && cur < width - 3) logits[static_cast<std::size_t>(eosIndex)] = blockedLogit;

    // Runs after the hold above and overwrites it, so a repeated token ends speech even with text
    // remaining.
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), blockedLogit);
        logits[static_cast<std::size_t>(eosIndex)] = forcedLogit;
    }

    // Counts calls, not rows: after a first call with several rows, the next one unmasks only
    // columns 0 and 1.
    ++currFramePos;
}

}  // namespace nimbrel
