// Masking and unmasking arbitrary text. The input is "names|companies|text"
// (names and companies separated by ';'); the first byte picks the piece size
// of the streamed unmasking and whether name tagging is out of time. Checks:
// masking twice with one value either works or fails closed, unmasking never
// fails, and a streamed answer restores what the whole answer restores.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/PseudonymizingBackend.hpp"
#include "core/Pseudonymizer.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/LanguageRecognizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            if (i > start) out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto parts = split(input, '|');
    if (parts.empty()) return 0;
    const std::string& text = parts.back();
    const auto names = parts.size() > 1 ? split(parts[0], ';') : std::vector<std::string>{};
    const auto companies = parts.size() > 2 ? split(parts[1], ';') : std::vector<std::string>{};

    orvanta::platform::FakeNameTagger tagger;
    orvanta::platform::FakeLanguageRecognizer recognizer;
    orvanta::platform::ManualClock clock;
    if (selector & 0x80) tagger.setOnTag([&] { clock.advance(std::chrono::seconds(1)); });
    orvanta::Pseudonymizer pseudonymizer(names, companies, {&tagger, &recognizer, &clock});

    std::string masked;
    try {
        masked = pseudonymizer.mask(text);
        masked += ' ' + pseudonymizer.mask(text);  // a second masking by the same value
    } catch (const orvanta::PseudonymizerError&) {
        return 0;  // failed closed: nothing would be sent
    }
    const std::string whole = pseudonymizer.unmask(masked);

    // Fed the masked answer in pieces, the streamed unmasker restores what
    // the whole answer restores: it never cuts one of its tokens. (Text of the
    // user's own that looks like a token could be cut; such text is left out.)
    const std::size_t piece = 1 + (selector & 0x3F);
    std::string streamed;
    orvanta::StreamingUnmasker unmasker(pseudonymizer);
    auto emit = [&](std::string_view restored) { streamed.append(restored); };
    for (std::size_t at = 0; at < masked.size(); at += piece)
        unmasker.push(std::string_view(masked).substr(at, piece), emit);
    unmasker.finish(emit);
    const bool tokenLike = text.find_first_of("[]_\\") != std::string::npos ||
                           text.find("\xEF\xBC\xBB") != std::string::npos ||  // full-width brackets
                           text.find("\xEF\xBC\xBD") != std::string::npos;
    if (!tokenLike && streamed != whole) std::abort();
    return 0;
}
