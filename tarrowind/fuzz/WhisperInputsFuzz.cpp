// Outside input the Whisper package reads: channel modes in their keyed JSON
// form, model repository listings turned into model folder names, and
// decoded token lists cut into segments and words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarrowind/Core/Audio/AudioProcessing.hpp"
#include "tarrowind/Core/Text/SegmentSeeker.hpp"
#include "tarrowind/Utilities/ModelUtilities.hpp"
#include "tarrowind/Utilities/TextUtilities.hpp"

namespace {

// A stand-alone tokenizer with fixed answers: the segment and word code gets predictable text and
// words for any id, with no vocabulary to load.
class PieceTokenizer : public tarrowind::WhisperTokenizer {
public:
    std::vector<int> encode(std::string_view) const override { return {}; }
    // One letter per token keeps text length equal to token count: three tokens give "aaa".
    std::string decode(const std::vector<int>& tokens) const override { return std::string(tokens.size(), 'a'); }
    std::optional<int> convertTokenToId(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> convertIdToToken(int) const override { return std::nullopt; }
    tarrowind::SpecialTokens specialTokens() const override {
        tarrowind::SpecialTokens s;
        // These two limits must agree with the 200 and 220 passed to findSeekPointAndSegments
        // below, or the seeker and the tokenizer would class the same token differently.
        s.endToken = s.specialTokenBegin = 200;
        s.timeTokenBegin = 220;
        return s;
    }
    std::set<int> allLanguageTokens() const override { return {}; }
    tarrowind::WordTokens splitToWordTokens(const std::vector<int>& ids) const override {
        tarrowind::WordTokens out;
        for (int id : ids) {
            // Each id becomes a word of its own, with words and wordTokens kept parallel. Id 6
            // gives " w" and id 7 gives ".", so the input decides where words and punctuation
            // meet.
            out.words.push_back(id % 3 == 0 ? " w" : ".");
            out.wordTokens.push_back({id});
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)tarrowind::encodeChannelMode(tarrowind::decodeChannelMode(text));
    } catch (const tarrowind::ChannelModeDecodingError&) {
    }

    std::vector<std::string> paths;
    std::size_t start = 0;
    // The comparison includes the end so that an empty last line still counts: "a\n" gives "a" and
    // "", and empty input gives one empty path.
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        paths.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    (void)tarrowind::ModelUtilities::formatModelFiles(paths);

    // Bytes as tokens (0..255: text below 200, specials, timestamps from 220).
    tarrowind::DecodingResult result;
    // At most 512 bytes become tokens, which bounds the work per input. Each token has one log
    // probability entry, so the two lists stay the same length.
    for (std::size_t i = 0; i < size && i < 512; ++i) {
        result.tokens.push_back(data[i]);
        result.tokenLogProbs.push_back({{data[i], -0.5F}});
    }
    PieceTokenizer tokenizer;
    tarrowind::SegmentSeeker seeker;
    auto seeked = seeker.findSeekPointAndSegments(result, {}, 0, 16000, 480000, 16000, 220, 200, tokenizer);
    (void)tarrowind::TextUtilities::compressionRatio(result.tokens);
    // Tokens are empty exactly when size is 0, so this check also guards data[0] and the remainder
    // by size below.
    if (seeked.segments && !result.tokens.empty()) {
        std::size_t rows = 0;
        // The weights need one row for each token that the segments hold, which need not equal the
        // number of tokens read.
        for (const auto& s : *seeked.segments) rows += s.tokens.size();
        // The first byte sets 1 to 40 columns, never zero: 85 gives 1 + 5 = 6.
        const std::int64_t frames = 1 + static_cast<std::int64_t>(data[0] % 40);
        orvanta::platform::ml::MLMultiArray weights({static_cast<std::int64_t>(rows), frames},
                                                    orvanta::platform::ml::MLMultiArrayDataType::float16);
        // The weights reuse the input from its start when it runs out, scaled to 0..1: byte 51
        // becomes 0.2.
        for (std::int64_t i = 0; i < weights.count(); ++i) {
            weights.data<orvanta::platform::signal::Float16>()[i] =
                orvanta::platform::signal::Float16(static_cast<float>(data[static_cast<std::size_t>(i) % size]) / 255.0F);
        }
        // Any standard exception counts as a refusal here; only a crash or a sanitizer report ends
        // the run.
        try {
            (void)seeker.addWordTimestamps(*seeked.segments, weights, tokenizer, 16000, 480000, "\"'([{-",
                                           "\"'.,!?:)]}", 0, {}, {});
        } catch (const std::exception&) {
        }
    }
    return 0;
}
