// Reading a French word from its spelling: the answer when neither the
// lexicon nor the multilingual model has one. Ordered letter rules with a
// little context (next letters, word end); plain IPA, no stress marks.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace nimbrel::FrenchPhonology {

namespace {

bool isVowelLetter(char32_t c) {
    return std::u32string_view(U"aeiouyàâäéèêëîïôöûùüœæ").find(c) != std::u32string_view::npos;
}

bool isFrenchLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || isVowelLetter(c) || c == U'ç' || c == U'ñ' || c == U'ÿ';
}

// The word's letters and a cursor over them.
class Reader {
public:
    explicit Reader(std::u32string w) : w_(std::move(w)) {}

    char32_t at(std::size_t k) const { return k < w_.size() ? w_[k] : U'\0'; }
    std::size_t size() const { return w_.size(); }
    bool startsAt(std::size_t k, std::u32string_view s) const {
        return k <= w_.size() && std::u32string_view(w_).substr(k).starts_with(s);
    }
    // What follows position k is only letters that are silent at a word's end.
    bool silentTail(std::size_t k) const {
        const std::u32string_view tail = std::u32string_view(w_).substr(std::min(k, w_.size()));
        static constexpr std::array<std::u32string_view, 14> tails{
            U"", U"s", U"t", U"ts", U"d", U"ds", U"x", U"z", U"e", U"es", U"p", U"ps", U"ent", U"g"};
        for (const auto t : tails)
            if (tail == t) return true;
        return false;
    }
    bool vowelAt(std::size_t k) const { return isVowelLetter(at(k)); }
    bool consonantAt(std::size_t k) const { return k < w_.size() && !isVowelLetter(w_[k]); }

private:
    std::u32string w_;
};

// A nasal vowel's n or m: followed by a consonant other than n, m or h, or by
// silent letters at the end.
bool nasalCloses(const Reader& r, std::size_t k) {
    const char32_t n = r.at(k);
    if (n != U'n' && n != U'm') return false;
    const char32_t after = r.at(k + 1);
    if (after == U'\0') return true;
    if (after == U'n' || after == U'm' || after == U'h' || isVowelLetter(after)) return false;
    return true;
}

// A final x is heard after one vowel letter or an n (index, fax, Linux, sphinx),
// silent in the plurals and the words of -aux, -eux, -oux, -oix, -aix and in
// prix, perdrix, crucifix and flux.
bool finalXHeard(const std::u32string& w) {
    const std::size_t n = w.size();
    if (n < 2 || w[n - 1] != U'x') return false;
    const char32_t before = w[n - 2];
    if (before != U'n' && !isVowelLetter(before)) return false;
    if (n >= 3 && isVowelLetter(before) && isVowelLetter(w[n - 3])) return false;
    const std::u32string_view v(w);
    return !(v.ends_with(U"prix") || v.ends_with(U"perdrix") || v.ends_with(U"crucifix") || v.ends_with(U"flux"));
}

// Final "ent" of a verb's plural is silent; of the nouns and adverbs in -ment
// and a few common words, a nasal vowel.
bool silentVerbEnding(const std::u32string& w) {
    if (!w.ends_with(U"ent") || w.size() < 5) return false;
    // Of the words in -aiment only the verb's plural (aiment) has it silent, not vraiment.
    if (w.ends_with(U"ment") && (!w.ends_with(U"aiment") || w.ends_with(U"vraiment"))) return false;
    // No verb's plural is written -érent (they write -èrent): différent, adhérent, cohérent.
    if (w.ends_with(U"érent")) return false;
    // vient, tient, contient: a nasal, not a plural ending.
    if ((w.ends_with(U"vient") || w.ends_with(U"tient")) && w != U"patient" && w != U"quotient") return false;
    static constexpr std::array<std::u32string_view, 23> nasal{
        U"souvent", U"parent", U"accent", U"argent", U"agent", U"client", U"patient", U"talent", U"content",
        U"présent", U"absent", U"récent", U"serpent", U"urgent", U"évident", U"excellent",
        U"fréquent", U"intelligent", U"précédent", U"incident", U"accident", U"président", U"pendent"};
    for (const auto word : nasal)
        if (w == word) return false;
    return true;
}

// The e at k ends the word as a silent ending: e, es, or the verb's ent.
bool endsWithSilentE(const std::u32string& w, std::size_t k, std::size_t end) {
    if (k >= end) return true;
    const std::u32string_view tail = std::u32string_view(w).substr(k);
    return tail == U"e" || tail == U"es" || k + 1 == end;
}

// A vowel letter before position i, not counting the u of qu and gu.
bool vowelBefore(const std::u32string& w, std::size_t i) {
    for (std::size_t k = 0; k < i; ++k) {
        if (!isVowelLetter(w[k])) continue;
        if (w[k] == U'u' && k > 0 && (w[k - 1] == U'q' || w[k - 1] == U'g')) continue;
        return true;
    }
    return false;
}

// "ill" keeps its l in the first syllable of mil-, vil-, lil- (mille,
// million, ville, village, lillois), after "tranqu", in the learned stems of
// Latin -cill-, -still- (osciller, pénicilline, bacille, imbécillité,
// distiller, instiller), in the learned adjectives in -illaire (capillaire, maxillaire,
// pupillaire) and in the place names in -ville and the words made on them
// (vaudevillesque, deauvillais, chavillois, abbevillien), which cheville and
// recroquevillé are not; -villon is the yod (gravillon, pavillon).
bool illIsL(const std::u32string& w, std::size_t i) {
    if (i == 1 && (w[0] == U'm' || w[0] == U'v' || w[0] == U'l')) return true;
    if (std::u32string_view(w).substr(i).starts_with(U"illaire")) return true;
    const std::u32string_view before = std::u32string_view(w).substr(0, i);
    for (const std::u32string_view stem : {U"tranqu", U"sc", U"ic", U"éc", U"bac", U"ist", U"nst"})
        if (before.ends_with(stem)) return true;
    const std::u32string_view tail = std::u32string_view(w).substr(i - 1);
    const bool townWord = tail.starts_with(U"ville") || tail.starts_with(U"villi") || tail.starts_with(U"villais") ||
                          tail.starts_with(U"villois");
    return i >= 2 && townWord && !before.ends_with(U"chev") && !before.ends_with(U"quev");
}

