/*
 * Times the words of a decoded window and fits the segments' bounds to them. addWordTimestamps
 * drives the work: it pairs the segments' tokens with rows of alignment weights, warps those rows
 * onto the frames, turns the path's row changes into word times, then trims, merges and hands the
 * words out to the segments. The order matters: duration limits come from the raw words, and
 * overlong words are cut while sentence marks still stand as words of their own. Times count from
 * the window's start until the last step adds the seek offset. Malformed weights end in a thrown
 * WhisperError.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Logging.hpp"
#include "platform/Signal/Float16.hpp"
#include "tarrowind/Core/Text/SegmentSeeker.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace {

// Length of one column of the weights: 1500 columns make 30 s, and column 100 stands for 2.00 s.
constexpr float kFrameSeconds = 0.02F;
constexpr std::string_view kSentenceEndMarks[] = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};

// Compares the whole word, so a lone full stop matches but a word with a full stop attached does
// not.
bool isSentenceEnd(const std::string& word) {
    return std::find(std::begin(kSentenceEndMarks), std::end(kSentenceEndMarks), word) != std::end(kSentenceEndMarks);
}

// A word is in a punctuation set when the set's text contains it.
// An empty word counts as in no set, so it never removes its neighbour.
bool inSet(const std::string& set, const std::string& word) {
    return !word.empty() && set.find(word) != std::string::npos;
}

// Strips spaces and tabs but not line breaks. A blank word comes back empty, which inSet counts as
// no mark.
std::string trimmed(const std::string& word) {
    const auto first = word.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = word.find_last_not_of(" \t");
    return word.substr(first, last - first + 1);
}

bool beginsWithWhitespace(const std::string& word) {
    return !word.empty() && (word.front() == ' ' || word.front() == '\t' || word.front() == '\n');
}

}  // namespace

// Weights are subtracted from the cost, so heavy cells make a path cheap. A step moves on by one
// token, one frame or both, hence neither index ever falls along the path. The shape check must
// come first, because it keeps the reads of matrix.values in bounds.
AlignmentPath SegmentSeeker::dynamicTimeWarping(const AlignmentMatrix& matrix) const {
    if (matrix.shape.size() != 2 || matrix.shape[0] < 0 || matrix.shape[1] < 0 ||
        static_cast<std::size_t>(matrix.shape[0] * matrix.shape[1]) > matrix.values.size()) {
        throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    }
    const auto rows = static_cast<std::size_t>(matrix.shape[0]);
    const auto columns = static_cast<std::size_t>(matrix.shape[1]);
    const double infinity = std::numeric_limits<double>::infinity();
    // The extra row and column stand for the place before the first token and frame. Their
    // infinite cost, save at the corner, makes a path over finite weights start at the first token
    // and frame: cell (1,1) has only c0 finite, (1,2) only c2 and (2,1) only c1.
    std::vector<std::vector<double>> cost(rows + 1, std::vector<double>(columns + 1, infinity));
    std::vector<std::vector<std::int8_t>> trace(rows + 1, std::vector<std::int8_t>(columns + 1, -1));
    cost[0][0] = 0;
    // Border cells lead straight back to the corner. With no rows at all, backtrace still walks
    // every frame along row 0 instead of stopping at a -1.
    for (std::size_t j = 1; j <= columns; ++j) trace[0][j] = 2;
    for (std::size_t i = 1; i <= rows; ++i) trace[i][0] = 1;
    for (std::size_t i = 1; i <= rows; ++i) {
        for (std::size_t j = 1; j <= columns; ++j) {
            const double x = matrix.values[(i - 1) * columns + (j - 1)];
            const double c0 = cost[i - 1][j - 1] - x;
            const double c1 = cost[i - 1][j] - x;
            const double c2 = cost[i][j - 1] - x;
            if (c0 < c1 && c0 < c2) {
                cost[i][j] = c0;
                trace[i][j] = 0;
            } else if (c1 < c0 && c1 < c2) {
                cost[i][j] = c1;
                trace[i][j] = 1;
            } else {
                // A tie for the lowest cost also lands here, so the path then stays on the same
                // token and moves one frame.
                cost[i][j] = c2;
                trace[i][j] = 2;
            }
        }
    }
    return backtrace(trace);
}

// Walks from the last cell back to the corner, so the indices are gathered in reverse; the -1
// undoes the border offset. For 2 tokens and 3 frames with codes 0, 2, 0 met on the way, it pushes
// tokens 1, 0, 0 and frames 2, 1, 0, returned as 0, 0, 1 and 0, 1, 2. The rows of the table must
// be equally long.
AlignmentPath SegmentSeeker::backtrace(const std::vector<std::vector<std::int8_t>>& trace) const {
    AlignmentPath path;
    if (trace.empty()) return path;
    std::size_t i = trace.size() - 1;
    std::size_t j = trace[0].size() - 1;
    while (i > 0 || j > 0) {
        path.textIndices.push_back(static_cast<int>(i) - 1);
        path.timeIndices.push_back(static_cast<int>(j) - 1);
        switch (trace[i][j]) {
            case 0:
                --i;
                --j;
                break;
            case 1: --i; break;
            case 2: --j; break;
            default:
                // A table not made by the warping: stop rather than loop.
                i = 0;
                j = 0;
                break;
        }
    }
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<int>& wordTokenIds,
                                                     const AlignmentMatrix& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer,
                                                     const TranscriptionTimings&) const {
    const AlignmentPath path = dynamicTimeWarping(alignmentWeights);
    const WordTokens split = tokenizer.splitToWordTokens(wordTokenIds);
    // With fewer than two groups no word is timed, and the segments later keep the bounds they
    // came with.
    if (split.wordTokens.size() < 2) return {};

    std::vector<float> starts{0.0F};
    std::vector<float> ends;
    // A change of row ends one token and starts the next at the same time. Rows 0, 0, 1, 1, 2 over
    // frames 0 to 4 give starts 0, 0.04, 0.08 and, with the closing entry below, ends 0.04, 0.08,
    // 0.08.
    for (std::size_t k = 1; k < path.textIndices.size(); ++k) {
        if (path.textIndices[k] != path.textIndices[k - 1]) {
            const float time = static_cast<float>(path.timeIndices[k]) * kFrameSeconds;
            starts.push_back(time);
            ends.push_back(time);
        }
    }
    // The last token has no later row change, so it ends at the path's last frame. This also keeps
    // ends as long as starts.
    ends.push_back(static_cast<float>(path.timeIndices.empty() ? 1500 : path.timeIndices.back()) * kFrameSeconds);

    std::vector<WordTiming> words;
    // Row of the current word's first token; a word of m tokens runs from starts[h] to ends[h + m
    // - 1].
    std::size_t h = 0;
    for (std::size_t g = 0; g < split.wordTokens.size(); ++g) {
        const std::size_t m = split.wordTokens[g].size();
        // An empty group owns no row; at h = 0 the index h + m - 1 would wrap round and end the
        // loop.
        if (m == 0) continue;
        // The groups cover the tokens and the path has one row per token; a
        // shorter path (fewer rows than tokens) ends the words here.
        if (h + m - 1 >= ends.size() || h >= starts.size()) break;
        float logSum = 0;
        for (std::size_t r = h; r < h + m && r < tokenLogProbs.size(); ++r) logSum += tokenLogProbs[r];
        // The probability is the geometric mean over the tokens: logs of -0.1 and -0.3 give
        // exp(-0.2), about 0.82.
        words.push_back(WordTiming{split.words[g], split.wordTokens[g], starts[h], ends[h + m - 1],
                                   std::exp(logSum / static_cast<float>(m))});
        h += m;
    }
    return words;
}

// Takes the upper median of the positive durations, capped at 0.7 s, and twice that as the
// maximum. Durations 0.2, 0.3, 0.5 and 0.9 give 0.5 and 1.0. With no positive duration both are 0,
// which is harmless to the truncation, as no word is then longer than 0.
WordDurationConstraints SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) const {
    std::vector<float> durations;
    for (const auto& word : alignment) {
        const float duration = word.end - word.start;
        if (duration > 0) durations.push_back(duration);
    }
    float median = 0;
    if (!durations.empty()) {
        std::sort(durations.begin(), durations.end());
        median = durations[durations.size() / 2];
    }
    median = std::min(median, 0.7F);
    return {median, 2 * median};
}

// An overlong mark keeps its start and loses its tail; an overlong word right after a mark keeps
// its end and loses its head, so the pause falls between sentences. Other long words are left
// alone, and so is the first, which has no predecessor to look at.
std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                             float maxDuration) const {
    if (alignment.size() < 2) return alignment;
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        auto& word = alignment[i];
        if (word.end - word.start > maxDuration) {
            if (isSentenceEnd(word.word)) {
                word.end = word.start + maxDuration;
            } else if (isSentenceEnd(alignment[i - 1].word)) {
                word.start = word.end - maxDuration;
            }
        }
    }
    return alignment;
}

// A merge joins text and tokens in reading order but keeps the times and probability of the word,
// not of the mark.
std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         const std::string& prepended,
                                                         const std::string& appended) const {
    if (alignment.empty()) return alignment;

    // Prepended marks join the word that follows them.
    std::vector<WordTiming> first;
    // A leading mark is held back here, so first can still be empty when the loop merges that mark
    // into the next word.
    if (!inSet(prepended, trimmed(alignment[0].word))) first.push_back(alignment[0]);
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        const auto& previous = alignment[i - 1];
        const auto& current = alignment[i];
        // Leading whitespace tells an opening mark from a closing one: a quote attached to the
        // word before it is left for the second pass.
        if (!previous.word.empty() && beginsWithWhitespace(previous.word) && inSet(prepended, trimmed(previous.word))) {
            WordTiming merged = current;
            merged.word = previous.word + current.word;
            merged.tokens = previous.tokens;
            merged.tokens.insert(merged.tokens.end(), current.tokens.begin(), current.tokens.end());
            if (first.empty()) {
                first.push_back(std::move(merged));
            } else {
                // The last entry is the mark itself, pushed one round earlier; replacing it keeps
                // the mark from appearing twice.
                first.back() = std::move(merged);
            }
        } else {
            first.push_back(current);
        }
    }
    if (first.empty()) return first;

    // Appended marks join the word before them.
    std::vector<WordTiming> second{first[0]};
    for (std::size_t i = 1; i < first.size(); ++i) {
        const auto& previous = first[i - 1];
        const auto& current = first[i];
        if (!(previous.word.empty() ? false : previous.word.back() == ' ') && inSet(appended, trimmed(current.word))) {
            WordTiming merged = previous;
            merged.word = previous.word + current.word;
            merged.tokens.insert(merged.tokens.end(), current.tokens.begin(), current.tokens.end());
            second.back() = std::move(merged);
        } else {
            second.push_back(current);
        }
    }

    std::vector<WordTiming> kept;
    for (auto& word : second) {
        // Drops words whose entire text, blanks included, still lies in either set after both
        // passes.
        if (!word.word.empty() && !inSet(appended, word.word) && !inSet(prepended, word.word)) {
            kept.push_back(std::move(word));
        }
    }
    return kept;
}

// Here c is the median word duration and d the maximum one. Words are dealt out in order by
// counting text tokens, so the alignment must follow the order of the segments.
std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment, int seek,
    float lastSpeechTimestamp, float c, float d, const WhisperTokenizer& tokenizer) const {
    // seek counts samples at 16000 a second: 480000 gives 30 s.
    const float seekTime = static_cast<float>(seek) / 16000.0F;
    const int specialTokenBegin = tokenizer.specialTokens().specialTokenBegin;
    float lastSpeech = lastSpeechTimestamp;
    std::size_t wordIndex = 0;
    std::vector<TranscriptionSegment> updated;
    updated.reserve(segments.size());

    for (std::size_t p = 0; p < segments.size(); ++p) {
        TranscriptionSegment segment = segments[p];
        std::size_t textCount = 0;
        for (int token : segment.tokens) textCount += token < specialTokenBegin;
        std::size_t saved = 0;
        std::vector<WordTiming> words;
        // wordIndex runs on across segments, so each word is used once. A word goes whole to the
        // segment being filled, and once the words run out, later segments get none.
        while (wordIndex < mergedAlignment.size() && saved < textCount) {
            const WordTiming& word = mergedAlignment[wordIndex++];
            std::vector<int> kept;
            for (int token : word.tokens) {
                if (token < specialTokenBegin) kept.push_back(token);
            }
            if (kept.empty()) continue;
            // Special tokens are taken out of the word, so its text has to be decoded again from
            // what is left.
            std::string text = kept.size() == word.tokens.size() ? word.word : tokenizer.decode(kept);
            float start = pellomar::rounded(seekTime + word.start, 2);
            const float end = pellomar::rounded(seekTime + word.end, 2);
            // A word shorter than a quarter of the median is stretched back towards the previous
            // end, by half a median at most. With c = 0.4, a word at 5.00 to 5.04 starts at 4.90
            // if the previous one ended at 4.90, but at 4.80 if it ended at 4.50.
            if (end - start < c * 0.25F) {
                std::optional<float> reference;
                if (!words.empty()) {
                    reference = words.back().end;
                } else if (p >= 1) {
                    // Each round pushes exactly one segment, so updated[p - 1] exists and carries
                    // its adjusted end.
                    reference = updated[p - 1].end;
                }
                if (reference && start > *reference) {
                    start = pellomar::rounded(start - std::min(start - *reference, c * 0.5F), 2);
                }
            }
            const std::size_t keptCount = kept.size();
            words.push_back(WordTiming{std::move(text), std::move(kept), start, end, pellomar::rounded(word.probability, 2)});
            saved += keptCount;
        }

        if (!words.empty()) {
            auto& w0 = words[0];
            // After a pause of more than four medians, an overlong first word, or first pair, has
            // probably swallowed silence and is shortened from the front. With c = 0.5, d = 1,
            // last speech at 6.0 and words at 10.0 to 11.5 and 11.5 to 13.0, the boundary moves to
            // 12.0 and the first word starts at 11.0.
            if (w0.end - lastSpeech > 4 * c &&
                (w0.end - w0.start > d || (words.size() >= 2 && words[1].end - w0.start > 2 * d))) {
                if (words.size() >= 2 && words[1].end - words[1].start > d) {
                    const float boundary = std::max(words[1].end * 0.5F, words[1].end - d);
                    words[0].end = boundary;
                    words[1].start = boundary;
                }
                // Must follow the boundary change, since it measures back from the new end; it
                // never reaches into earlier speech.
                words[0].start = std::max(lastSpeech, words[0].end - d);
            }
            // If the word starts over 0.5 s before a segment start that lies within it, the
            // segment's time wins and the word is cut, keeping about a median's length. With c =
            // 0.5, a segment start of 10.0 and a word at 9.0 to 10.4, the word starts at 9.9.
            // Otherwise the segment takes the word's start.
            if (segment.start < words[0].end && segment.start - 0.5F > words[0].start) {
                words[0].start = std::max(0.0F, std::min(words[0].end - c, segment.start));
            } else {
                segment.start = words[0].start;
            }
            // The same rule mirrored for the end. In a one-word segment this is the word adjusted
            // just above, so its new start counts.
            auto& last = words.back();
            if (last.start < segment.end && segment.end + 0.5F < last.end) {
                last.end = std::max(last.start + c, segment.end);
            } else {
                segment.end = last.end;
            }
            // The next segment's pause is measured from here; a segment without words leaves the
            // mark where it was.
            lastSpeech = segment.end;
        }
        segment.words = std::move(words);
        updated.push_back(std::move(segment));
    }
    return updated;
}

// Special tokens take a row too, so rows and tokens stay in step; they are filtered out only when
// words are dealt to segments. Failure is thrown, never returned as an empty optional.
std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const MLMultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, int seek, int /*segmentSize*/, const std::string& prependPunctuations,
    const std::string& appendPunctuations, float lastSpeechTimestamp, const DecodingOptions& /*options*/,
    const TranscriptionTimings& timings) {
    std::vector<int> wordTokenIds;
    std::vector<std::size_t> rows;
    std::vector<float> logProbs;
    std::size_t row = 0;
    for (const auto& segment : segments) {
        for (std::size_t t = 0; t < segment.tokens.size(); ++t, ++row) {
            const int token = segment.tokens[t];
            wordTokenIds.push_back(token);
            rows.push_back(row);
            if (t < segment.tokenLogProbs.size()) {
                if (auto found = segment.tokenLogProbs[t].find(token); found != segment.tokenLogProbs[t].end()) {
                    logProbs.push_back(found->second);
                }
            }
        }
    }

    const auto& shape = alignmentWeights.shape();
    if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    const std::int64_t frames = shape.back();
    // Leading dimensions are folded into rows: [1, 448, 1500] offers 448. Zero frames offer none,
    // which avoids the division and rejects any tokens below.
    const std::int64_t available = frames > 0 ? alignmentWeights.count() / frames : 0;
    // The weights must hold one contiguous half-precision row per token.
    if (alignmentWeights.dataType() != orvanta::platform::ml::MLMultiArrayDataType::float16 ||
        !alignmentWeights.isContiguous() || static_cast<std::int64_t>(rows.size()) > available) {
        throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    }

    // Only the tokens' own rows are copied. The warping path always ends on the last row, so spare
    // rows would draw it past the last token.
    AlignmentMatrix matrix;
    matrix.shape = {static_cast<std::int64_t>(rows.size()), frames};
    matrix.values.resize(rows.size() * static_cast<std::size_t>(frames));
    const auto* source = alignmentWeights.data<orvanta::platform::signal::Float16>();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const auto* from = source + rows[k] * static_cast<std::size_t>(frames);
        for (std::int64_t f = 0; f < frames; ++f) {
            matrix.values[k * static_cast<std::size_t>(frames) + static_cast<std::size_t>(f)] = static_cast<float>(from[f]);
        }
    }
    pellomar::Logging::debug("Alignment weights shape: [" + std::to_string(matrix.shape[0]) + ", " +
                             std::to_string(matrix.shape[1]) + "]");

    auto alignment = findAlignment(wordTokenIds, matrix, logProbs, tokenizer, timings);
    const auto constraints = calculateWordDurationConstraints(alignment);
    alignment = truncateLongWordsAtSentenceBoundaries(std::move(alignment), constraints.max);
    if (!alignment.empty()) alignment = mergePunctuations(alignment, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(segments, alignment, seek, lastSpeechTimestamp, constraints.median,
                                         constraints.max, tokenizer);
}

}  // namespace tarrowind
