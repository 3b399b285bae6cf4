/*
 * Turns the spelling of one Spanish word into phonemes with stress marks. phonemizeWord normalises
 * the letters, has segment turn them into phones, syllabify group those and stressedSyllable pick
 * the stress, then writes the syllables out in order. The stages share one vector of segments:
 * syllables hold indices into it, and syllabify changes some glides to vowels in place, so it must
 * run before stress is chosen or text is written. Adverbs in -mente are split first, and their
 * stem goes through the same path on its own.
 */
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel::SpanishG2P {

namespace {

// Glide is a provisional kind: an i or u without an accent starts as one, and syllabify decides
// which become full vowels.
enum class SegmentKind { consonant, vowel, glide };

// Segments do not match letters one to one: x may give two, ch gives one, and an h inside a word
// gives a consonant with an empty phone. `accented` records a written accent, which the phone
// itself no longer shows.
struct Segment {
    std::string phone;
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
};

// The numbers are positions in the segment vector, not in the word's letters.
struct Syllable {
    std::vector<std::size_t> onset;
    std::vector<std::size_t> nucleus;
    std::vector<std::size_t> coda;
};

// Strings rather than characters, because the accented letters and ñ take two bytes in UTF-8.
constexpr std::string_view spanishLetters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
                                               "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v",
                                               "w", "x", "y", "z", "á", "é", "í", "ó", "ú", "ü", "ñ"};

bool isSpanishLetter(std::string_view c) {
    for (std::string_view letter : spanishLetters) {
        if (c == letter) return true;
    }
    return false;
}

bool isVowelLetter(std::string_view c) {
    static const std::unordered_set<std::string_view> letters{"a", "e", "i", "o", "u", "á",
                                                              "é", "í", "ó", "ú", "ü"};
    return letters.contains(c);
}

bool isFrontVowelLetter(std::string_view c) { return c == "e" || c == "i" || c == "é" || c == "í"; }

// Compares phones, not letters: the g is the phonetic ɡ that segment writes, and a plain g would
// not match. With "tl" in the set, "atlas" divides as a-tlas.
bool isOnsetCluster(const std::string& pair) {
    static const std::unordered_set<std::string> clusters{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                          "pl", "bl", "kl", "ɡl", "fl", "tl"};
    return clusters.contains(pair);
}

// Keys are a vowel phone followed by a glide phone. The values are the synthesiser's symbols,
// where one capital may stand for a whole diphthong. A pair missing here is written phone by phone
// in nucleus.
const std::unordered_map<std::string, std::string_view>& fallingDiphthongs() {
    static const std::unordered_map<std::string, std::string_view> table{
        {"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return table;
}

bool isLiquidPhone(const std::string& phone) { return phone == "l" || phone == "r" || phone == "ɾ"; }

// Letters outside the Spanish alphabet lose their diacritics, or vanish.
std::string foldForeign(std::string_view word) {
    std::string out;
    for (std::string_view c : kokoroText::characters(word)) {
        // Spanish letters are kept before anything is decomposed; otherwise ñ would turn into n
        // and á lose the accent that decides the stress. Of the others, è becomes e, while a
        // letter with no Spanish base, such as ß, is dropped.
        if (isSpanishLetter(c)) {
            out += c;
            continue;
        }
        std::string base;
        for (char32_t scalar : kokoroText::scalars(kokoroText::decomposed(c))) {
            if (!kokoroText::isDiacritic(scalar)) kokoroText::appendUtf8(base, scalar);
        }
        if (base.empty()) continue;
        bool allSpanish = true;
        for (std::string_view kept : kokoroText::characters(base)) allSpanish = allSpanish && isSpanishLetter(kept);
        if (allSpanish) out += base;
    }
    return out;
}

// The s at k ends a prefix the word starts with (deshacer, transhumante).
bool closesPrefix(const std::vector<std::string_view>& letters, std::size_t k) {
    // Compares the whole beginning of the word up to k, so "deshacer" matches at its s with "des",
    // while "flash" gives "flas" and does not.
    std::string head;
    for (std::size_t j = 0; j <= k && j < letters.size(); ++j) head += letters[j];
    return head == "des" || head == "dis" || head == "trans" || head == "tras";
}

// Mexican places and old family names whose x keeps the sound of j
// (Oaxaca, Xalapa, Texcoco is ks and stays out).
bool xSaidAsJota(const std::vector<std::string_view>& letters) {
    static constexpr std::string_view stems[]{"oaxac", "oaxaq", "xalap", "texas", "texan", "ximen", "ximén", "xavier", "xerez"};
    std::string word;
    // Eight bytes cover the longest stem, so there is no need to join the rest of the word.
    for (std::size_t k = 0; k < letters.size() && word.size() < 8; ++k) word += letters[k];
    return std::any_of(std::begin(stems), std::end(stems), [&](std::string_view stem) { return word.starts_with(stem); });
}

// What comes before -mente is an adjective (rápida, fácil, fiel, triste),
// not the stem of a verb in -mentar (aumente, lamente, comente): a feminine
// or -e form of two syllables or more, or a final l, z, n, r or s.
bool adverbStem(std::string_view stem) {
    const std::vector<std::string_view> letters = kokoroText::characters(stem);
    if (letters.empty()) return false;
    const std::string_view last = letters.back();
    if (last == "l" || last == "z" || last == "n" || last == "r" || last == "s") return true;
    if (last != "a" && last != "e") return false;
    // Syllables, roughly: a vowel after a consonant, or two strong vowels apart (fea).
    const auto strong = [](std::string_view c) { return c == "a" || c == "e" || c == "o"; };
    std::size_t syllables = 0;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        if (!isVowelLetter(letters[k])) continue;
        // "rápida" counts three and passes. "lamente" leaves "la", which counts one, and is
        // therefore read as a plain word. In "fea" the a counts although it follows a vowel,
        // because both are strong.
        if (k == 0 || !isVowelLetter(letters[k - 1]) || (strong(letters[k]) && strong(letters[k - 1]))) ++syllables;
    }
    return syllables >= 2;
}

// One pass from left to right, where a spelling of several letters moves i past those it has used.
// The order of the branches matters: special cases of a letter stand before its general sound.
std::vector<Segment> segment(const std::vector<std::string_view>& letters) {
    std::vector<Segment> segments;
    const std::size_t n = letters.size();
    // Past the end this gives an empty view, which equals no letter, so the branches can look
    // ahead without checking the length.
    const auto at = [&](std::size_t k) -> std::string_view { return k < n ? letters[k] : std::string_view(); };
    const auto consonant = [&](std::string phone) { segments.push_back({std::move(phone), SegmentKind::consonant, false}); };
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view c = letters[i];
        const bool last = i + 1 == n;
        // A loan's doubled consonant is one (watt, pizza, Picasso); Spanish
        // doubles only c, l, n and r (acción, llave, innato, perro).
        if (c == at(i + 1) && !isVowelLetter(c) && c != "c" && c != "l" && c != "n" && c != "r" && c != "y") continue;
        if (c == "a" || c == "e" || c == "o") {
            segments.push_back({std::string(c), SegmentKind::vowel, false});
        } else if (c == "á" || c == "é" || c == "ó") {
            segments.push_back({c == "á" ? "a" : c == "é" ? "e" : "o", SegmentKind::vowel, true});
        } else if (c == "í" || c == "ú") {
            // An accented í or ú is a full vowel from the start, which keeps it apart from its
            // neighbour: "país" has two syllables.
            segments.push_back({c == "í" ? "i" : "u", SegmentKind::vowel, true});
        } else if (c == "i" || c == "u" || c == "ü") {
            segments.push_back({c == "i" ? "i" : "u", SegmentKind::glide, false});
        } else if (c == "y") {
            if (last && !segments.empty() && segments.back().phone == "u") {
                // In "muy" the u becomes the vowel and the y a closing consonant. Otherwise two
                // glides would meet and syllabify would make the second one the vowel.
                segments.back().kind = SegmentKind::vowel;
                consonant("j");
            } else if (!last && isVowelLetter(at(i + 1))) {
                consonant("ʝ");
            } else {
                segments.push_back({"i", SegmentKind::glide, false});
            }
        } else if (c == "c") {
            if (at(i + 1) == "k") {
                consonant("k");  // a loan's ck (backup, Jackson) is one k
                ++i;
            } else if (at(i + 1) == "h") {
                consonant("ʧ");
                ++i;
            } else if (isFrontVowelLetter(at(i + 1))) {
                // In "acción" the first c is followed by another c and falls to k below, and the
                // second, before i, lands here: kθ.
                consonant("θ");
            } else {
                consonant("k");
            }
        } else if (c == "q") {
            consonant("k");
            // Before a or o the u is said, as no Spanish word writes it so
            // (quórum, quásar, a loan's quad): /kw/.
            const std::string_view after = at(i + 2);
            const bool said = after == "a" || after == "á" || after == "o" || after == "ó";
            if (at(i + 1) == "u" && !said) ++i;
        } else if (c == "g") {
            if (last && !segments.empty() && segments.back().phone == "n") {
                // A final ng is one sound, so the n already written is replaced and the g adds
                // nothing (parking).
                segments.back().phone = "ŋ";
            } else if (isFrontVowelLetter(at(i + 1))) {
                consonant("x");
            } else if (at(i + 1) == "u" && isFrontVowelLetter(at(i + 2))) {
                consonant("ɡ");
                // The u of "guerra" is silent and skipped. The ü of "pingüino" does not equal "u",
                // so it misses this branch and is said.
                ++i;
            } else {
                consonant("ɡ");
            }
        } else if (c == "j") {
            consonant("x");
        } else if (c == "h") {
            if (i == 0 && at(1) == "i" && at(2) == "e") {
                consonant("ʝ");  // hie- as ye- (hielo, hierba)
                ++i;
            } else if (i != 0 && !last) {
                // An empty phone is silent but still counts as a consonant, so it parts the vowels
                // around it: the o and i of "prohibir" would otherwise join in a diphthong.
                consonant("");
            }
        } else if (c == "l") {
            if (at(i + 1) == "l") {
                consonant("ʎ");
                ++i;
            } else {
                consonant("l");
            }
        } else if (c == "r") {
            if (at(i + 1) == "r") {
                consonant("r");
                ++i;
            } else if (i == 0 || (!segments.empty() && (segments.back().phone == "n" || segments.back().phone == "l" ||
                                                         segments.back().phone == "s")) ||
                       (i == 3 && letters[0] == "s" && letters[1] == "u" && letters[2] == "b")) {
                // Strong after the prefix sub- as after n, l, s (subrayar, subrogar).
                consonant("r");
            } else {
                consonant("ɾ");
            }
        } else if (c == "p" && at(i + 1) == "h") {
            consonant("f");  // no Spanish word writes ph: a name's or a loan's f (Raphaël, Philips)
            ++i;
        } else if (c == "s" && at(i + 1) == "h" && !closesPrefix(letters, i)) {
            consonant("ʃ");  // a loan's sh (shell, flash); des-, dis-, trans- keep their s (deshacer)
            ++i;
        } else if (c == "ñ") {
            consonant("ɲ");
        } else if (c == "v") {
            consonant("b");
        } else if (c == "z") {
            consonant("θ");
        } else if (c == "x" && i == 2 && (letters[1] == "e" || letters[1] == "é") && at(0) == "m" &&
                   at(3) == "i" && at(4) == "c") {
            consonant("x");  // México and its family keep the old spelling of /x/
        } else if (c == "x" && xSaidAsJota(letters)) {
            consonant("x");
        } else if (c == "x" && i == 0) {
            consonant("s");  // a word's first x is s (xilófono, xenofobia)
        } else if (c == "x") {
            // Two segments instead of one, so that a syllable can end between them: "taxi" is
            // tak-si.
            consonant("k");
            consonant("s");
        } else {
            consonant(std::string(c));
        }
    }
    return segments;
}

// First settles which glides are really vowels, then gathers nuclei, then shares out the
// consonants between them. The segments are changed on the way. A word with no vowel or glide
// gives none.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments) {
    const std::size_t n = segments.size();
    if (n == 0) return std::nullopt;
    const auto kind = [&](std::size_t k) -> SegmentKind& { return segments[k].kind; };
    constexpr auto C = SegmentKind::consonant;
    constexpr auto V = SegmentKind::vowel;
    constexpr auto G = SegmentKind::glide;
    if (kind(0) == G && (n == 1 || kind(1) == C)) kind(0) = V;
    for (std::size_t i = 1; i < n; ++i) {
        if (kind(i) != G) continue;
        const bool last = i + 1 == n;
        // With no vowel beside it, an i or u has to carry the syllable itself, as in "pin" or
        // "tribu".
        if ((!last && kind(i - 1) == C && kind(i + 1) == C) || (last && kind(i - 1) == C)) kind(i) = V;
    }
    if (n > 2 && kind(1) == G && kind(2) == V && isLiquidPhone(segments[0].phone)) kind(1) = V;
    for (std::size_t i = 2; i + 2 <= n; ++i) {
        if (kind(i) == G && kind(i + 1) == V && isLiquidPhone(segments[i - 1].phone)) {
            // After a consonant and a liquid, or after a strong r, the glide becomes a vowel of
            // its own: "cliente" is cli-en-te. The loop starts at 2 so that i - 2 exists.
            if (kind(i - 2) == C || segments[i - 1].phone == "r") kind(i) = V;
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        // When two glides stay side by side the second carries the syllable: the iu of "ciudad" is
        // j and then u.
        if (kind(i - 1) == G && kind(i) == G) kind(i) = V;
    }

    std::vector<std::vector<std::size_t>> nuclei;
    std::vector<std::size_t> current;
    bool currentHasVowel = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (kind(i) == C) {
            if (!current.empty()) nuclei.push_back(std::move(current));
            // A vector that was moved from has no guaranteed contents, so it is cleared before it
            // is used again.
            current.clear();
            currentHasVowel = false;
            continue;
        }
        // A nucleus holds one full vowel with the glides around it; a second full vowel starts
        // another, so "poeta" has three syllables.
        if (kind(i) == V && currentHasVowel) {
            nuclei.push_back(std::move(current));
            current.clear();
            currentHasVowel = false;
        }
        current.push_back(i);
        currentHasVowel = currentHasVowel || kind(i) == V;
    }
    if (!current.empty()) nuclei.push_back(std::move(current));
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables;
    std::size_t consonantsFrom = 0;
    for (std::size_t k = 0; k < nuclei.size(); ++k) {
        std::vector<std::size_t> between;
        for (std::size_t i = consonantsFrom; i < nuclei[k].front(); ++i) between.push_back(i);
        Syllable syllable;
        // Consonants that open the word go into the first onset however many there are, as no
        // earlier syllable could take them. A single one between vowels opens the next syllable:
        // ca-sa.
        if (k == 0 || between.size() == 1) {
            syllable.onset = between;
        } else if (between.size() >= 2) {
            const std::size_t m = between.size();
            // In "hombre" the last two, bɾ, form a cluster and open the second syllable, leaving m
            // to close the first. In "instante" st is no cluster, so the division is ins-tan-te.
            const bool cluster = isOnsetCluster(segments[between[m - 2]].phone + segments[between[m - 1]].phone);
            const std::size_t onsetSize = cluster ? 2 : 1;
            syllable.onset.assign(between.end() - static_cast<std::ptrdiff_t>(onsetSize), between.end());
            syllables.back().coda.assign(between.begin(), between.end() - static_cast<std::ptrdiff_t>(onsetSize));
        }
        syllable.nucleus = nuclei[k];
        consonantsFrom = nuclei[k].back() + 1;
        syllables.push_back(std::move(syllable));
    }
    for (std::size_t i = consonantsFrom; i < n; ++i) syllables.back().coda.push_back(i);
    return syllables;
}

