// Text that is not UTF-8 through the English normalisers and the engine's
// bridge: nothing ill-formed comes out, and what cannot be read is named.
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace englishFrontEndBadBytesTests {

using orvanta::platform::isValidUtf8;

const std::string kReplacement = "\xEF\xBF\xBD";

// Ill-formed sequences of each kind, inside ordinary English with numbers.
const std::vector<std::string> kBadTexts{
    "Call me at 5\xFF pm about the $20 refund.",
    "The caf\xE9 opens at 9:30.",                        // Latin-1 e acute
    "Room \xC0\xAF" "12 is booked.",                     // overlong slash
    "A surrogate \xED\xA0\x80 in 2024.",                 // UTF-16 surrogate
    "Cut short at the end \xE2\x82",                     // truncated euro sign
    "Mrs. Lee paid \x80\x80 $5.",                        // stray continuation bytes
    "\xF5\x80\x80\x80 and 7%",                           // past U+10FFFF
    "Mail jo\xFF" "e@example.com today.",               // inside an address
    "See https://example.com:80/a?q=1\xED\xA0\x80" "3 now.",  // inside a web address
};

using Normalize = std::function<std::string(const std::string&, std::vector<std::string>*)>;

void expectBadBytesNamed(const Normalize& normalize, const char* name) {
    for (const std::string& text : kBadTexts) {
        std::vector<std::string> unread;
        const std::string out = normalize(text, &unread);
        EXPECT_TRUE(isValidUtf8(out)) << name << ": ill-formed output for \"" << text << "\": " << out;
        EXPECT_EQ(unread, std::vector<std::string>{kReplacement}) << name << " on \"" << text << "\" gave " << out;
    }
    // Well-formed text names nothing, and keeps its letters from other scripts.
    for (const std::string text : {"The caf\xC3\xA9 opens at 9:30.", "Send 5 \xE2\x82\xAC to Zo\xC3\xAB."}) {
        std::vector<std::string> unread;
        const std::string out = normalize(text, &unread);
        EXPECT_TRUE(unread.empty()) << name << " on \"" << text << "\"";
        EXPECT_TRUE(isValidUtf8(out)) << name;
    }
}

TEST(EnglishFrontEndBadBytes, SharedNormalizerNamesThemAndNeverPassesThem) {
    expectBadBytesNamed(
        [](const std::string& t, std::vector<std::string>* u) {
            return nimbrel::EnglishTextNormalizer::normalizeForFrontend(t, u);
        },
        "shared");
}

TEST(EnglishFrontEndBadBytes, OrbenneNormalizerNamesThemAndNeverPassesThem) {
    expectBadBytesNamed(
        [](const std::string& t, std::vector<std::string>* u) { return nimbrel::OrbenneEnglishNormalizer::normalize(t, u); },
        "orbenne");
}

// The engine refuses text that is not UTF-8; its bridge reads the rest of the
// text all the same, with U+FFFD where the bad bytes were.
TEST(EnglishFrontEndBadBytes, EngineBridgeReadsAroundThem) {
    using nimbrel::NemoTextNormalizer::Language;
    for (const Language language : {Language::english, Language::french, Language::spanish}) {
        for (const std::string& text : kBadTexts) {
            const std::string out = nimbrel::NemoTextNormalizer::normalize(text, language);
            EXPECT_TRUE(isValidUtf8(out)) << "\"" << text << "\" gave " << out;
            EXPECT_NE(out.find(kReplacement), std::string::npos) << "\"" << text << "\" gave " << out;
        }
    }
    const std::string out = nimbrel::NemoTextNormalizer::normalize("It costs $20 \xFF today.", Language::english);
    EXPECT_EQ(out.find("$20"), std::string::npos) << "the engine did not read the text around the bad byte: " << out;
}

}  // namespace englishFrontEndBadBytesTests
