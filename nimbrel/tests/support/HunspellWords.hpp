#pragma once

// The words of a Debian hunspell dictionary as an independent word list for
// the front ends' checks: its entries, and the forms its suffix rules make of
// them (plurals, feminines, conjugations), one level deep. Prefix rules and
// compounding are left out; the files are read as UTF-8, with the flags as the
// affix file declares them: two letters ("FLAG long", hunspell-fr), one
// character ("FLAG UTF-8", hunspell-es) or one byte.

#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testing {

struct HunspellWords {
    std::set<std::string> lemmas;  // the dictionary's entries as written (a verb's infinitive)
    std::set<std::string> forms;   // the words: lemmas that stand alone and every suffixed form
};

namespace hunspellDetail {

// A rule's condition ("[^e][knmrt]", "al", "."), one part a letter: the
// letters it may be, or may not be when negated.
struct Condition {
    std::vector<std::pair<std::u32string, bool>> parts;
    bool malformed = false;  // an unclosed bracket: holds for no stem
};

inline Condition parsedCondition(const std::u32string& condition) {
    Condition out;
    if (condition == U".") return out;
    for (std::size_t i = 0; i < condition.size();) {
        if (condition[i] == U'[') {
            const std::size_t close = condition.find(U']', i);
            if (close == std::u32string::npos) {
                out.malformed = true;
                return out;
            }
            const bool negated = close > i + 1 && condition[i + 1] == U'^';
            out.parts.emplace_back(condition.substr(i + (negated ? 2 : 1), close - i - (negated ? 2 : 1)), negated);
            i = close + 1;
        } else {
            out.parts.emplace_back(condition[i] == U'.' ? std::u32string() : std::u32string(1, condition[i]),
                                   condition[i] == U'.');
            ++i;
        }
    }
    return out;
}

// Whether the condition holds against the end of a stem.
inline bool conditionHolds(const Condition& condition, const std::u32string& stem) {
    const auto& parts = condition.parts;
    if (condition.malformed || parts.size() > stem.size()) return false;
    const std::size_t start = stem.size() - parts.size();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const bool in = parts[k].first.find(stem[start + k]) != std::u32string::npos;
        if (in == parts[k].second) return false;
    }
    return true;
}

}  // namespace hunspellDetail

// None when either file cannot be read.
inline std::optional<HunspellWords> readHunspellWords(const std::string& affPath, const std::string& dicPath) {
    std::ifstream aff(affPath);
    std::ifstream dic(dicPath);
    if (!aff || !dic) return std::nullopt;
    struct Suffix {
        std::string strip;
        std::string add;
        hunspellDetail::Condition condition;
    };
    std::map<std::string, std::vector<Suffix>> suffixes;
    std::string needAffix;
    enum class Flags { byte, pair, character } flagKind = Flags::byte;
    for (std::string line; std::getline(aff, line);) {
        std::istringstream fields(line);
        std::string kind, flag, strip, add, condition;
        fields >> kind >> flag;
        if (kind == "FLAG") flagKind = flag == "long" ? Flags::pair : flag == "UTF-8" ? Flags::character : Flags::byte;
        if (kind == "NEEDAFFIX") needAffix = flag;
        if (kind != "SFX" || !(fields >> strip >> add >> condition)) continue;
        add = add.substr(0, add.find('/'));
        suffixes[flag].push_back({strip == "0" ? "" : strip, add == "0" ? "" : add,
                                  hunspellDetail::parsedCondition(kokoroText::scalars(condition))});
    }
    // The flags of an entry one by one.
    const auto flagsOf = [&](const std::string& flags) {
        std::vector<std::string> out;
        if (flagKind == Flags::pair) {
            for (std::size_t k = 0; k + 1 < flags.size(); k += 2) out.push_back(flags.substr(k, 2));
        } else if (flagKind == Flags::character) {
            for (const char32_t c : kokoroText::scalars(flags)) out.push_back(kokoroText::utf8(std::u32string(1, c)));
        } else {
            for (const char c : flags) out.emplace_back(1, c);
        }
        return out;
    };
    HunspellWords words;
    std::string line;
    std::getline(dic, line);  // the entry count
    while (std::getline(dic, line)) {
        const std::string entry = line.substr(0, line.find_first_of(" \t"));
        const std::size_t slash = entry.find('/');
        const std::string stem = entry.substr(0, slash);
        const std::string flags = slash == std::string::npos ? "" : entry.substr(slash + 1);
        if (stem.empty()) continue;
        const std::vector<std::string> entryFlags = flagsOf(flags);
        const bool needsAffix = std::find(entryFlags.begin(), entryFlags.end(), needAffix) != entryFlags.end();
        words.lemmas.insert(stem);
        if (!needsAffix) words.forms.insert(stem);
        const std::u32string stemScalars = kokoroText::scalars(stem);
        for (const std::string& entryFlag : entryFlags) {
            const auto rules = suffixes.find(entryFlag);
            if (rules == suffixes.end()) continue;
            for (const Suffix& rule : rules->second) {
                if (!stem.ends_with(rule.strip) || !hunspellDetail::conditionHolds(rule.condition, stemScalars)) continue;
                words.forms.insert(stem.substr(0, stem.size() - rule.strip.size()) + rule.add);
            }
        }
    }
    return words;
}

}  // namespace nimbrel::testing