std::size_t stressedSyllable(const std::vector<std::string_view>& wordCharacters, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    for (std::size_t k = 0; k < syllables.size(); ++k) {
        for (std::size_t i : syllables[k].nucleus) {
            if (segments[i].accented) return k;
        }
    }
    // Has to come before the rule for the last but one, where a single syllable would make size()
    // - 2 wrap around.
    if (syllables.size() == 1) return 0;
    const std::string_view last = wordCharacters.empty() ? std::string_view() : wordCharacters.back();
    // A final y after a consonant is a vowel, as in a loan's -y (sexy,
    // rugby); after a vowel it ends a diphthong (estoy).
    const bool vowelY =
        last == "y" && wordCharacters.size() >= 2 && !isVowelLetter(wordCharacters[wordCharacters.size() - 2]);
    const bool penultimate =
        vowelY || (last.size() == 1 && std::string_view("aeiouns").find(last[0]) != std::string_view::npos);
    // Without a written accent, a final vowel, n or s puts the stress on the last but one
    // ("casas"), and another ending on the last ("reloj").
    return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

std::string written(const Segment& segment) {
    if (segment.kind == SegmentKind::glide) return segment.phone == "i" ? "j" : "w";
    return segment.phone;
}

// Splits the nucleus at the point where the stress mark goes: glides before the vowel come first,
// then the vowel and what follows it. "bien" gives j and e, so the mark stands right before the e.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    const std::vector<std::size_t>& n = syllable.nucleus;
    const std::size_t size = n.size();
    if (size >= 2 && segments[n[size - 1]].kind == SegmentKind::glide && segments[n[size - 2]].kind == SegmentKind::vowel) {
        const auto found = fallingDiphthongs().find(segments[n[size - 2]].phone + segments[n[size - 1]].phone);
        if (found != fallingDiphthongs().end()) {
            std::string before;
            for (std::size_t k = 0; k + 2 < size; ++k) before += written(segments[n[k]]);
            return {before, std::string(found->second)};
        }
    }
    // If the nucleus has no full vowel, the split falls before its last element.
    std::size_t v = size - 1;
    for (std::size_t k = 0; k < size; ++k) {
        if (segments[n[k]].kind == SegmentKind::vowel) {
            v = k;
            break;
        }
    }
    std::pair<std::string, std::string> out;
    for (std::size_t k = 0; k < size; ++k) (k < v ? out.first : out.second) += written(segments[n[k]]);
    return out;
}

}  // namespace

