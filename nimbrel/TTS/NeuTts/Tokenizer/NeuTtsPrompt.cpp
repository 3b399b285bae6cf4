/*
 * Lays out the id sequence that the language model continues as speech, and turns generated ids
 * back into codec codes. A speaker file is parsed into codes and a transcript; the transcript and
 * the new text are normalized alike, encoded, and wrapped in marker tokens, with the reference
 * codes placed last. Both directions rest on one rule: a code's token id is the id of
 * "<|speech_0|>" plus the code. Failures surface as typed prompt errors or, for speaker data, as
 * decoding errors.
 */
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"

#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace nimbrel {
namespace neutts_prompt {

using Error = NeuTtsPrompt::PromptError;

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
    std::string out;
    for (const std::string_view name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::string describe(const Error::Case& kind) {
    // One overload for each case: a case added to the variant does not compile until it has its
    // message here.
    struct Describe {
        std::string operator()(const Error::UnknownSpeaker& c) const {
            return "Unknown speaker '" + c.name + "'. Available: " + joined(NeuTtsConstants::speakers);
        }
        std::string operator()(const Error::UnknownEmotion& c) const {
            return "Unknown emotion '" + c.name + "'. Available: " + joined(NeuTtsConstants::emotions);
        }
        std::string operator()(const Error::MissingSpecialToken& c) const {
            return "Special token " + c.token + " missing from tokenizer vocabulary";
        }
        std::string operator()(const Error::PromptTooLong& c) const {
            return "Prompt is " + std::to_string(c.count) + " tokens; prefill window is " + std::to_string(c.limit) +
                   ". Use shorter text.";
        }
    };
    return std::visit(Describe{}, kind);
}

// Stops at a missing marker, so no prompt is built with a hole in its layout.
int special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    if (const auto id = tokenizer.tokenId(token)) return *id;
    throw Error(Error::MissingSpecialToken{token});
}

// Curly quotes to straight ones, then compatibility composition (ligatures,
// full-width forms).
std::string normalized(std::string_view text) {
    // Compatibility composition leaves curly quotes as they are, so they need this table of their
    // own.
    static constexpr std::pair<std::string_view, std::string_view> quotes[] = {
        {"\u2018", "'"}, {"\u2019", "'"}, {"\u201C", "\""}, {"\u201D", "\""}};
    std::string out(text);
    for (const auto& [from, to] : quotes) {
        // The search resumes after the replacement, whose length differs from the match: three
        // bytes become one.
        for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
        }
    }
    return compatibilityComposedText(out);
}

void append(std::vector<int>& ids, const std::vector<int>& more) { ids.insert(ids.end(), more.begin(), more.end()); }

}  // namespace neutts_prompt

namespace np = neutts_prompt;

std::string NeuTtsPrompt::PromptError::describe(const Case& c) { return np::describe(c); }

std::vector<int> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                        const SpeakerReference& reference, std::string_view emotion) {
    const auto& emotions = NeuTtsConstants::emotions;
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) {
        throw PromptError(PromptError::UnknownEmotion{std::string(emotion)});
    }
    const std::string referenceText = np::normalized(reference.text);
    const std::string spokenText = np::normalized(text);

    std::vector<int> textIds;
    // The neutral prompt carries no emotion token, so transcript and text are encoded as one
    // string joined by a space. With another emotion the two are encoded apart around the tag, and
    // no merge can span it.
    if (emotion == "neutral") {
        textIds = tokenizer.encode(referenceText + " " + spokenText);
    } else {
        std::string tag = "<|";
        // Only ASCII letters change, whatever the locale: "abc" would become "<|ABC|>".
        for (const char c : emotion) tag += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        tag += "|>";
        // The tag is looked up as one id because encode would split its text like ordinary words.
        const int emotionId = np::special(tokenizer, tag);
        textIds = tokenizer.encode(referenceText);
        textIds.push_back(emotionId);
        np::append(textIds, tokenizer.encode(spokenText));
    }

    const int speechBase = np::special(tokenizer, "<|speech_0|>");
    const int promptStart = np::special(tokenizer, "<|TEXT_PROMPT_START|>");
    const int promptEnd = np::special(tokenizer, "<|TEXT_PROMPT_END|>");
    const int generationStart = np::special(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<int> ids;
    // The 3 stands for the markers pushed below: prompt start, prompt end and generation start.
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(promptStart);
    np::append(ids, textIds);
    ids.push_back(promptEnd);
    ids.push_back(generationStart);
    // No end marker follows the codes, so the sequence stops inside the speech span and generation
    // carries on from there.
    for (const int code : reference.codes) {
        // The sum is taken in 64 bits, since it can exceed an int: base 1000 and code 2147483647
        // give 2147484647, which is refused.
        const std::int64_t id = static_cast<std::int64_t>(speechBase) + code;
        if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) {
            throw SpeakerReference::DecodingError("speaker reference code " + std::to_string(code) + " has no token id");
        }
        ids.push_back(static_cast<int>(id));
    }

    const auto limit = static_cast<std::size_t>(NeuTtsConstants::prefillLength);
    // The count covers markers, transcript, text and reference codes together; a prompt of exactly
    // the limit passes.
    if (ids.size() > limit) throw PromptError(PromptError::PromptTooLong{ids.size(), limit});
    return ids;
}

