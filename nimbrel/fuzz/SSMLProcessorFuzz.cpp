// Reads arbitrary bytes as text with SSML markup for the synthesis front end.
// Processing never fails; text without a "<" comes back as it was, and the
// pronunciations come back in word order, each as written in its element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nimbrel/TTS/SSML/SSMLProcessor.hpp"
#include "nimbrel/TTS/SSML/SSMLTagParser.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto tags = nimbrel::SSMLTagParser::parse(text);
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto& range = tags[i].range;
        check(range.begin < range.end && range.end <= text.size());
        check(text[range.begin] == '<' && text[range.end - 1] == '>');
        if (i > 0) check(tags[i - 1].range.begin >= range.begin);
    }

    const auto result = nimbrel::SSMLProcessor::process(text);
    if (text.find('<') == std::string_view::npos || tags.empty()) check(result.text == text);
    std::int64_t previous = 0;
    for (const auto& override : result.phoneticOverrides) {
        check(override.wordIndex >= previous);
        previous = override.wordIndex;
        check(!override.tokens.empty());
        std::size_t bytes = 0;
        for (const auto& scalar : override.scalarTokens) bytes += scalar.size();
        check(bytes == override.raw.size());
    }
    return 0;
}
