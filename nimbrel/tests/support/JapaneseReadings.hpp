#pragma once

// Japanese text read on the program's path (the shared normaliser, then the
// front end over Debian's ipadic, no word list) and compared, in phonemes,
// with kana a test's own rules wrote.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "nimbrel/tests/support/JapaneseNumberWords.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nimbrel::testing::japanese {

inline const std::filesystem::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";

struct Reader {
    const orvanta::testing::TempDir dir;
    std::unique_ptr<JapaneseTokenizer> tokenizer;
    const JapaneseCutlet::DictionaryWords none;

    Reader() {
        convertDebianDictionary(ipadic, dir / "ipadic", 8, 7);
        tokenizer = std::make_unique<JapaneseTokenizer>(std::make_shared<const JapaneseMecabDictionary>(dir / "ipadic"));
    }
    std::string say(const std::string& text, std::vector<std::string>* unread = nullptr) const {
        return JapaneseCutlet::phonemize(JapaneseCutlet::throughNormalizer(text), *tokenizer, none, unread);
    }
};

// Spaces and punctuation out; a vowel written long and a vowel written twice
// are one sound.
inline std::string comparable(const std::string& phonemes) {
    std::string out;
    for (const char c : phonemes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u)) continue;
        out += static_cast<char>(u);
    }
    // The marks brackets and dashes become, which are not said.
    for (const std::string mark : {"—", "…", "«", "»", "“", "”"})
        for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark)) out.erase(at, mark.size());
    for (const std::string vowel : {"a", "i", "ɯ", "ɨ", "e", "o"})
        for (auto at = out.find(vowel + "ː"); at != std::string::npos; at = out.find(vowel + "ː", at))
            out.replace(at, vowel.size() + std::string("ː").size(), vowel + vowel);
    return out;
}

// The う of ゅう and ょう is the length of the vowel before it (きゅう is said きゅー).
inline std::string kanaPhonemes(std::string kana) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ゅう", "ゅー"}, {"ょう", "ょー"}})
        for (auto at = kana.find(from); at != std::string::npos; at = kana.find(from, at)) kana.replace(at, from.size(), to);
    return comparable(JapaneseCutlet::romajiWord({kana, JapaneseCutlet::katakanaToHiragana(kana), 6}));
}

// ん is said by what follows it; either side's ɴ stands for any nasal.
inline bool sameSound(const std::string& said, const std::string& expected) {
    static const std::string uvular = "ɴ";
    static const std::array<std::string, 5> nasals{"ɴ", "m", "ŋ", "ɲ", "n"};
    const auto nasalAt = [&](const std::string& s, std::size_t at) -> std::size_t {
        for (const std::string& n : nasals)
            if (s.compare(at, n.size(), n) == 0) return n.size();
        return 0;
    };
    std::size_t a = 0, b = 0;
    while (a < said.size() && b < expected.size()) {
        const bool uvularA = said.compare(a, uvular.size(), uvular) == 0;
        const bool uvularB = expected.compare(b, uvular.size(), uvular) == 0;
        if (uvularA || uvularB) {
            const std::size_t na = nasalAt(said, a), nb = nasalAt(expected, b);
            if (na == 0 || nb == 0) return false;
            a += na;
            b += nb;
        } else if (said[a] == expected[b]) {
            ++a;
            ++b;
        } else {
            return false;
        }
    }
    return a == said.size() && b == expected.size();
}

// A sign among `signs` that reached the phonemes as it is, or a capital
// letter: the voice says nothing for either.
inline std::string signCopied(const std::string& phonemes, std::initializer_list<std::string_view> signs) {
    for (const std::string_view sign : signs)
        if (phonemes.find(sign) != std::string::npos) return std::string(sign);
    for (const char c : phonemes)
        if (c >= 'A' && c <= 'Z') return std::string(1, c);
    return "";
}

// A written form, the kana the rules say for it, and others speakers give.
struct ReadingCase {
    std::string kind, input, reading;
    std::vector<std::string> heard{};
};