// Final -er(s) is the infinitive's e (parler, premier), but its r is heard
// in one syllable (fer, mer, fier, hier), in -vers (univers, travers), after
// consonant pairs no verb stem ends in (hamster, revolver, enfer, kreutzer,
// Esther, Luther)
// and in the common nouns no letter tells from a verb (hiver: river,
// cancer: lancer, laser: raser; the loans joker: liker, scooter: booster,
// and the learned cathéter: compléter; software's buffer, driver), listed;
// nouns that are also verbs
// (reporter, poster, supporter, boxer) stay verbs.
bool finalRHeard(const std::u32string& w, std::size_t i, std::size_t end) {
    // One syllable: fier, hier, tiers; not the verbs lier and nier.
    if (!vowelBefore(w, i) || (i <= 2 && (w[i - 1] == U'i' || w[i - 1] == U'y') && w[0] != U'l' && w[0] != U'n')) return true;
    const std::u32string_view stem = std::u32string_view(w).substr(0, i);
    if (i + 3 == end && w[i - 1] == U'v') return true;  // -vers, and traversent
    if (stem.size() >= 3 && stem.ends_with(U"st") && !isVowelLetter(stem[stem.size() - 3])) return true;
    for (const std::u32string_view pair : {U"lv", U"nf", U"tz", U"th"})
        if (stem.ends_with(pair)) return true;
    const std::u32string_view word = std::u32string_view(w).substr(0, i + 2);
    static constexpr std::u32string_view nouns[]{
        U"hiver",    U"cancer",   U"laser",     U"amer",      U"cuiller",   U"éther",   U"super",    U"hyper",
        U"inter",    U"carter",   U"joker",     U"poker",     U"bunker",    U"docker",  U"cocker",   U"hacker",
        U"speaker",  U"tanker",   U"rocker",    U"sticker",   U"snooker",   U"scooter", U"starter",  U"thriller",
        U"bulldozer", U"blazer",  U"freezer",   U"buzzer",    U"polder",    U"cathéter", U"masséter", U"sphincter",
        U"geyser",   U"kaiser",   U"panzer",    U"container", U"leader",    U"pullover", U"magister", U"pater",
        U"spencer",  U"hamburger", U"trader",   U"bestseller", U"jupiter",  U"lucifer", U"clipper",  U"schnauzer",
        U"quaker",   U"spinnaker", U"cutter",   U"cracker",   U"ulster",    U"stathouder", U"fader",  U"shaker",
        // Software's loans.
        U"buffer",   U"driver",   U"layer",     U"master",    U"player",    U"timer",   U"router",
        U"tuner",    U"handler",  U"debugger"};
    for (const std::u32string_view noun : nouns)
        if (word == noun) return true;
    return false;
}

// Final -il(s) drops its l in old words after these letters (outil, gentil,
// sourcil, persil, fusil, nombril, goupil), not in learned ones (subtil,
// volatil, civil, avril, profil, exil, péril).
bool finalLSilent(const std::u32string& w, std::size_t l) {
    if (l < 3 || w[l - 1] != U'i' || !(l + 1 == w.size() || (l + 2 == w.size() && w[l + 1] == U's'))) return false;
    const std::u32string_view stem = std::u32string_view(w).substr(0, l - 1);
    for (const std::u32string_view end : {U"ut", U"nt", U"rc", U"rs", U"us", U"mbr", U"oup"})
        if (stem.ends_with(end)) return true;
    return false;
}

// The output ends with a vowel sound, after which "ill" is only the yod.
bool endsWithVowelSound(const std::u32string& out) {
    return !out.empty() && std::u32string_view(U"aeɛiouyøœəɔ").find(out.back()) != std::u32string_view::npos;
}

// Final -us is heard in learned and Latin words (campus, terminus, virus,
// focus, cactus, rhésus, bus) and silent in the plurals and participles of
// French words in -u (vécus, écus, tenus, vendus, rompus, continus). Told
// apart by the letters before "us": the longest of these endings decides, "^"
// standing for the word's start; an ending not listed is French, silent.
struct UsEnding {
    std::u32string_view letters;
    bool heard;
};
constexpr UsEnding usEndings[]{
    // A vowel and one consonant: Latin after a, i, o, u (anus, minus, opus,
    // humus), French after e, ê, é and ou (tenus, vêtus, vécus, voulus).
    {U"ab", true}, {U"ac", true}, {U"ad", true}, {U"ag", true}, {U"am", true}, {U"an", true},
    {U"ap", true}, {U"ar", true}, {U"at", true}, {U"par", false},  // apparus, disparus
    {U"ib", true}, {U"ic", true}, {U"im", true}, {U"in", true}, {U"ir", true}, {U"it", true},
    {U"trib", false}, {U"tin", false},                               // tribus, continus
    {U"ob", true}, {U"oc", true}, {U"od", true}, {U"on", true}, {U"op", true}, {U"or", true},
    {U"ot", true}, {U"^ob", false}, {U"^ab", false},                // obus, abus
    {U"uc", true}, {U"ul", true}, {U"um", true}, {U"un", true}, {U"up", true}, {U"ur", true},
    {U"éb", true}, {U"én", true}, {U"ér", true}, {U"és", true}, {U"fér", false},  // rébus, humérus; férus
    {U"er", true}, {U"^jés", false},                                 // numerus; Jésus
    {U"^g", true},                                                   // gus, as bus
    // Latin clusters (cactus, eucalyptus, lapsus, corpus, consensus, nimbus).
    {U"x", true}, {U"ct", true}, {U"pt", true}, {U"mpt", false}, {U"ps", true}, {U"sc", true},
    {U"sm", true}, {U"gm", true}, {U"rg", true}, {U"rp", true}, {U"rs", true}, {U"ns", true},
    {U"ng", true}, {U"lg", true}, {U"amp", true}, {U"imb", true}, {U"^imb", false},
};
bool latinFinalUs(const std::u32string& w) {
    const std::size_t n = w.size();
    if (n < 3 || !w.ends_with(U"us")) return false;
    if (w.ends_with(U"ius") || w.ends_with(U"éus")) return true;  // radius, nucléus: no French word ends so
    if (isVowelLetter(w[n - 3])) return false;
    const std::u32string_view stem = std::u32string_view(w).substr(0, n - 2);
    if (stem == U"b") return true;  // the bus
    // Learned doubled letters (phallus, hemigrammus, cirrus, processus, byssus),
    // but not ill, the yod (feuillus).
    if (stem.ends_with(U"ll")) return !stem.ends_with(U"ill");
    if (stem.ends_with(U"mm") || stem.ends_with(U"irr") || stem.ends_with(U"cess") || stem.ends_with(U"yss"))
        return true;
    // Latin after y, æ, œ (papyrus, nævus, fœtus).
    if (stem.size() >= 2 && std::u32string_view(U"yæœ").find(stem[stem.size() - 2]) != std::u32string_view::npos)
        return true;
    // ou is one vowel, and French (courus, foutus); so are qu and gu.
    if (stem.size() >= 3 && stem[stem.size() - 2] == U'u' &&
        (stem[stem.size() - 3] == U'o' || stem[stem.size() - 3] == U'q' || stem[stem.size() - 3] == U'g'))
        return false;
    std::size_t best = 0;
    bool heard = false;
    for (const UsEnding& e : usEndings) {
        const bool anchored = e.letters.starts_with(U'^');
        const std::u32string_view letters = anchored ? e.letters.substr(1) : e.letters;
        const bool matches = anchored ? stem == letters : stem.ends_with(letters);
        const std::size_t length = e.letters.size();
        if (matches && length > best) {
            best = length;
            heard = e.heard;
        }
    }
    return heard;
}

