#pragma once

// Written forms checked class by class against espeak-ng: the sound the front
// end gives each form against the reference's sound of the words a speaker
// says for it. Every form apart must be listed with its reason, every listed
// form must still be apart, and each class keeps its floor.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/tests/support/EspeakReference.hpp"

namespace nimbrel::testing::classAgreement {

// Whether the expected words hold any of `pieces`: how disagreements are
// listed by what the reference says otherwise.
inline bool containsAny(const std::string& words, std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) {
        if (words.find(piece) != std::string::npos) return true;
    }
    return false;
}

enum class Why {
    reference,  // espeak-ng says the words wrong
    bothHeard,  // ours is another reading speakers use; its words are checked too
    oursLeft,   // a fault of ours, left
};

struct Known {
    Why why;
    std::string note;
    std::string heardAs;  // bothHeard: the words of our reading
};

struct Case {
    std::string kind;
    std::string input;
    std::string words;
};

// Hand rows of one class: each text and the words it must be read as.
using Rows = std::vector<std::pair<std::string, std::string>>;

inline void addRows(std::vector<Case>& out, const char* kind, const Rows& rows) {
    for (const auto& [input, words] : rows) out.push_back({kind, input, words});
}

struct Check {
    const char* language;  // as the figures are printed ("French", "Spanish")
    const char* voice;     // espeak-ng's
    // The front end's sound of a written form, with the words it left unread.
    std::function<std::string(const std::string&, std::vector<std::string>*)> ours;
    // The comparable letters of the reference's IPA.
    std::function<std::string(const std::string&)> sound;
};

inline void expectAgreement(const Check& check, const std::vector<Case>& all, const std::map<std::string, Known>& known,
                            const std::map<std::string, std::size_t>& floors) {
    std::vector<std::string> words;
    for (const Case& c : all) words.push_back(c.words);
    for (const auto& [input, entry] : known) {
        if (entry.why == Why::bothHeard) words.push_back(entry.heardAs);
    }
    const auto reference = espeakIpaOfEach(check.voice, words);
    ASSERT_TRUE(reference.has_value());
    const auto theirs = [&](std::size_t k) { return check.sound(withoutLanguageSwitches((*reference)[k])); };

    std::map<std::string, std::pair<std::size_t, std::size_t>> perKind;  // agreeing, all
    std::vector<std::string> kinds;
    std::set<std::string> apart;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const Case& c = all[k];
        if (!perKind.contains(c.kind)) kinds.push_back(c.kind);
        auto& [agreeing, count] = perKind[c.kind];
        ++count;
        std::vector<std::string> unread;
        const std::string mine = check.ours(c.input, &unread);
        EXPECT_TRUE(unread.empty()) << c.input << ": " << unread.front();
        if (mine == theirs(k)) {
            ++agreeing;
            continue;
        }
        apart.insert(c.input);
        if (!known.contains(c.input)) {
            ADD_FAILURE() << "[" << c.kind << "] " << c.input << " (" << c.words << "): ours " << mine << ", reference "
                          << theirs(k);
        }
    }
    std::size_t at = all.size();
    std::map<Why, std::size_t> byReason;
    std::map<std::string, std::size_t> byNote;
    for (const auto& [input, entry] : known) {
        EXPECT_TRUE(apart.contains(input)) << input << " was listed (" << entry.note << ") but agrees now";
        ++byReason[entry.why];
        ++byNote[entry.note];
        if (entry.why != Why::bothHeard) continue;
        // The other reading is pinned: ours must say its words.
        EXPECT_EQ(check.ours(input, nullptr), theirs(at)) << input << " is listed as said " << entry.heardAs;
        ++at;
    }
    for (const std::string& kind : kinds) {
        std::printf("%s, %s: %zu of %zu agree with espeak-ng\n", check.language, kind.c_str(),
                    perKind[kind].first, perKind[kind].second);
        if (const auto floor = floors.find(kind); floor != floors.end()) {
            EXPECT_GE(perKind[kind].first, floor->second) << kind;
        } else {
            ADD_FAILURE() << "no floor for " << kind;
        }
    }
    std::printf("Listed apart: %zu espeak-ng's error, %zu both readings heard, %zu ours left\n", byReason[Why::reference],
                byReason[Why::bothHeard], byReason[Why::oursLeft]);
    for (const auto& [note, count] : byNote) std::printf("  %zu: %s\n", count, note.c_str());
}

}  // namespace nimbrel::testing::classAgreement