// Reverses the offset used when building the prompt. With base 1000, id 1005 gives code 5, while
// 999 gives -1 and is dropped, as is 1000 + codebookSize.
std::vector<int> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer& tokenizer, std::span<const int> ids) {
    const std::int64_t base = np::special(tokenizer, "<|speech_0|>");
    std::vector<int> codes;
    codes.reserve(ids.size());
    for (const int id : ids) {
        const std::int64_t code = id - base;
        if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(static_cast<int>(code));
    }
    return codes;
}

// The JSON library finds this function and from_json by argument type, so both must stay in this
// namespace and agree on the two keys.
void to_json(nlohmann::json& json, const NeuTtsPrompt::SpeakerReference& reference) {
    json = nlohmann::json{{"codes", reference.codes}, {"text", reference.text}};
}

void from_json(const nlohmann::json& json, NeuTtsPrompt::SpeakerReference& reference) {
    using DecodingError = NeuTtsPrompt::SpeakerReference::DecodingError;
    if (!json.is_object()) throw DecodingError("speaker reference is not an object");
    const auto codes = json.find("codes");
    const auto text = json.find("text");
    if (codes == json.end() || !codes->is_array()) throw DecodingError("speaker reference has no codes array");
    if (text == json.end() || !text->is_string()) throw DecodingError("speaker reference has no text");
    // Decoding fills a local value that is moved out at the end, so a throw midway leaves the
    // caller's reference unchanged.
    NeuTtsPrompt::SpeakerReference decoded;
    decoded.codes.reserve(codes->size());
    for (const nlohmann::json& code : *codes) {
        // Unsigned and signed numbers are tested apart, because reading a huge unsigned value as
        // signed would wrap it into range. A number written as 3.0 is a float to the library and
        // is refused.
        const bool fits = (code.is_number_unsigned() &&
                           code.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) ||
                          (code.is_number_integer() && !code.is_number_unsigned() &&
                           code.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                           code.get<std::int64_t>() <= std::numeric_limits<int>::max());
        if (!fits) throw DecodingError("speaker reference code is not a 32-bit integer");
        decoded.codes.push_back(code.get<int>());
    }
    decoded.text = text->get<std::string>();
    reference = std::move(decoded);
}

NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::decode(std::string_view json) {
    // With exceptions turned off, a syntax error yields a discarded value, which becomes a
    // DecodingError rather than the library's own parse error.
    const nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded()) throw DecodingError("speaker reference is not valid JSON");
    // Goes through from_json above, which checks the shape and throws the remaining decoding
    // errors.
    return root.get<SpeakerReference>();
}

NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::load(const std::filesystem::path& url) {
    return decode(orvanta::platform::files::readFile(url));
}

// The library's dump throws its own type error when the transcript is not valid UTF-8.
std::string NeuTtsPrompt::SpeakerReference::encode() const { return nlohmann::json(*this).dump(); }

}  // namespace nimbrel