// An h no liaison or elision crosses is a property of the word, not of its
// letters (la haine, l'haleine): the common stems that have it, checked
// against the word's start, and the few whole words whose relatives do not
// (héros, not héroïne).
bool aspiratedH(std::u32string_view w) {
    if (!w.starts_with(U'h')) return false;
    if (w == U"héros" || w == U"hère" || w == U"hères") return true;
    static constexpr std::u32string_view stems[]{
        U"hach",  U"haie",   U"haine",  U"haïr",   U"haïs",   U"hall",   U"halte",   U"halet",  U"hâl",
        U"hamac", U"hameau", U"hamst",  U"hanch",  U"handic", U"hangar", U"hant",    U"happ",   U"harangu",
        U"haras", U"harass", U"harcel", U"harcèl", U"hard",   U"hareng", U"hargn",   U"haricot", U"harnach",
        U"harnais", U"harp", U"hasard", U"hâte",   U"hâti",   U"hauss",  U"haut",    U"havr",   U"henn",
        U"hériss", U"hern",  U"héron",  U"hêtre",  U"heurt",  U"hibou",  U"hideu",   U"hiérarch", U"hiss",
        U"hock",  U"holland", U"homard", U"hont",  U"hoquet", U"hors",   U"hott",    U"houl",   U"houpp",
        U"houss", U"houx",   U"hublot", U"huch",   U"hué",    U"huer",   U"huppe",   U"huppé",  U"hurl",
        U"hutte",
    };
    return std::any_of(std::begin(stems), std::end(stems), [&](std::u32string_view s) { return w.starts_with(s); });
}

}  // namespace

// Loans whose final t is heard, against lit, dit, fit; and brut, chut, zut,
// against fut, dut, put, salut.
bool loanWithFinalT(std::u32string_view w) {
    if (w.ends_with(U's')) w.remove_suffix(1);
    // Internet, Ethernet, intranet: the network's English net keeps its t (carnet does not end so).
    if (w.ends_with(U"ernet") || w.ends_with(U"ranet")) return true;
    return w == U"bit" || w == U"kit" || w == U"hit" || w == U"spot" || w == U"offset" || w == U"brut" || w == U"chut" ||
           w == U"zut";
}

// A Latin letter French does not write, as its plain letter when it is one
// with marks (the á of María, the ã of São, the ồ of Đồng); none otherwise.
std::optional<char32_t> plainLetter(char32_t c) {
    const std::u32string parts = kokoroText::scalars(kokoroText::decomposed(kokoroText::utf8(std::u32string(1, c))));
    if (parts.size() < 2 || parts[0] < U'a' || parts[0] > U'z') return std::nullopt;
    for (std::size_t k = 1; k < parts.size(); ++k)
        if (!kokoroText::isDiacritic(parts[k])) return std::nullopt;
    return parts[0];
}

