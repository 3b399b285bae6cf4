#pragma once

// Mandarin readings written as the reading tables write them ("zi4",
// "qi[23]" for a tone either way, "(a b|c)" for either a b or c, Latin as
// written) and matched against the front end's phonemes.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPinyin.hpp"

namespace nimbrel::testing::mandarin {

// Spaces and punctuation out, as the reading tables compare.
inline std::string bare(const std::string& phonemes) {
    std::string out;
    for (const char c : phonemes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u)) continue;
        out += static_cast<char>(std::tolower(u));
    }
    return out;
}

// A reading is written as the tables write it: "zi4", "qi[23]" for a tone
// either way, "(a b|c)" for either a b or c, Latin as written.
using Alternatives = std::vector<std::string>;

inline Alternatives syllableForms(const std::string& token) {
    // Latin letters are passed on as written (CRM, Zoom), as the reading tables
    // take them.
    if (std::none_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || c == '['; })) {
        std::string lower;
        for (const char c : token) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {lower};
    }
    const auto open = token.find('[');
    if (open == std::string::npos) {
        const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
        EXPECT_TRUE(syllable.has_value()) << token;
        if (!syllable) return {token};
        const auto encoded = MandarinBopomofoMap::encode(syllable->base, syllable->tone, false);
        EXPECT_TRUE(encoded.has_value()) << token;
        return {encoded.value_or(token)};
    }
    Alternatives out;
    for (std::size_t i = open + 1; token[i] != ']'; ++i)
        for (const auto& form : syllableForms(token.substr(0, open) + token[i])) out.push_back(form);
    return out;
}

inline Alternatives runForms(const std::string& run) {
    Alternatives forms{""};
    std::string token;
    for (const char c : run + " ") {
        if (c != ' ') {
            token += c;
            continue;
        }
        if (token.empty()) continue;
        Alternatives next;
        for (const auto& head : forms)
            for (const auto& tail : syllableForms(token)) next.push_back(head + tail);
        forms = next;
        token.clear();
    }
    return forms;
}

inline std::vector<Alternatives> readingParts(const std::string& reading) {
    std::vector<Alternatives> out;
    std::string run;
    const auto flush = [&] {
        if (!run.empty()) out.push_back(runForms(run));
        run.clear();
    };
    for (std::size_t i = 0; i < reading.size(); ++i) {
        if (reading[i] == '(') {
            flush();
            const std::size_t close = reading.find(')', i);
            Alternatives group;
            const std::string inner = reading.substr(i + 1, close - i - 1) + "|";
            for (std::size_t at = 0, bar; (bar = inner.find('|', at)) != std::string::npos; at = bar + 1)
                for (const auto& form : runForms(inner.substr(at, bar - at))) group.push_back(form);
            out.push_back(group);
            i = close;
        } else if (reading[i] == ' ') {
            flush();
        } else {
            run += reading[i];
        }
    }
    flush();
    return out;
}

inline bool matches(const std::string& said, std::size_t at, const std::vector<Alternatives>& parts, std::size_t k) {
    if (k == parts.size()) return at == said.size();
    for (const auto& form : parts[k])
        if (said.compare(at, form.size(), form) == 0 && matches(said, at + form.size(), parts, k + 1)) return true;
    return false;
}

inline bool saidAs(const std::string& phonemes, const std::string& reading) {
    return matches(bare(phonemes), 0, readingParts(reading), 0);
}

}  // namespace nimbrel::testing::mandarin