// Each case read by ours against its kana: agreeing, as heard, or listed in
// `left` with its reason; anything else fails, as does a listed case that
// agrees now, a word left unread, an unsaid sign reaching the phonemes (but
// for a listed case), and a
// class under its floor of agreement with the rules' first reading.
inline void expectReadingsByClass(const Reader& reader, const char* title, const std::vector<ReadingCase>& all,
                                  const std::map<std::string, std::string>& left,
                                  const std::map<std::string, std::size_t>& floors,
                                  std::initializer_list<std::string_view> unsaidSigns) {
    struct Tally {
        std::size_t agree = 0, heard = 0, left = 0, total = 0;
    };
    std::map<std::string, Tally> perKind;
    std::vector<std::string> kinds;
    std::set<std::string> apart;
    for (const ReadingCase& c : all) {
        if (!perKind.contains(c.kind)) kinds.push_back(c.kind);
        Tally& tally = perKind[c.kind];
        ++tally.total;
        std::vector<std::string> unread;
        const std::string phonemes = reader.say(c.input, &unread);
        const std::string said = comparable(phonemes);
        EXPECT_TRUE(unread.empty()) << "[" << c.kind << "] " << c.input << ": left unread " << unread.front();
        if (!left.contains(c.input)) {
            EXPECT_EQ(signCopied(phonemes, unsaidSigns), "") << "[" << c.kind << "] " << c.input << ": a sign passed on unsaid";
        }
        if (sameSound(said, kanaPhonemes(c.reading))) {
            ++tally.agree;
            continue;
        }
        apart.insert(c.input);
        bool heard = false;
        for (const std::string& h : c.heard) heard = heard || sameSound(said, kanaPhonemes(h));
        if (heard) {
            ++tally.heard;
            std::printf("  also heard, %s: %s\n", c.input.c_str(), said.c_str());
            continue;
        }
        if (left.contains(c.input)) {
            ++tally.left;
            continue;
        }
        ADD_FAILURE() << "[" << c.kind << "] " << c.input << ": ours " << said << " (" << phonemes << "), expected "
                      << c.reading << " " << kanaPhonemes(c.reading);
    }
    for (const auto& [input, note] : left) EXPECT_TRUE(apart.contains(input)) << input << " was listed (" << note << ") but agrees now";
    for (const std::string& kind : kinds) {
        const Tally& t = perKind[kind];
        std::printf("%s, %s: %zu of %zu as the rules, %zu as also heard, %zu left\n", title, kind.c_str(), t.agree, t.total,
                    t.heard, t.left);
        if (const auto floor = floors.find(kind); floor != floors.end()) EXPECT_GE(t.agree, floor->second) << kind;
        else ADD_FAILURE() << "no floor for " << kind;
    }
}

// The letters' names as Japanese says them; the second, where there is one,
// is heard as much (えっち, ぶい against ゔぃー, ぜっと against ずぃー).
inline const std::array<std::pair<const char*, const char*>, 26> letterNames{{
    {"えー", ""},
    {"びー", ""},
    {"しー", ""},
    {"でぃー", "でー"},
    {"いー", ""},
    {"えふ", ""},
    {"じー", ""},
    {"えいち", "えっち"},
    {"あい", ""},
    {"じぇー", ""},
    {"けー", ""},
    {"える", ""},
    {"えむ", ""},
    {"えぬ", ""},
    {"おー", ""},
    {"ぴー", ""},
    {"きゅー", ""},
    {"あーる", ""},
    {"えす", ""},
    {"てぃー", "てー"},
    {"ゆー", ""},
    {"ぶい", "ゔぃー"},
    {"だぶりゅー", "だぶる"},
    {"えっくす", ""},
    {"わい", ""},
    {"ぜっと", "ずぃー"},
}};

// Capitals said letter by letter: the first names, and every reading with
// one letter said by its second name.
inline std::pair<std::string, std::vector<std::string>> spelledLetters(const std::string& capitals) {
    std::string first;
    for (const char c : capitals) first += letterNames[static_cast<std::size_t>(c - 'A')].first;
    std::vector<std::string> heard;
    for (std::size_t k = 0; k < capitals.size(); ++k) {
        const auto& [one, other] = letterNames[static_cast<std::size_t>(capitals[k] - 'A')];
        if (std::string(other).empty()) continue;
        std::string v;
        for (std::size_t j = 0; j < capitals.size(); ++j)
            v += j == k ? other : letterNames[static_cast<std::size_t>(capitals[j] - 'A')].first;
        heard.push_back(v);
    }
    // え + い said long, as ipadic's spelling is read (えーち).
    for (std::string& h : std::vector<std::string>(heard))
        if (const auto at = h.find("えいち"); at != std::string::npos)
            heard.push_back(h.replace(at, std::string("えいち").size(), "えーち"));
    if (const auto at = first.find("えいち"); at != std::string::npos) {
        std::string v = first;
        heard.push_back(v.replace(at, std::string("えいち").size(), "えーち"));
    }
    return {first, heard};
}

// The same digits with the groups' hyphens said の, as heard too.
inline std::string spelledWithNo(const std::string& written) {
    std::string said, group;
    for (const char c : written + "-") {
        if (c >= '0' && c <= '9') {
            group += c;
            continue;
        }
        if (group.empty()) continue;
        said += (said.empty() ? "" : "の") + spelled(group);
        group.clear();
    }
    return said;
}

}  // namespace nimbrel::testing::japanese