std::optional<std::string> spellingIpa(std::string_view word) {
    std::u32string w = kokoroText::scalars(kokoroText::composed(kokoroText::lowercased(word)));
    if (w.empty()) return std::nullopt;
    for (char32_t& c : w) {
        if (isFrenchLetter(c)) continue;
        const auto plain = plainLetter(c);
        if (!plain) return std::nullopt;
        c = *plain;
    }

    if (w == U"et") return "e";
    // oe typed for the ligature before u (oeuf, coeur, soeur, oeuvre, voeu).
    for (std::size_t k = w.find(U"oeu"); k != std::u32string::npos; k = w.find(U"oeu", k + 1)) w.replace(k, 2, U"œ");
    const Reader r(w);
    const std::size_t n = w.size();
    // A verb plural: read as if the word stopped before "ent".
    const std::size_t end = silentVerbEnding(w) ? n - 3 : n;
    std::u32string out;
    const auto put = [&](std::u32string_view s) { out += s; };

    // lesquels, desquelles, auxquels: the article's s and x are silent.
    std::size_t first = 0;
    if (r.startsAt(0, U"lesquel") || r.startsAt(0, U"desquel")) {
        out += w[0] == U'l' ? U"le" : U"de";
        first = 3;
    } else if (r.startsAt(0, U"auxquel")) {
        out += U"o";
        first = 3;
    }
    for (std::size_t i = first; i < end;) {
        const char32_t c = r.at(i);
        const char32_t next = i + 1 < end ? r.at(i + 1) : U'\0';
        const bool last = i + 1 >= end;
        const auto nextIsVowel = [&](std::size_t k) { return k < end && r.vowelAt(k); };
        // Silent letters left before the end.
        const auto tailSilent = [&](std::size_t k) { return k >= end || r.silentTail(k); };
        // After i, u (not the u of gu, qu) or y, before one consonant and a
        // vowel, an e is not said, and the vowel before it stays one:
        // paiement, remerciement, dévouement, tuerie, oublierai.
        const auto silentInnerE = [&](std::size_t k) {
            return k >= 2 && w[k] == U'e' &&
                   (w[k - 1] == U'i' || w[k - 1] == U'y' || (w[k - 1] == U'u' && w[k - 2] != U'g' && w[k - 2] != U'q')) &&
                   r.consonantAt(k + 1) && k + 2 < end && r.vowelAt(k + 2);
        };

        switch (c) {
            case U'a':
                if (r.startsAt(i, U"aient") && i + 5 == n) { put(U"ɛ"); i = n; continue; }
                if ((r.startsAt(i, U"ain") || r.startsAt(i, U"aim")) && nasalCloses(r, i + 2)) {
                    put(U"ɛ̃"); i += 3; continue;
                }
                if (r.startsAt(i, U"aill")) { put(U"aj"); i += 4; continue; }
                if (r.startsAt(i, U"ail") && tailSilent(i + 3)) { put(U"aj"); i += 3; continue; }
                if (r.startsAt(i, U"ai") || r.startsAt(i, U"aî")) {
                    // Final -ai and -ai + silent letters read as in verbs: e / ɛ.
                    put(i + 2 >= end ? U"e" : U"ɛ"); i += 2; continue;
                }
                if (r.startsAt(i, U"ay")) {
                    // pays and its family keep two vowels: paysage, paysan, dépaysé.
                    if (r.startsAt(i, U"ays") && (i == 1 || (i == 3 && r.startsAt(0, U"dép"))) && w[i - 1] == U'p') {
                        put(U"ɛi"); i += 2; continue;
                    }
                    if (nextIsVowel(i + 2)) { put(U"ɛj"); i += 2; continue; }
                    put(U"ɛ"); i += 2; continue;
                }
                if (r.startsAt(i, U"au")) { put(U"o"); i += 2; continue; }
                if ((next == U'n' || next == U'm') && nasalCloses(r, i + 1)) { put(U"ɑ̃"); i += 2; continue; }
                put(U"a"); ++i; continue;
            case U'à': case U'â': case U'ä': put(U"a"); ++i; continue;
            case U'e': {
                if (r.startsAt(i, U"eau")) { put(U"o"); i += 3; continue; }
                // The prefixes super-, hyper-, inter- keep their r with their
                // vowel before another vowel (superutilisateur, hyperactif,
                // interopérable); -ieur, -ité have their own é (supérieur).
                if (i == 3 && next == U'r' && nextIsVowel(i + 2) &&
                    (r.startsAt(0, U"super") || r.startsAt(0, U"hyper") || r.startsAt(0, U"inter"))) {
                    put(U"ɛʁ"); i += 2; continue;
                }
                // The loan web keeps its vowel in the words made from it (webinaire, webmestre).
                if (i == 1 && w[0] == U'w' && next == U'b') { put(U"ɛ"); ++i; continue; }
                // English loans: meeting, feedback, deal, leader, team.
                if (i > 0 && r.startsAt(i, U"ee")) { put(U"i"); i += 2; continue; }
                if (i > 0 && next == U'a' && std::u32string_view(U"gcjé").find(w[i - 1]) == std::u32string_view::npos &&
                    r.at(i + 2) != U'n' && r.at(i + 2) != U'm') {
                    put(U"i"); i += 2; continue;
                }
                if ((r.startsAt(i, U"ein") || r.startsAt(i, U"eim")) && nasalCloses(r, i + 2)) {
                    put(U"ɛ̃"); i += 3; continue;
                }
                if (i >= 2 && w[i - 1] == U'u' && (w[i - 2] == U'c' || w[i - 2] == U'g') &&
                    (r.startsAt(i, U"eill") || (r.startsAt(i, U"eil") && tailSilent(i + 3)))) {
                    put(U"œj"); i += r.startsAt(i, U"eill") ? 4 : 3; continue;  // accueil, cueillir, orgueil
                }
                if (r.startsAt(i, U"eill")) { put(U"ɛj"); i += 4; continue; }
                if (r.startsAt(i, U"eil") && tailSilent(i + 3)) { put(U"ɛj"); i += 3; continue; }
                if (r.startsAt(i, U"euill")) { put(U"œj"); i += 5; continue; }
                if (r.startsAt(i, U"euil") && tailSilent(i + 4)) { put(U"œj"); i += 4; continue; }
                if (r.startsAt(i, U"eu") || r.startsAt(i, U"eû")) {
                    // Open before a sounded consonant, close at the end.
                    const bool voicedS = (r.at(i + 2) == U's' && nextIsVowel(i + 3)) || r.startsAt(i + 2, U"xième");
                    put(tailSilent(i + 2) || voicedS ? U"ø" : U"œ");
                    i += 2; continue;
                }
                if (r.startsAt(i, U"ei") || r.startsAt(i, U"ey")) { put(U"ɛ"); i += 2; continue; }
                if (next == U'm' && i > 0 && (i + 2 == n || (i + 3 == n && r.at(i + 2) == U's'))) {
                    put(U"ɛm"); i += 2; continue;  // idem, item, system
                }
                if ((next == U'n' || next == U'm') && nasalCloses(r, i + 1)) {
                    // -ien, -yen, -éen (and vient, tient): the nasal of "bien".
                    const char32_t before = i > 0 ? r.at(i - 1) : U'\0';
                    const std::u32string_view tail = std::u32string_view(w).substr(i + 2);
                    const bool verbT = tail == U"t" && (w.ends_with(U"vient") || w.ends_with(U"tient")) &&
                                       !w.ends_with(U"patient");
                    // bien opening a compound (bienvenue, bienveillant, bientôt) keeps its vowel.
                    const bool bienFirst = i == 2 && w.starts_with(U"bien") && r.consonantAt(4);
                    // The future and conditional of tenir and venir: obtiendra, viendrait.
                    const bool verbStem = before == U'i' && tail.starts_with(U"dr") && i >= 2 &&
                                          (w[i - 2] == U't' || w[i - 2] == U'v');
                    if ((before == U'i' || before == U'y' || before == U'é') && next == U'n' &&
                        (tail.empty() || tail == U"s" || tail == U"ne" || tail == U"nes" || verbT || bienFirst || verbStem)) {
                        put(U"ɛ̃"); i += 2; continue;
                    }
                    put(U"ɑ̃"); i += 2; continue;
                }
                if (last) {
                    // A lone e of a one-syllable word is heard (le, de, je, que).
                    if (!vowelBefore(w, i)) put(U"ə");
                    ++i; continue;
                }
                // -er, -ez, -ed at the end, plural s allowed: e (premier, parlez, pied).
                const bool endsAfterNext = i + 2 == end || (i + 3 == end && r.at(i + 2) == U's');
                if ((next == U'r' || next == U'z' || next == U'd') && endsAfterNext) {
                    if (next == U'r' && finalRHeard(w, i, end)) {
                        put(U"ɛʁ"); i += 2; continue;
                    }
                    put(U"e"); i += 2; continue;
                }
                if (next == U's' && i + 2 >= end) {
                    // les, des, mes: e; elsewhere a silent plural ending.
                    if (!vowelBefore(w, i)) put(U"e");
                    i += 2; continue;
                }
                if (next == U't' && i + 2 >= end) {
                    // A one-syllable -et after c, n, s keeps its t (cet, net, set).
                    const bool heardT = (i == 1 && i + 2 == n && (w[0] == U'c' || w[0] == U'n' || w[0] == U's')) || loanWithFinalT(w);
                    put(heardT ? U"ɛt" : U"ɛ"); i += 2; continue;
                }
                if (next == U'x') {
                    // ex- before a vowel, at the start or after in-, h-, co-, ré-, pré- (inexact, hexagone, coexister).
                    const std::u32string_view head(w.data(), i);
                    const bool start = i == 0 || head == U"h" || head == U"in" || head == U"co" || head == U"ré" || head == U"pré";
                    // The h after it is silent: exhaustif, exhiber, inexhaustible.
                    if (start && r.at(i + 2) == U'h' && nextIsVowel(i + 3)) { put(U"ɛɡz"); i += 3; continue; }
                    put(start && nextIsVowel(i + 2) ? U"ɛɡz" : U"ɛks");
                    i += 2; continue;
                }
                if (i == 0 && (r.startsAt(0, U"eff") || r.startsAt(0, U"ess"))) { put(U"e"); ++i; continue; }
                // The prefix en- before an n or m word keeps its nasal (ennui, emmener); not ennemi nor Greek ennéa-.
                if (i == 0 && (r.startsAt(0, U"enn") || r.startsAt(0, U"emm")) && nextIsVowel(3) && !r.startsAt(0, U"ennemi") &&
                    !r.startsAt(0, U"ennéa")) {
                    put(next == U'n' ? U"ɑ̃n" : U"ɑ̃m"); i += 3; continue;
                }
                // dessus, dessous, pardessus: de + sus, de + sous.
                if (i > 0 && w[i - 1] == U'd' && (r.startsAt(i + 1, U"ssus") || r.startsAt(i + 1, U"ssous"))) {
                    put(U"ə"); ++i; continue;
                }
                // e before two consonants (not consonant + l/r) or a final consonant: ɛ.
                if (i + 1 < end && r.consonantAt(i + 1)) {
                    const char32_t c2 = r.at(i + 2);
                    const bool cluster = i + 2 < end && !isVowelLetter(c2) &&
                                         !((c2 == U'r' || c2 == U'l') && next != U'r' && next != U'l') &&
                                         !(next == U'c' && c2 == U'h' && !r.consonantAt(i + 3)) && !(next == U'p' && c2 == U'h') &&
                                         !(next == U't' && c2 == U'h') && !(next == U'g' && c2 == U'n');
                    const bool finalConsonant = i + 2 >= end;
                    if (cluster || finalConsonant) {
                        // Initial des-, res- before s + vowel keep their schwa / e.
                        if (i == 1 && next == U's' && c2 == U's' && (w[0] == U'r' || w[0] == U'd')) {
                            put(w[0] == U'r' ? U"ə" : U"e"); ++i; continue;
                        }
                        put(U"ɛ"); ++i; continue;
                    }
                }
                if (i == 0) { put(U"e"); ++i; continue; }  // no word begins with a schwa
                // After i, u (not the u of gu, qu) or y, before one consonant and
                // a vowel, the e is not said: paiement, remerciement, dévouement,
                // tuerie, oublierai.
                if (silentInnerE(i)) { ++i; continue; }
                // After a vowel and one consonant, before one consonant and a
                // vowel, the schwa falls (amortissement, avenant, sauvegarde,
                // boulangerie); not before a glide (atelier), nor after two
                // consonants (justement).
                if (out.size() >= 2 && std::u32string_view(U"bdfɡklmnpstvzʃʒʁj").find(out.back()) != std::u32string_view::npos &&
                    (out[out.size() - 2] == U'\u0303' ||
                     std::u32string_view(U"aeiouyøœɛɔɑ").find(out[out.size() - 2]) != std::u32string_view::npos) &&
                    r.consonantAt(i + 1) && r.vowelAt(i + 2) &&
                    !(std::u32string_view(U"iuy").find(r.at(i + 2)) != std::u32string_view::npos && r.vowelAt(i + 3) &&
                      !(r.at(i + 3) == U'e' && endsWithSilentE(w, i + 3, end))) &&
                    !(r.at(i + 2) == U'o' && r.at(i + 3) == U'u' && r.vowelAt(i + 4))) {
                    ++i; continue;
                }
                put(U"ə"); ++i; continue;
            }
            case U'é': put(U"e"); ++i; continue;
            case U'è': case U'ê': case U'ë': put(U"ɛ"); ++i; continue;
            case U'i':
                // English -ing after a consonant (meeting, parking, planning); not
                // poing, shampooing, seing.
                if (i > 0 && r.consonantAt(i - 1) && r.startsAt(i + 1, U"ng") &&
                    (i + 3 == end || (i + 4 == end && r.at(i + 3) == U's'))) {
                    put(U"iŋ"); i = end; continue;
                }
                if ((next == U'n' || next == U'm') && nasalCloses(r, i + 1)) { put(U"ɛ̃"); i += 2; continue; }
                if (r.startsAt(i, U"ill") && i > 0) {
                    if (illIsL(w, i)) { put(U"il"); i += 3; continue; }
                    // After a vowel sound only the yod; after a consonant or a glide
                    // (quille, juillet) the i is heard too.
                    put(endsWithVowelSound(out) ? U"j" : U"ij"); i += 3; continue;
                }
                if (nextIsVowel(i + 1) && !(next == U'e' && (endsWithSilentE(w, i + 1, end) || silentInnerE(i + 1)))) {
                    // After a consonant and l or r the i stays a vowel: crier, oublier;
                    // not after a doubled letter (million, serrions).
                    const bool cluster = i >= 2 && (r.at(i - 1) == U'r' || r.at(i - 1) == U'l') && r.consonantAt(i - 2) &&
                                         r.at(i - 2) != r.at(i - 1);
                    put(cluster ? U"ij" : U"j"); ++i; continue;
                }
                put(U"i"); ++i; continue;
            case U'î': case U'ï': put(U"i"); ++i; continue;
            case U'o':
                // English oom (zoom, zoomer, boom, showroom); not zoomorphe.
                if (r.startsAt(i, U"oom") && r.at(i + 3) != U'o') { put(U"um"); i += 3; continue; }
                if (r.startsAt(i, U"oin") && nasalCloses(r, i + 2)) { put(U"wɛ̃"); i += 3; continue; }
                if (r.startsAt(i, U"oi") || r.startsAt(i, U"oî")) { put(U"wa"); i += 2; continue; }
                if (r.startsAt(i, U"oy")) { put(nextIsVowel(i + 2) ? U"waj" : U"wa"); i += 2; continue; }
                if (r.startsAt(i, U"ouill")) { put(U"uj"); i += 5; continue; }   // grenouille, fouiller
                if (r.startsAt(i, U"ouil") && tailSilent(i + 4)) { put(U"uj"); i += 4; continue; }  // fenouil
                if (r.startsAt(i, U"oeill")) { put(U"œj"); i += 5; continue; }
                if (r.startsAt(i, U"oeil") && tailSilent(i + 4)) { put(U"œj"); i += 4; continue; }
                if (r.startsAt(i, U"ou") || r.startsAt(i, U"où") || r.startsAt(i, U"oû")) {
                    const bool glide = nextIsVowel(i + 2) && !(r.at(i + 2) == U'e' && (endsWithSilentE(w, i + 2, end) || silentInnerE(i + 2)));
                    put(glide ? U"w" : U"u"); i += 2; continue;
                }
                if (r.startsAt(i, U"œu")) { put(tailSilent(i + 2) ? U"ø" : U"œ"); i += 2; continue; }
                if ((next == U'n' || next == U'm') && nasalCloses(r, i + 1)) { put(U"ɔ̃"); i += 2; continue; }
                if (tailSilent(i + 1) || (next == U's' && r.at(i + 2) == U'e' && endsWithSilentE(w, i + 2, end))) {
                    put(U"o"); ++i; continue;
                }
                put(U"ɔ"); ++i; continue;
            case U'ô': put(U"o"); ++i; continue;
            case U'ö': put(U"ø"); ++i; continue;
            case U'œ':
                if (r.startsAt(i, U"œill")) { put(U"œj"); i += 4; continue; }
                if (r.startsAt(i, U"œil") && tailSilent(i + 3)) { put(U"œj"); i += 3; continue; }
                // The plurals œufs, bœufs lose their f as well.
                if (r.startsAt(i, U"œufs") && i + 4 == n) { put(U"ø"); i = n; continue; }
                if (next == U'u') { put(tailSilent(i + 2) ? U"ø" : U"œ"); i += 2; continue; }
                put(U"œ"); ++i; continue;
            case U'æ': put(U"e"); ++i; continue;
            case U'u':
                if (i > 0 && w[i - 1] == U'c' && r.startsAt(i, U"ueil")) { ++i; continue; }  // the u of cueillir only hardens the c
                // Latin -um, plural too (forums, albums); parfum is French.
                if (next == U'm' && (i + 2 == n || (i + 3 == n && w[n - 1] == U's')) && i > 0 &&
                    !std::u32string_view(w).substr(0, i + 2).ends_with(U"parfum")) {
                    put(U"ɔm"); i += 2; continue;
                }
                if ((next == U'n' || next == U'm') && nasalCloses(r, i + 1)) { put(U"œ̃"); i += 2; continue; }
                // uy before a vowel is ɥi then the y's glide: appuyer, tuyau, bruyant, ennuyeux.
                if (next == U'y' && nextIsVowel(i + 2) && (i == 0 || (w[i - 1] != U'g' && w[i - 1] != U'q'))) { put(U"ɥi"); ++i; continue; }
                if (nextIsVowel(i + 1) && !(next == U'e' && (endsWithSilentE(w, i + 1, end) || silentInnerE(i + 1)))) { put(U"ɥ"); ++i; continue; }
                put(U"y"); ++i; continue;
            case U'û': case U'ù': case U'ü': put(U"y"); ++i; continue;
            case U'y':
                if (i == 0 && nextIsVowel(i + 1)) { put(U"j"); ++i; continue; }
                if ((next == U'n' || next == U'm') && nasalCloses(r, i + 1)) { put(U"ɛ̃"); i += 2; continue; }
                if (i > 0 && r.vowelAt(i - 1) && nextIsVowel(i + 1)) { put(U"j"); ++i; continue; }
                // Before a vowel it glides as i does: Lyon, myope, hyène, cyan; not
                // after a consonant and l or r (embryon, cryogénie).
                if (i > 0 && nextIsVowel(i + 1) && !(next == U'e' && (endsWithSilentE(w, i + 1, end) || silentInnerE(i + 1)))) {
                    const bool cluster = i >= 2 && (r.at(i - 1) == U'r' || r.at(i - 1) == U'l') && r.consonantAt(i - 2);
                    put(cluster ? U"ij" : U"j"); ++i; continue;
                }
                put(U"i"); ++i; continue;
            case U'ÿ': put(U"i"); ++i; continue;

            case U'b':
                if (next == U'b') ++i;
                put(U"b"); ++i; continue;
            case U'c':
                if (next == U'h') {
                    // ch before a consonant is Greek's k: chrome, chlore, technique.
                    put(r.at(i + 2) == U'r' || r.at(i + 2) == U'l' || r.at(i + 2) == U'n' ? U"k" : U"ʃ"); i += 2; continue;
                }
                if (r.at(i + 1) == U'q' || r.at(i + 1) == U'k') { ++i; continue; }  // acquérir, ticket
                // The s of exc- before e, i, y is the x's: exception, excellent, excès.
                if (i > 0 && w[i - 1] == U'x' && std::u32string_view(U"eiyéèê").find(next) != std::u32string_view::npos) {
                    ++i; continue;
                }
                if (next == U'c') {
                    const char32_t c2 = r.at(i + 2);
                    put(c2 == U'e' || c2 == U'i' || c2 == U'y' || c2 == U'é' || c2 == U'è' ? U"ks" : U"k");
                    i += 2; continue;
                }
                {
                    const char32_t after = r.at(i + 1);  // the e of a silent -ent softens it too
                    if (after == U'e' || after == U'i' || after == U'y' || after == U'é' || after == U'è' || after == U'ê') {
                        put(U"s"); ++i; continue;
                    }
                }
                // blanc, banc, and their plurals (francs suisses).
                if (i > 0 && r.at(i - 1) == U'n' && (i + 1 == n || (i + 2 == n && r.at(i + 1) == U's'))) { ++i; continue; }
                // second, seconde, secondaire: the c of Latin secundus is voiced.
                if (i == 2 && r.startsAt(0, U"second")) { put(U"ɡ"); ++i; continue; }
                put(U"k"); ++i; continue;
            case U'ç': put(U"s"); ++i; continue;
            case U'd':
                if (next == U'd') ++i;
                // sud keeps its d, as do its compounds' pieces (sud-est).
                if (tailSilent(i + 1) && r.at(i + 1) != U'e' && w != U"sud") { ++i; continue; }
                put(U"d"); ++i; continue;
            case U'f':
                if (next == U'f') ++i;
                put(U"f"); ++i; continue;
            case U'g': {
                if (next == U'n') {
                    // A learned word's initial gn is two sounds (gnome, gnose, gneiss, gnou);
                    // gnon, gnôle, gnocchi keep the one.
                    const bool learned = i == 0 && (r.startsAt(2, U"ath") || r.at(2) == U'e' || r.at(2) == U'é' ||
                                                    r.startsAt(2, U"om") || r.startsAt(2, U"os") || w == U"gnou" ||
                                                    w == U"gnous" || w == U"gnu" || w == U"gnus");
                    put(learned ? U"ɡn" : U"ɲ"); i += 2; continue;
                }
                // aiguille and its family: the u is a glide (anguille, guillemet keep the plain g).
                if (next == U'u' && r.startsAt(i + 2, U"ill") && i >= 2 && w[i - 2] == U'a' && w[i - 1] == U'i') {
                    put(U"ɡɥ"); i += 2; continue;
                }
                // The diaeresis of ambiguë, aiguë, ciguë: the u is heard, the e not.
                if (next == U'u' && r.at(i + 2) == U'ë') { put(U"ɡy"); i += 3; continue; }
                if (next == U'u' && (r.at(i + 2) == U'e' || r.at(i + 2) == U'i' || r.at(i + 2) == U'é' ||
                                     r.at(i + 2) == U'è' || r.at(i + 2) == U'y')) {
                    put(U"ɡ"); i += 2; continue;
                }
                if (next == U'g') {
                    const char32_t c2 = r.at(i + 2);
                    if (c2 == U'e' || c2 == U'i' || c2 == U'é' || c2 == U'è') { put(U"ɡʒ"); i += 2; continue; }  // suggérer
                    ++i;
                }
                const char32_t after = r.at(i + 1);
                if (after == U'e' || after == U'i' || after == U'y' || after == U'é' || after == U'è' ||
                    after == U'ê') {
                    put(U"ʒ");
                    // The e of "geo", "gea" only softens the g.
                    if (after == U'e' && nextIsVowel(i + 2) && r.at(i + 2) != U'u') ++i;
                    ++i; continue;
                }
                if (i > 0 && r.at(i - 1) == U'n' && (i + 1 == n || (i + 2 == n && r.at(i + 1) == U's'))) {
                    ++i; continue;  // long, sang
                }
                if (r.at(i + 1) == U't' && r.silentTail(i + 1)) { ++i; continue; }  // doigt, vingt
                // After a nasal and before t or s: longtemps, sangsue, vingtaine; heard
                // before s and a consonant (gangster, angström).
                if (i > 0 && r.at(i - 1) == U'n' &&
                    (r.at(i + 1) == U't' || (r.at(i + 1) == U's' && !r.consonantAt(i + 2)))) {
                    ++i; continue;
                }
                put(U"ɡ"); ++i; continue;
            }
            case U'h': ++i; continue;
            case U'j':
                put(U"ʒ");
                // As after g, the e of "jea", "jeo" only softens it: Jean, Jeanne.
                if (r.at(i + 1) == U'e' && (r.at(i + 2) == U'a' || r.at(i + 2) == U'o')) ++i;
                ++i; continue;
            case U'k': put(U"k"); ++i; continue;
            case U'l':
                if (next == U'l') ++i;
                if (finalLSilent(w, i)) { ++i; continue; }
                put(U"l"); ++i; continue;
            case U'm':
                if (next == U'm') ++i;
                put(U"m"); ++i; continue;
            case U'n':
                if (next == U'n') ++i;
                put(U"n"); ++i; continue;
            case U'ñ': put(U"nj"); ++i; continue;
            case U'p':
                if (next == U'h') { put(U"f"); i += 2; continue; }
                if (next == U'p') ++i;
                if (i > 0 && r.at(i - 1) == U'm' && r.at(i + 1) == U't') { ++i; continue; }  // compter, prompt
                // The numeral's p is silent and its t heard: sept, septième (not septembre).
                if (i == 2 && r.startsAt(0, U"sept") && (n == 4 || r.startsAt(4, U"ième") || r.startsAt(4, U"s"))) {
                    ++i; continue;
                }
                if (tailSilent(i + 1) && r.at(i + 1) != U'e' && i > 0 &&
                    (r.at(i - 1) == U'o' || r.at(i - 1) == U'u' || r.at(i - 1) == U'm' || r.at(i - 1) == U'r')) {
                    ++i; continue;  // trop, beaucoup, temps, corps
                }
                put(U"p"); ++i; continue;
            case U'q':
                // The learned équa- and aqua- keep the Latin kw (équation, adéquat,
                // aquarium); elsewhere qu is k (quatre, attaquant).
                if (next == U'u' && r.at(i + 2) == U'a' && i > 0 && (w[i - 1] == U'é' || (i == 1 && w[0] == U'a'))) {
                    put(U"kw"); i += 2; continue;
                }
                put(U"k"); i += next == U'u' ? 2 : 1; continue;
            case U'r':
                if (next == U'r') ++i;
                put(U"ʁ"); ++i; continue;
            case U's': {
                if (next == U'h') { put(U"ʃ"); i += 2; continue; }
                // sch is one sound at a word's start and after a consonant (schéma,
                // kirsch, putsch); schizo- keeps its Greek k; after a vowel s and k
                // stay apart (ischémie).
                if (next == U'c' && r.at(i + 2) == U'h' && (i == 0 || r.consonantAt(i - 1))) {
                    put(i == 0 && r.startsAt(3, U"iz") ? U"sk" : U"ʃ"); i += 3; continue;
                }
                if (next == U's') { put(U"s"); i += 2; continue; }
                // trans- before a vowel is voiced (transaction, transistor,
                // transit), not in transe itself.
                if (i == 4 && r.startsAt(0, U"trans") && nextIsVowel(i + 1) && !(next == U'e' && endsWithSilentE(w, i + 1, end))) {
                    put(U"z"); ++i; continue;
                }
                if (next == U'c' && (r.at(i + 2) == U'e' || r.at(i + 2) == U'i' || r.at(i + 2) == U'é' ||
                                     r.at(i + 2) == U'è' || r.at(i + 2) == U'y')) {
                    put(U"s"); i += 2; continue;
                }
                if (i + 1 == n) {  // a plural or a silent final s, but for learned words in -us and sens
                    if (latinFinalUs(w) || w == U"sens" || w == U"contresens") put(U"s");
                    ++i; continue;
                }
                const bool between = i > 0 && r.vowelAt(i - 1) && r.vowelAt(i + 1);
                put(between ? U"z" : U"s"); ++i; continue;
            }
            case U't':
                if (next == U'h') { put(U"t"); i += 2; continue; }
                // A final tz is heard whole: quartz, Biarritz, Austerlitz.
                if (next == U'z' && i + 2 == n) { put(U"ts"); i += 2; continue; }
                if (next == U't') ++i;
                // ti before a vowel is /sj/ in nouns (nation, partiel), not after s, x or a
                // doubled t, the verb endings of mettions, battions, nor in étions.
                if (r.at(i + 1) == U'i' && nextIsVowel(i + 2) && i > 0 && r.at(i - 1) != U's' && r.at(i - 1) != U'x' &&
                    r.at(i - 1) != U't' && r.at(i - 1) != U'l' && w != U"étions" &&
                    r.at(i + 2) != U'è' && (r.startsAt(i + 1, U"ion") || r.startsAt(i + 1, U"iel") ||
                                              r.startsAt(i + 1, U"ia") || r.startsAt(i + 1, U"ieu"))) {
                    put(U"s"); ++i; continue;
                }
                if (tailSilent(i + 1) && r.at(i + 1) != U'e') {
                    // direct, concept, test, sept: heard after c, p, s; a
                    // final doubled t is a loan's (watt, kilowatts).
                    const char32_t before = i > 0 ? r.at(i - 1) : U'\0';
                    const bool afterSilentP = before == U'p' && i >= 2 && r.at(i - 2) == U'm';
                    const bool heard = (before == U'c' || before == U'p' || before == U's' || before == U't') && !afterSilentP &&
                                       (i + 1 == n || (i + 2 == n && r.at(i + 1) == U's'));
                    if (!heard && !loanWithFinalT(w)) { ++i; continue; }
                }
                put(U"t"); ++i; continue;
            case U'v': put(U"v"); ++i; continue;
            case U'w': put(U"w"); ++i; continue;
            case U'x':
                if (i + 1 == n) {
                    if (finalXHeard(w)) put(U"ks");
                    ++i; continue;
                }
                if (r.startsAt(i + 1, U"ième")) { put(U"z"); ++i; continue; }  // deuxième, sixième, dixième
                if (i == 3 && r.startsAt(0, U"soixant")) { put(U"s"); ++i; continue; }  // soixantième, soixantaine
                if (r.at(i + 1) == U'c' && (r.at(i + 2) == U'e' || r.at(i + 2) == U'i' || r.at(i + 2) == U'é' ||
                                            r.at(i + 2) == U'è')) {
                    put(U"ks"); i += 2; continue;  // exception, excès
                }
                put(U"ks"); ++i; continue;
            case U'z':
                if (i + 1 == n && i > 0) { ++i; continue; }
                put(U"z"); ++i; continue;
            default: ++i; continue;
        }
    }
    // Every letter silent (a lone "s", "x"): read the letters' names.
    if (out.empty()) return stripStress(spell(kokoroText::utf8(w)));
    // A loan's initial w takes no liaison either (les watts, les week-ends).
    return (aspiratedH(w) || w.starts_with(U'w') ? "ʼ" : "") + kokoroText::utf8(out);
}

}  // namespace nimbrel::FrenchPhonology
