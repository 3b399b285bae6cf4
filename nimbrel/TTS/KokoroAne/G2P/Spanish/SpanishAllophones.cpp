/*
 * Rewrites a word's phonemes by their neighbours: b, d and ɡ soften or stay stops, n takes the
 * place of the consonant after it, and p lengthens before t. A single left-to-right pass carries
 * the last phone written as left context and reads the next phone from the unchanged input.
 * phonemizePiece runs it word by word, passing in the last phone of the word before, or none after
 * a pause.
 */
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

namespace nimbrel::SpanishG2P {

namespace {

constexpr std::u32string_view nasals = U"mnɲŋ";
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }
bool isMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

// d and ɡ: stops before nothing or a consonant other than a liquid or glide,
// approximants otherwise unless after a pause or a nasal.
char32_t lenited(char32_t stop, char32_t approximant, std::optional<char32_t> next, bool stopContext) {
    // A final d or ɡ stays a stop here; phonemizePiece softens it once it sees that the next word
    // opens with a vowel.
    if (!next) return stop;
    if (in(vocalicPhones, *next) || in(U"ɾlwjr", *next)) return stopContext ? stop : approximant;
    return stop;
}

}  // namespace

std::string stripStress(std::string_view phonemes) { return kokoroText::withoutStressMarks(phonemes); }

// With no previous phone "ˈdado" gives "ˈdaðo"; after an a it gives "ˈðaðo". firstPhoneOnly, set
// for lexicon entries, fits just the first phone to its context and copies the rest.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly) {
    const std::u32string s = kokoroText::scalars(phonemes);
    std::u32string out;
    out.reserve(s.size() + 2);
    std::optional<char32_t> previousPhone = previous;
    bool handledOne = false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char32_t m = s[k];
        if (isMark(m) || (firstPhoneOnly && handledOne)) {
            out += m;
            continue;
        }
        // Set only after stress marks are skipped, so a leading ˈ does not use up the one phone.
        handledOne = true;
        std::optional<char32_t> next;
        for (std::size_t j = k + 1; j < s.size(); ++j) {
            if (!isMark(s[j])) {
                next = s[j];
                break;
            }
        }
        const bool stopContext = !previousPhone || in(nasals, *previousPhone);
        std::u32string phone(1, m);
        switch (m) {
            case U'b':
                // An empty next also differs from t, so a final b softens after a vowel.
                if (!stopContext && next != U't') phone = U"β";
                break;
            case U'd':
                // Before b, j or y the d of a syllable's end is soft too (advertencia, adjunto, adyacente).
                if (!stopContext && next && in(U"bβxʝ", *next)) phone = U"ð";
                else phone = std::u32string(1, lenited(U'd', U'ð', next, stopContext));
                break;
            case U'ɡ': phone = std::u32string(1, lenited(U'ɡ', U'ɣ', next, stopContext)); break;
            case U'n':
                if (next && in(U"bpf", *next)) phone = U"m";
                else if (next && in(U"ɡx", *next)) phone = U"ŋ";
                break;
            case U'p':
                if (next == U't') phone = U"pː";
                break;
            default: break;
        }
        out += phone;
        // Context is the phone as written: n turned to m or ŋ is still a nasal, so the b or ɡ
        // after it stays a stop.
        previousPhone = phone.back();
    }
    return kokoroText::utf8(out);
}

}  // namespace nimbrel::SpanishG2P