std::string phonemizeWord(std::string_view word, Stress stress) {
    // Composing joins a letter and a separate accent into one character, the form that the letter
    // tables and the accent rules compare with.
    const std::string w = kokoroText::lowercased(kokoroText::composed(word));
    const std::vector<std::string_view> wordCharacters = kokoroText::characters(w);
    if (stress == Stress::primary && wordCharacters.size() >= 7 && w.ends_with("mente") &&
        adverbStem(std::string_view(w).substr(0, w.size() - 5))) {
        // These adverbs keep the stress of their adjective and add one on -mente: "rápidamente" is
        // "rˈapidamˈente". The suffix is plain ASCII, so five bytes are five letters.
        return phonemizeWord(std::string_view(w).substr(0, w.size() - 5), Stress::primary) + "mˈente";
    }
    const std::string folded = foldForeign(w);
    // The characters are views into `folded`, which is why it has a name and does not pass as a
    // temporary; the segments own their text.
    std::vector<Segment> segments = segment(kokoroText::characters(folded));
    const std::optional<std::vector<Syllable>> syllables = syllabify(segments);
    std::string out;
    // Without a nucleus there is nothing to stress, so bare consonants are written as they are. A
    // word whose letters were dropped in folding gives an empty string.
    if (!syllables) {
        for (const Segment& segment : segments) out += segment.phone;
        return out;
    }
    const std::size_t s = stressedSyllable(wordCharacters, segments, *syllables);
    for (std::size_t k = 0; k < syllables->size(); ++k) {
        const Syllable& syllable = (*syllables)[k];
        for (std::size_t i : syllable.onset) out += segments[i].phone;
        auto [head, tail] = nucleus(syllable, segments);
        std::string_view mark;
        if (k == s) {
            if (stress == Stress::primary) {
                mark = "ˈ";
                if (tail == "e" && !syllable.coda.empty() && segments[syllable.coda.front()].phone == "n") {
                    const bool onlyN = syllable.coda.size() == 1;
                    const bool followedByOnset = k + 1 < syllables->size() && !(*syllables)[k + 1].onset.empty();
                    // A stressed e opens before an n that another consonant follows, in the same
                    // syllable or the next: "cuenta" has ɛ, while "bien", with nothing after its
                    // n, keeps e.
                    if (!onlyN || followedByOnset) tail = "ɛ";
                }
            } else if (stress == Stress::secondary) {
                mark = "ˌ";
            }
        } else if (stress == Stress::primary && k % 2 == 0 && k + 1 < s) {
            // Secondary stress falls on the first, third and later odd syllables that stand at
            // least two before the main one: "comunicar" is "kˌomunikˈaɾ", where the third is too
            // close to take it.
            mark = "ˌ";
        }
        out += head;
        out += mark;
        out += tail;
        for (std::size_t i : syllable.coda) out += segments[i].phone;
    }
    return out;
}

}  // namespace nimbrel::SpanishG2P
