#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneWrittenForms.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel::FrenchPhonology {

namespace {

using kokoroText::characters;
using kokoroText::lowercased;

// Digits (four at most) and what follows them, when that is empty or an
// ordinal's ending.
std::optional<std::pair<unsigned, bool>> shortNumber(std::string_view text) {
    std::size_t end = 0;
    unsigned value = 0;
    while (end < text.size() && end < 5 && text[end] >= '0' && text[end] <= '9') value = value * 10 + unsigned(text[end++] - '0');
    if (end == 0 || end > 4) return std::nullopt;
    const std::string_view rest = text.substr(end);
    if (rest.empty()) return std::pair{value, false};
    if (rest == "e" || rest == "er" || rest == "re" || rest == "ème" || rest == "è" || rest == "ᵉ") return std::pair{value, true};
    return std::nullopt;
}

bool ordinalSuffix(std::string_view text) {
    const auto number = shortNumber(text);
    return number && number->second;
}

// "10-20", "3e-9e": two numbers of one kind joined by a hyphen, the first
// the smaller, not a piece of a longer code (a date, a telephone number, a
// reference after n°).
bool isRangeOfNumbers(const std::vector<Token>& raw, std::size_t r) {
    // "8h-12h", "22h - 6h", "9-18h": from one time to another, across midnight
    // too; a bare number first is the hour of the later one's day. So with
    // the hours the normaliser wrote out ("quatorze h - seize h trente").
    const auto numberWord = [&](std::size_t at) {
        return at < raw.size() && raw[at].isWord && isNumberCompound(lowercased(raw[at].text));
    };
    if (r >= 2 && r + 2 < raw.size() && raw[r].spaceBefore && raw[r + 1].spaceBefore && numberWord(r + 1) &&
        raw[r + 2].text == "h" &&
        ((raw[r - 1].text == "h" && numberWord(r - 2)) || (r >= 3 && numberWord(r - 1) && raw[r - 2].text == "h" && numberWord(r - 3)))) {
        return true;
    }
    if (r > 0 && r + 1 < raw.size() && raw[r].spaceBefore == raw[r + 1].spaceBefore) {
        const auto to = digitWords::clockTime(raw[r + 1].text);
        if (const auto from = digitWords::clockTime(raw[r - 1].text); from && to) return true;
        const auto hour = shortNumber(raw[r - 1].text);
        if (to && hour && !hour->second && !raw[r].spaceBefore && hour->first < to->hours &&
            (r < 2 || raw[r - 2].text != "-")) {
            return true;
        }
    }
    if (!digitWords::hyphenJoinsRange(raw, r, shortNumber, {"-", "/", ".", ",", ":", "°"})) return false;
    // A span named as one period keeps its hyphen unsaid ("les années 14-18", "la guerre de 39-45").
    if (r >= 2 && (lowercased(raw[r - 2].text) == "années" || lowercased(raw[r - 2].text) == "de")) return false;
    // "n° 12-18", "numéro 12-18": a reference.
    if (r >= 2 && (raw[r - 2].text == "°" || lowercased(raw[r - 2].text) == "numéro")) return false;
    return true;
}

// "XIXe", "Ier", "19e", "dix-neuvième": an ordinal that may count centuries.
bool centuryOrdinal(std::string_view text) {
    if (ordinalSuffix(text)) return true;
    const std::size_t letters = text.find_first_not_of("IVX");
    if (letters != 0 && letters != std::string_view::npos) {
        const std::string_view suffix = text.substr(letters);
        if ((suffix == "e" || suffix == "er" || suffix == "ème" || suffix == "ᵉ") && romanValue(text.substr(0, letters))) return true;
    }
    const std::string lower = lowercased(text);
    return lower == "premier" || (lower.size() > 5 && lower.ends_with("ième"));
}

struct Phrase {
    std::vector<std::string_view> words;
    std::string_view phonemes;
};

const std::array<Phrase, 5>& phrases() {
    static const std::array<Phrase, 5> table{{
        {{"tout", "le", "monde"}, "tulmˈɔ̃d"},
        {{"parce", "que"}, "paʁskˌə"},
        {{"est-ce", "que"}, "ɛs kə"},
        {{"c'est-à-dire"}, "sɛtadˈiʁ"},
        {{"etc"}, "ɛtseteʁˈa"},
    }};
    return table;
}

const std::unordered_map<std::string_view, std::string_view>& elisionPrefixes() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
        {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},        {"n", "n"},
        {"s", "s"},        {"t", "t"},          {"c", "s"},
    };
    return table;
}

using WordSet = std::unordered_set<std::string_view>;

const WordSet& unstressedWords() {
    static const WordSet words{
        "de",     "les",    "la",     "et",     "le",     "des",    "à",      "un",     "est",    "du",
        "en",     "une",    "que",    "qui",    "a",      "il",     "pour",   "dans",   "plus",   "sur",
        "au",     "ce",     "ou",     "se",     "qu",     "leur",   "aux",    "par",    "comme",  "mais",
        "autres", "vous",   "ne",     "tout",   "y",      "ils",    "on",     "leurs",  "peu",    "tous",
        "son",    "elle",   "cette",  "car",    "ces",    "sa",     "autre",  "elles",  "toute",  "ses",
        "chaque", "sans",   "sous",   "nous",   "entre",  "très",   "nos",    "dont",   "où",     "vos",
        "tel",    "quand",  "lors",   "vers",   "eu",     "toutes", "tels",   "près",   "non",    "celles",
        "furent", "me",     "ceux",   "notre",  "quel",   "cet",    "telle",  "quelle", "je",     "ni",
        "mes",    "chez",   "ça",     "quant",  "dès",    "votre",  "faut",   "sommes", "l",      "d",
        "j",      "m",      "n",      "s",      "t",      "c",      "jusqu",  "lorsqu", "puisqu", "te",
        "tu",     "mon",    "ma",     "ton",    "ta",     "pas",    "contre",
    };
    return words;
}

const WordSet& secondaryWords() {
    static const WordSet words{
        "avec",     "aussi",   "plusieurs", "cela",   "ainsi",  "beaucoup", "après",   "plupart", "quelques",
        "encore",   "soit",    "assez",     "parmi",  "toujours", "afin",   "presque", "alors",   "avant",
        "mieux",    "durant",  "tandis",    "rien",   "depuis", "comment",  "quelque", "néanmoins", "jamais",
        "loin",     "autour",  "toutefois", "lorsque", "puisque", "lui",
    };
    return words;
}

const WordSet& pauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const std::unordered_map<std::string_view, std::string_view>& reducedClitics() {
    static const std::unordered_map<std::string_view, std::string_view> table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

const WordSet& unstressedClitics() {
    static const WordSet words{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return words;
}

const std::unordered_map<std::string_view, std::string_view>& letterNames() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"a", "a"},  {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"},  {"f", "ɛf"},      {"g", "ʒe"},
        {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"}, {"l", "ɛl"}, {"m", "ɛm"},      {"n", "ɛn"},
        {"o", "o"},  {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"}, {"s", "ɛs"}, {"t", "te"},      {"u", "y"},
        {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"},
    };
    return table;
}

struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
    // Number words, said again once the word after them is known.
    bool number = false;
    Stress stress = Stress::primary;
    bool nominal = false;
    bool letters = false;  // initials said by their letters' names
};

struct Entry {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

Stress stressClass(const std::string& word) {
    if (unstressedWords().contains(word)) return Stress::none;
    if (secondaryWords().contains(word)) return Stress::secondary;
    return Stress::primary;
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::string join(const std::vector<Entry>& entries) {
    std::string out;
    bool remembered = false;
    bool previousIsWord = false;
    for (const Entry& entry : entries) {
        if (entry.text.empty()) {
            remembered = remembered || entry.spaceBefore;
            continue;
        }
        if (!out.empty() && (entry.spaceBefore || remembered || (entry.isWord && previousIsWord))) out += ' ';
        out += entry.text;
        remembered = false;
        previousIsWord = entry.isWord;
    }
    return out;
}

// A hyphenated compound of the primary class: clitics after the verb, the
// euphonic t, liaison between the pieces.
WordResult compound(const std::string& rest, const Lookup& lookup) {
    const std::vector<std::string> pieces = splitDroppingEmpty(rest, "-");
    std::vector<WordResult> results;
    results.reserve(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string& piece = pieces[k];
        if (k == 0) {
            results.push_back(
                wordPhonemes(piece, unstressedWords().contains(piece) ? Stress::none : Stress::primary, lookup));
        } else if (piece == "t") {
            results.push_back({"t", false});
        } else if (const auto reduced = reducedClitics().find(piece); reduced != reducedClitics().end()) {
            results.push_back({std::string(reduced->second), false});
        } else if (unstressedClitics().contains(piece)) {
            results.push_back(wordPhonemes(piece, Stress::none, lookup));
        } else if (piece == "est" && (pieces[k - 1] == "sud" || pieces[k - 1] == "nord")) {
            // The east of sud-est, nord-est, not the verb.
            results.push_back({addStress(mapToEspeak("ɛst", piece), Stress::primary), false});
        } else if (piece == "moi" || piece == "toi") {
            results.push_back(wordPhonemes(piece, Stress::secondary, lookup));
        } else {
            results.push_back(wordPhonemes(piece, Stress::primary, lookup));
        }
    }
    WordResult out;
    for (std::size_t k = 0; k < results.size(); ++k) {
        std::string phonemes = results[k].phonemes;
        if (k + 1 < results.size() && !results[k + 1].hAspire && startsWithVowel(results[k + 1].phonemes)) {
            phonemes = applyLiaison(pieces[k], phonemes);
        }
        out.phonemes += phonemes;
    }
    out.hAspire = !results.empty() && results.front().hAspire;
    return out;
}

std::string_view firstPiece(std::string_view word) { return word.substr(0, word.find('-')); }

// Huit and onze, and their ordinals, take no liaison or elision before them.
bool takesNoLiaison(std::string_view numberWord) {
    return numberWord.starts_with("huit") || numberWord.starts_with("onz");
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The table's IPA in the voices' style: only the glide of huit differs. The
// general rewriting would close the vowel of "neuf" before /v/.
std::string numberStyle(std::string_view ipa) { return replacingAll(std::string(ipa), "ɥ", "y"); }

// Number words joined by hyphens, each piece said before the next one and the
// last before `following`.
std::string numberPhonemes(std::string_view word, const NumberContext& following, Stress stress, const Lookup& lookup) {
    const std::vector<std::string> pieces = splitDroppingEmpty(word, "-");
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        NumberContext next = following;
        if (k + 1 < pieces.size()) {
            const std::string& after = pieces[k + 1];
            next = NumberContext{false, std::string_view("aeiouyh").find(after.front()) != std::string_view::npos,
                                 takesNoLiaison(after), true, true, after};
        }
        const std::string ipa = numberWordIpa(pieces[k], k > 0 ? std::string_view(pieces[k - 1]) : std::string_view(), next);
        const Stress pieceStress = pieces.size() == 1 ? stress : pieces[k] == "et" ? Stress::none : Stress::primary;
        out += ipa.empty() ? wordPhonemes(pieces[k], Stress::primary, lookup).phonemes
                           : addStress(numberStyle(ipa), pieceStress);
    }
    return out;
}

using digitWords::isDigitCharacter;

constexpr std::string_view replacementCharacter = "\uFFFD";

// Either mark is a decimal one ("2,5", "2.5"); points may go on ("2.5.1").
bool frenchMark(std::string_view mark, bool& decimal) {
    if (mark == "," && decimal) return false;
    decimal = true;
    return true;
}

constexpr digitWords::NumberMarks frenchMarks{frenchMark, false};

struct Abbreviation {
    std::string_view written;
    std::string_view said;
    // What must follow: the dot, then a capitalised name, a number, or a
    // day and its month.
    bool dot = false;
    enum class Before { anything, name, number, date } before = Before::anything;
    bool afterNumber = false;  // month names: only after the day
};

// Titles, street kinds, weekdays and months as written in letters and
// addresses. Short ones that are words or initials too are read only where
// nothing else fits: "M." before a name, "p." before a number.
const std::vector<Abbreviation>& abbreviations() {
    using B = Abbreviation::Before;
    static const std::vector<Abbreviation> table{
        {"Mme", "madame"},           {"Mmes", "mesdames"},          {"Mlle", "mademoiselle"},
        {"Mlles", "mesdemoiselles"}, {"Dr", "docteur"},             {"Dre", "docteure"},
        {"Pr", "professeur"},        {"bd", "boulevard"},           {"Bd", "boulevard"},
        {"M", "monsieur", true, B::name},                           {"MM", "messieurs", true, B::name},
        {"Me", "maître", false, B::name},                           {"St", "saint", false, B::name},
        {"Ste", "sainte", false, B::name},                          {"av", "avenue", true},
        {"Av", "avenue", true},      {"bld", "boulevard", true},    {"chap", "chapitre", true, B::number},
        {"p", "page", true, B::number},                             {"pp", "pages", true, B::number},
        {"vol", "volume", true, B::number},
        {"tél", "téléphone", true},  {"env", "environ", true},
        {"réf", "référence", true},  {"art", "article", true, B::number},
        {"cf", "confer", true},      {"svp", "s'il vous plaît"},   {"SVP", "s'il vous plaît"},
        {"Jr", "junior", true},      {"Sr", "senior", true},
        {"stp", "s'il te plaît"},    {"STP", "s'il te plaît"},
        // The key as it is called, not its letters.
        {"ctrl", "contrôle"},        {"CTRL", "contrôle"},
        // Not letters spelled out: the short form of c'est-à-dire.
        {"c-à-d", "c'est-à-dire"},
        {"lun", "lundi", true, B::date},                          {"mar", "mardi", true, B::date},
        {"mer", "mercredi", true, B::date},                       {"jeu", "jeudi", true, B::date},
        {"ven", "vendredi", true, B::date},                       {"sam", "samedi", true, B::date},
        {"dim", "dimanche", true, B::date},
        {"janv", "janvier", true, B::anything, true},               {"févr", "février", true, B::anything, true},
        {"avr", "avril", true, B::anything, true},                  {"juil", "juillet", true, B::anything, true},
        {"sept", "septembre", true, B::anything, true},             {"oct", "octobre", true, B::anything, true},
        {"nov", "novembre", true, B::anything, true},               {"déc", "décembre", true, B::anything, true},
    };
    return table;
}

// Number words no day of the month ends with.
bool isLargeNumberWord(std::string_view word) {
    static const WordSet words{"cent", "cents", "mille", "million", "millions", "milliard", "milliards"};
    return words.contains(word);
}

// Zones as invitations across countries write them.
bool isTimeZoneInitials(std::string_view word) {
    static const WordSet codes{"UTC", "GMT", "CET", "CEST", "WET", "WEST", "EET", "EEST", "BST", "EST",
                               "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT", "HNE", "HAE", "HNP", "HAP"};
    return codes.contains(word);
}

bool isWeekdayAbbreviation(std::string_view word) {
    static const WordSet days{"lun", "mar", "mer", "jeu", "ven", "sam", "dim"};
    return days.contains(word);
}

bool isMonth(std::string_view word) {
    static const WordSet months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    return months.contains(word) || (word.size() >= 3 && std::any_of(months.begin(), months.end(), [&](std::string_view m) {
               return m.starts_with(word);
           }));
}

// "1/2", "3/4", "½": the fraction's words and the number it counts by;
// other denominators are read "sur" (a mark, "15/20").
struct Fraction {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 0;
};

std::optional<Fraction> fractionGlyph(std::string_view c) {
    const auto sign = kokoroText::fractionSign(c);
    if (!sign) return std::nullopt;
    return Fraction{sign->first, sign->second};
}

constexpr std::array<std::string_view, 12> monthNames{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                     "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// Currencies written by their code, before or after the amount ("USD 300", "300 USD").
bool isCurrencyCode(std::string_view word) {
    return kokoroWrittenForms::isThreeCapitals(word) && unitWords(word, false).has_value();
}

// Nouns a price or a count is given per: "/mois", "/an", "/jour".
bool isPeriodNoun(std::string_view word) {
    static const WordSet nouns{"mois", "an", "année", "jour", "semaine", "trimestre", "semestre", "heure", "h",
                               "nuit", "personne", "pers", "utilisateur", "licence", "poste", "mn", "min"};
    return nouns.contains(word);
}

// A unit or an amount's word after which a slash is "par": "€/mois", "HT/mois".
bool perUnit(const Token& token) {
    static const WordSet words{"€", "$", "£", "%", "ht", "ttc", "net", "brut", "euro", "euros", "dollar", "dollars"};
    return words.contains(lowercased(token.text)) || unitWords(token.text, false).has_value();
}

// A word of letters, not written in capitals (an acronym's slash, "TCP/IP", stays).
bool isLowerWord(std::string_view word) {
    const std::vector<std::string_view> letters = characters(word);
    return letters.size() > 1 && std::all_of(letters.begin(), letters.end(), [](std::string_view c) { return kokoroText::isLetter(c); }) &&
           std::any_of(letters.begin() + 1, letters.end(), [](std::string_view c) { return lowercased(c) == c; });
}

// Words before a day of the month: "le 10/12", "au 15/01".
bool isDayArticle(std::string_view word) { return word == "le" || word == "au" || word == "du" || word == "dès"; }

}  // namespace

// The end of numbers listed with commas and no space starting at i ("1,3,5",
// "1,3,5,6"), or i: one comma is a decimal's, and groups of three after the
// first are an English writer's thousands ("1,234,567").
std::size_t listedNumbersEnd(const std::vector<std::string_view>& chars, std::size_t i) {
    const auto digit = [&](std::size_t k) { return k < chars.size() && chars[k].size() == 1 && chars[k][0] >= '0' && chars[k][0] <= '9'; };
    if (!digit(i) || (i > 0 && (digit(i - 1) || chars[i - 1] == "," || kokoroText::isLetter(chars[i - 1])))) return i;
    std::size_t k = i;
    std::size_t groups = 0;
    bool thousands = true;
    for (;;) {
        const std::size_t start = k;
        while (digit(k)) ++k;
        if (groups > 0 && k - start != 3) thousands = false;
        ++groups;
        if (!(k + 1 < chars.size() && chars[k] == "," && digit(k + 1))) break;
        ++k;
    }
    if (groups < 3 || thousands || (k < chars.size() && (kokoroText::isLetter(chars[k]) || (chars[k] == "." && digit(k + 1)))))
        return i;
    return k;
}

std::vector<Token> tokenize(std::string_view text) {
    const std::vector<std::string_view> chars = characters(text);
    std::vector<Token> tokens;
    bool pendingSpace = false;
    const std::size_t n = chars.size();
    for (std::size_t i = 0; i < n;) {
        const std::string_view c = chars[i];
        if (kokoroText::isWhitespace(c) || c == "_") {
            pendingSpace = true;
            ++i;
        } else if (const std::size_t end = listedNumbersEnd(chars, i); end > i) {
            // "1,3,5-7": numbers listed with commas, each said on its own.
            for (std::size_t k = i; k < end; ++k) {
                if (chars[k] == ",") {
                    tokens.push_back({",", false, false});
                } else if (k == i || chars[k - 1] == ",") {
                    std::string number;
                    for (std::size_t d = k; d < end && chars[d] != ","; ++d) number += chars[d];
                    // Read as if written "1, 3, 5-7", so that a range still ends the list.
                    tokens.push_back({std::move(number), true, k > i || pendingSpace});
                }
            }
            pendingSpace = false;
            i = end;
        } else if (kokoroText::isLetter(c) || isDigitCharacter(c)) {
            std::size_t j = digitWords::wordEnd(chars, i, frenchMarks);
            if (!std::any_of(chars.begin() + static_cast<std::ptrdiff_t>(i), chars.begin() + static_cast<std::ptrdiff_t>(j),
                             isDigitCharacter)) {
                while (j + 1 < n && (chars[j] == "'" || chars[j] == "-") && kokoroText::isLetter(chars[j + 1])) {
                    ++j;
                    while (j < n && kokoroText::isLetter(chars[j])) ++j;
                }
                if (j < n && chars[j] == "'") ++j;
            }
            std::string word;
            for (std::size_t k = i; k < j; ++k) word += chars[k];
            tokens.push_back({std::move(word), true, pendingSpace});
            pendingSpace = false;
            i = j;
        } else {
            // Other digits ("²", "½") and what stood for bytes that were not
            // UTF-8 stand as words of their own: nothing reads them, so they
            // are reported rather than lost or passed on.
            tokens.push_back({std::string(c), kokoroText::isNumeric(c) || c == replacementCharacter, pendingSpace});
            pendingSpace = false;
            ++i;
        }
    }
    return tokens;
}

bool isSpelledAcronym(std::string_view word) {
    if (kokoroText::uppercased(word) != word || lowercased(word) == word) return false;
    const std::vector<std::string_view> chars = characters(word);
    if (chars.size() == 1) {
        return chars[0] != "A" && chars[0] != "Y" && letterNames().contains(lowercased(chars[0]));
    }
    if (chars.size() < 2 || chars.size() > 5) return false;
    // Only letters with a name are spelled; a word holding any other
    // ("你好XII", "ÉDF") is read, or named unread, as a whole.
    if (!std::all_of(chars.begin(), chars.end(), [](std::string_view c) { return letterNames().contains(lowercased(c)); })) {
        return false;
    }
    static const WordSet vowelCapitals{"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                       "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    if (std::none_of(chars.begin(), chars.end(), [](std::string_view c) { return vowelCapitals.contains(c); })) return true;
    // A company's legal form is spelled, however sayable its letters (une SA,
    // une SAS, une SARL).
    static const WordSet legalForms{"SA", "SAS", "SASU", "SARL", "EURL", "SCI", "SCP", "SEM", "GIE"};
    if (legalForms.contains(word)) return true;
    // French words of two letters are a closed set; two capitals that are
    // none of them are letters (CA, UE, IA). "CE" is far more often the works
    // council than a shouted "ce", so it is spelled too.
    if (chars.size() == 2) {
        static const WordSet twoLetterWords{
            "ah", "ai", "an", "as", "au", "ça", "ci", "de", "du", "dû", "eh", "en", "es", "et", "eu", "ex",
            "fa", "fi", "ha", "hé", "hi", "ho", "il", "je", "la", "là", "le", "lu", "ma", "me", "mi", "mû", "ne",
            "ni", "nu", "oh", "on", "or", "os", "ou", "où", "pi", "pu", "ré", "sa", "se", "si", "su", "ta", "te",
            "tu", "un", "va", "vu", "ok"};
        return !twoLetterWords.contains(lowercased(word));
    }
    // With vowels, spelled when it starts or ends with consonants no French
    // word starts or ends with (TVA, PME, RSA, EDF, IVG, RATP); read when it
    // could be a word (NASA, OTAN, SMIC, STOP, FORT).
    const auto consonant = [&](std::size_t k) { return !vowelCapitals.contains(chars[k]); };
    const auto pair = [&](std::size_t k) { return lowercased(std::string(chars[k]) + std::string(chars[k + 1])); };
    static const WordSet onsets{"bl", "br", "cl", "cr", "dr", "fl", "fr", "gl", "gr", "pl", "pr", "tr", "vr", "ch",
                                "ph", "th", "sc", "sk", "sp", "st", "sm", "sn", "gn", "ps", "pn", "sh", "kr", "kl"};
    static const WordSet codas{"ns", "nt", "rs", "rt", "st", "ct", "ps", "ds", "rd", "rn", "rl", "rm", "rc",
                               "nd", "mp", "gt", "nc", "ng", "ls", "rf", "lm", "lf", "sh", "ch", "ck", "ft",
                               "pt", "rg", "rp", "lt", "ts", "xt", "sk", "ks", "ms", "fs", "cs", "gs", "ph", "th"};
    const std::size_t n = chars.size();
    if (consonant(0) && consonant(1) && !onsets.contains(pair(0))) return true;
    // A vowel and two consonants: the few French words of that shape are
    // read, other such capitals are initials (IRC, URL, IRM, ORL).
    if (n == 3 && !consonant(0) && consonant(1) && consonant(2)) {
        static const WordSet words{"arc", "art", "est", "ils", "ont", "ost", "ars", "ans", "alp"};
        return !words.contains(lowercased(word));
    }
    return consonant(n - 2) && consonant(n - 1) && !codas.contains(pair(n - 2));
}

std::string spell(std::string_view word) {
    std::vector<std::string_view> names;
    for (std::string_view c : characters(word)) {
        if (const auto name = letterNames().find(c); name != letterNames().end()) names.push_back(name->second);
    }
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k + 1 == names.size()) {
            out += addStress(names[k], Stress::primary);
            break;
        }
        std::u32string s = kokoroText::scalars(names[k]);
        const int at = lastVowelIndex(s);
        if (at >= 0) s.insert(s.begin() + at, U'ˌ');
        out += kokoroText::utf8(s);
    }
    return out;
}

WordResult wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
    if (const std::optional<Pronunciation> found = lookup(word)) {
        if (found->source == Pronunciation::Source::ipa) {
            return {addStress(mapToEspeak(found->phonemes, word), stress), found->phonemes.starts_with("ʼ")};
        }
        const std::string& s = found->phonemes;
        if (stress != Stress::primary || s.find("ˈ") == std::string::npos) {
            return {addStress(stripStress(s), stress), found->hAspire};
        }
        return {s, found->hAspire};
    }
    if (word.find_first_of("-'") == std::string::npos) return {};
    std::string joined;
    for (const std::string& piece : splitDroppingEmpty(word, "-'")) {
        joined += wordPhonemes(piece, Stress::none, lookup).phonemes;
    }
    return {addStress(joined, stress), false};
}

std::string phonemize(std::string_view input, const LexiconTest& isLexiconEntry, const Lookup& lookup) {
    std::string text = kokoroText::composed(kokoroText::wellFormed(input));
    text = replacingAll(std::move(text), "’", "'");
    text = replacingAll(std::move(text), "«", "“");
    text = replacingAll(std::move(text), "»", "”");
    // Words holding digits are said as the words they stand for, and so are
    // marks, units after a number and Roman numerals where French reads them.
    const std::vector<Token> raw = tokenize(text);
    std::vector<Token> tokens;
    std::vector<std::size_t> numberEnds;  // the last word of each number read
    const auto pushWords = [&](std::vector<ReadPiece> pieces, bool spaceBefore, bool nominal = false) {
        bool first = true;
        for (ReadPiece& piece : pieces) {
            tokens.push_back({std::move(piece.text), true, first ? spaceBefore : true, piece.spelled, nominal});
            first = false;
        }
    };
    const auto hasDigit = [](const Token& token) {
        return token.isWord && std::any_of(token.text.begin(), token.text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Numbers may reach here as digits or already as words (the normaliser
    // writes them out): "cinq kg", "vingt et un personnes".
    const auto isNumber = [&](std::size_t r) {
        return r < raw.size() && (hasDigit(raw[r]) || (raw[r].isWord && isNumberCompound(lowercased(raw[r].text))));
    };
    const auto wordAt = [&](std::size_t r) { return r < raw.size() ? lowercased(raw[r].text) : std::string(); };
    // The minutes after "14 h", in digits or as the normaliser wrote them
    // ("treize h vingt et un"): counted in the feminine, as minutes are.
    const auto minutesAt = [&](std::size_t r) {
        std::size_t start = r;
        while (start > 0 && r - start < 4 && (isNumber(start - 1) || wordAt(start - 1) == "et")) --start;
        return start >= 2 && wordAt(start - 1) == "h" && isNumber(start - 2);
    };
    // Whether the number just before `r` counts two or more.
    const auto pluralBefore = [&](std::size_t r) {
        if (hasDigit(raw[r - 1])) return numberIsPlural(raw[r - 1].text);
        const std::string last = wordAt(r - 1);
        // "zéro virgule cinq seconde": a decimal counts by its whole part.
        std::size_t start = r - 1;
        while (start > 0 && r - start < 16 &&
               (isNumber(start - 1) || wordAt(start - 1) == "virgule" ||
                (wordAt(start - 1) == "et" && (wordAt(start) == "un" || wordAt(start) == "une" || wordAt(start) == "onze"))))
            --start;
        for (std::size_t k = start + 1; k + 1 < r; ++k) {
            if (wordAt(k) != "virgule") continue;
            const std::string whole = wordAt(start);
            return !(k == start + 1 && (whole == "un" || whole == "une" || whole == "zéro"));
        }
        if (last != "un" && last != "une" && last != "zéro") return true;
        return r >= 2 && (isNumber(r - 2) || wordAt(r - 2) == "et" || wordAt(r - 2) == "virgule");
    };
    // "1/2", "3/4", "½", and the noun after them.
    const auto fractionAt = [&](std::size_t r) -> std::optional<std::pair<Fraction, std::size_t>> {
        if (const auto glyph = fractionGlyph(raw[r].text)) return std::pair{*glyph, r + 1};
        if (r + 2 < raw.size() && kokoroText::isShortDigitRun(raw[r].text) && raw[r + 1].text == "/" &&
            !raw[r + 1].spaceBefore && kokoroText::isShortDigitRun(raw[r + 2].text) && !raw[r + 2].spaceBefore &&
            !(r + 3 < raw.size() && raw[r + 3].text == "/" && !raw[r + 3].spaceBefore) &&
            !(r > 0 && raw[r - 1].text == "/" && !raw[r].spaceBefore)) {
            const Fraction f{std::stoull(raw[r].text), std::stoull(raw[r + 2].text)};
            if (f.denominator > 0) return std::pair{f, r + 3};
        }
        return std::nullopt;
    };
    const auto readFraction = [&](const Fraction& f, std::size_t after, bool spaceBefore) -> std::size_t {
        // Only a measure is taken as the noun it divides ("Les 2/3 votent" is not).
        static const WordSet measures{"heure",  "heures", "minute", "seconde",  "litre", "kilo",     "kilogramme",
                                      "gramme", "mètre",  "kilomètre", "tasse", "cuillère", "verre", "livre",
                                      "journée", "siècle", "an",     "année",   "mois",  "semaine",  "page",
                                      "baguette", "pizza", "tarte", "bouteille", "douzaine", "centaine"};
        // "1/2 h", "3/4 l": a unit's symbol stands for its noun.
        const bool wordAfter = after < raw.size() && raw[after].isWord;
        const std::optional<std::string> unitNoun = wordAfter ? unitWords(raw[after].text, false) : std::nullopt;
        const std::string measured = unitNoun && unitNoun->find(' ') == std::string::npos ? *unitNoun
                                     : wordAfter                                          ? lowercased(raw[after].text)
                                                                                          : std::string();
        const bool nounAfter = wordAfter && measures.contains(measured) && !hasDigit(raw[after]) && !isNumber(after) &&
                               kokoroText::isLetter(characters(raw[after].text).front());
        const std::string noun = nounAfter ? measured : std::string();
        const bool ofFollows = noun == "de" || noun == "du" || noun == "des" || noun.starts_with("d'");
        if (f.denominator > 4 || f.denominator < 2) {
            pushWords(readDigits(std::to_string(f.numerator)), spaceBefore);
            pushWords({{"sur", false}}, true);
            pushWords(readDigits(std::to_string(f.denominator)), true);
            return after;
        }
        // "4 ans 1/2", "2 h ½", "3 ½": and a half of what was counted.
        const std::size_t at = after - (fractionGlyph(raw[after - 1].text) ? 1 : 3);
        const bool countedBefore = at >= 1 && (isNumber(at - 1) || (at >= 2 && raw[at - 1].isWord && isNumber(at - 2)));
        if (f.numerator == 1 && f.denominator == 2 && countedBefore) {
            const bool unitBefore = !isNumber(at - 1);
            const std::string counted = unitBefore ? lowercased(raw[at - 1].text) : std::string();
            const bool feminine = counted == "h" || (unitBefore && isFeminineNoun(counted));
            pushWords({{"et", false}, {feminine ? "demie" : "demi", false}}, spaceBefore);
            return after;
        }
        if (f.numerator == 1 && f.denominator == 2 && nounAfter && !ofFollows) {
            // "une demi-heure", "un demi-litre": demi joins the noun and stays as it is.
            pushWords({{isFeminineNoun(noun) ? "une" : "un", false}, {"demi-" + noun, false}}, spaceBefore);
            return after + 1;
        }
        const bool many = f.numerator > 1;
        // "le 1/4 de finale", "les 1/4 de finale": the article names the part.
        const std::string article = at >= 1 ? wordAt(at - 1) : std::string();
        const bool named = f.numerator == 1 && f.denominator > 2 &&
                           (article == "le" || article == "les" || article == "du" || article == "au");
        if (!named) pushWords(readDigits(std::to_string(f.numerator)), spaceBefore);
        if (f.denominator == 2) {
            pushWords({{many ? "demis" : "demi", false}}, true);
        } else {
            pushWords({{f.denominator == 3 ? "tiers" : many || article == "les" ? "quarts" : "quart", false}}, named ? spaceBefore : true);
            // "un quart d'heure", "deux tiers du budget".
            if (nounAfter && !ofFollows && f.denominator > 2) {
                static const WordSet vowelLetters{"a", "e", "i", "o", "u", "y", "é", "è", "ê", "â", "î", "ô", "h"};
                if (vowelLetters.contains(characters(noun).front())) {
                    pushWords({{"d'" + noun, false}}, true);
                    return after + 1;
                }
                pushWords({{"de", false}}, true);
            }
        }
        return after;
    };
    std::vector<std::size_t> minuteOnes;  // a final "un" counting a clock time's minutes
    std::vector<std::pair<std::size_t, bool>> writtenOnes;  // a written "un", and whether a number word leads to it
    // The last Roman numeral read, and the word it was read after.
    std::size_t lastRoman = std::string::npos, lastRomanBefore = 0;
    for (std::size_t r = 0; r < raw.size(); ++r) {
        const Token& token = raw[r];
        const Token* previous = r > 0 ? &raw[r - 1] : nullptr;
        const Token* next = r + 1 < raw.size() ? &raw[r + 1] : nullptr;
        const bool afterNumber = r > 0 && isNumber(r - 1);
        const bool plural = afterNumber && pluralBefore(r);
        // "avant le 15/01", "le 10/12": a day and its month, not a fraction.
        // "le 1/4 de finale", "le 1/3 des voix": a part of something, not a date.
        // A weekday before it, in full or short ("sam. 12/12"), is as the article.
        const auto dayArticle = [&] {
            static const WordSet weekdays{"lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi", "dimanche"};
            const std::string after = wordAt(r + 3);
            const bool weekday = (r > 0 && weekdays.contains(wordAt(r - 1))) ||
                                 (r > 1 && raw[r - 1].text == "." && isWeekdayAbbreviation(wordAt(r - 2)));
            return r > 0 && (isDayArticle(wordAt(r - 1)) || weekday) && after != "de" && after != "du" && after != "des" &&
                   !after.starts_with("d'");
        };
        if (const auto date = kokoroWrittenForms::dayMonthAt(raw, r, dayArticle)) {
            // "le 21/03": the day's words one by one (vingt et un).
            std::vector<ReadPiece> said = digitWords::spokenWords(date->day == 1 ? std::string("premier") : frenchCardinal(date->day));
            said.push_back({std::string(monthNames[date->month - 1]), false});
            pushWords(std::move(said), token.spaceBefore);
            r += 2;
            continue;
        }
        if (const auto fraction = fractionAt(r)) {
            r = readFraction(fraction->first, fraction->second, token.spaceBefore) - 1;
            continue;
        }
        // "au XIXe s.", "le 19e s.", "les XVe et XVIe s.": the century
        // abbreviated; its point kept only where it also ends the sentence.
        if (token.text == "s" && token.spaceBefore && next != nullptr && next->text == "." && !next->spaceBefore &&
            r > 0 && centuryOrdinal(raw[r - 1].text)) {
            const bool several = r >= 3 && (wordAt(r - 2) == "et" || wordAt(r - 2) == "-") && centuryOrdinal(raw[r - 3].text);
            pushWords({{several ? "siècles" : "siècle", false}}, true, true);
            const bool sentenceEnds = r + 2 >= raw.size() || kokoroText::startsWithCapital(raw[r + 2].text);
            if (sentenceEnds) tokens.push_back(*next);
            ++r;
            continue;
        }
        // "marie.dupont@exemple.fr", "www.exemple.com/offre": said mark by mark,
        // the www and a two-letter country ending spelled, the scheme unsaid.
        if (const std::size_t end = kokoroWrittenForms::addressEnd(raw, r); end > r) {
            std::size_t k = r;
            if (wordAt(k) == "http" || wordAt(k) == "https") {
                ++k;
                while (k < end && !raw[k].isWord) ++k;
            }
            bool first = true;
            for (; k < end; ++k) {
                const std::string& part = raw[k].text;
                std::vector<ReadPiece> said;
                if (!raw[k].isWord) {
                    static const std::unordered_map<std::string_view, std::string_view> marks{
                        {".", "point"}, {"@", "arobase"}, {"-", "tiret"}, {"/", "slash"}};
                    if (const auto mark = marks.find(part); mark != marks.end()) said.push_back({std::string(mark->second), false});
                } else if (const auto split = kokoroWrittenForms::wordThenNumber(part)) {
                    // "support24", "moreau29": the name said as a word, then its number.
                    said.push_back({lowercased(split->first), false});
                    for (ReadPiece& piece : readDigits(split->second)) said.push_back(std::move(piece));
                } else if (hasDigit(raw[k])) {
                    said = readDigits(part);
                } else {
                    const bool ending = k > r && raw[k - 1].text == "." && characters(part).size() <= 2 &&
                                        kokoroWrittenForms::isKnownDomainEnding(part) &&
                                        (k + 1 == end || raw[k + 1].text != ".");
                    // A part with no vowel letter (rh, jdp) can only be spelled; a
                    // hyphen inside one (support-client) is said, or the address is lost.
                    for (const std::string& lower : splitDroppingEmpty(lowercased(part), "-")) {
                        if (!said.empty()) said.push_back({"tiret", false});
                        const bool vowelless = lower.find_first_of("aeiouy") == std::string::npos &&
                                               kokoroText::scalars(lower).size() == lower.size();
                        said.push_back({lower, lower == "www" || ending || vowelless});
                    }
                }
                pushWords(std::move(said), first ? token.spaceBefore : true, true);
                first = false;
            }
            r = end - 1;
            continue;
        }
        // "2,5 M€", "300 k€": an amount in thousands or millions of euros.
        if (afterNumber && token.isWord && next != nullptr && next->text == "€" && !next->spaceBefore) {
            if (auto unit = unitWords(token.text + "€", plural)) {
                pushWords(digitWords::spokenWords(*unit), token.spaceBefore);
                ++r;
                continue;
            }
        }
        // "un million euros" as the normaliser writes it: millions of a unit take "de".
        if (previous != nullptr && token.isWord && (token.text == "euros" || token.text == "dollars") &&
            (wordAt(r - 1) == "million" || wordAt(r - 1) == "millions" || wordAt(r - 1) == "milliard" ||
             wordAt(r - 1) == "milliards")) {
            pushWords({{"d'" + token.text, false}}, token.spaceBefore);
            continue;
        }
        // "10 $ CA", "25 $ US": the country after the dollars, in their number.
        if (token.isWord && (token.text == "CA" || token.text == "US") &&
            (wordAt(r - 1) == "dollars" || wordAt(r - 1) == "dollar")) {
            const bool dollars = wordAt(r - 1) == "dollars";
            pushWords({{std::string(token.text == "CA" ? "canadien" : "américain") + (dollars ? "s" : ""), false}},
                      token.spaceBefore);
            continue;
        }
        // "douze dollars cinquante cents" as the normaliser writes 12,50 $:
        // the cents are said bare after the dollars.
        if (token.isWord && (token.text == "cents" || token.text == "cent") && r >= 2 && isNumber(r - 1) &&
            !isNumber(r + 1)) {
            std::size_t start = r - 1;
            while (start > 0 && r - start < 8 && (isNumber(start - 1) || wordAt(start - 1) == "et")) --start;
            if (start > 0 && (wordAt(start - 1) == "dollars" || wordAt(start - 1) == "dollar")) continue;
        }
        // "av. J.-C.", "apr. J.-C.": avant, après Jésus-Christ.
        const auto christAt = [&](std::size_t k) {
            return k + 4 < raw.size() && raw[k].text == "J" && raw[k + 1].text == "." && raw[k + 2].text == "-" &&
                   raw[k + 3].text == "C" && raw[k + 4].text == ".";
        };
        if ((token.text == "av" || token.text == "apr") && next != nullptr && next->text == "." && christAt(r + 2)) {
            pushWords({{token.text == "av" ? "avant" : "après", false}, {"Jésus-Christ", false}}, token.spaceBefore);
            r += r + 7 < raw.size() && raw[r + 7].isWord ? 6 : 5;
            continue;
        }
        if (christAt(r)) {
            pushWords({{"Jésus-Christ", false}}, token.spaceBefore);
            r += r + 5 < raw.size() && raw[r + 5].isWord ? 4 : 3;
            continue;
        }
        // "USD 300": a currency's code before the amount is said after it.
        if (token.isWord && next != nullptr && isCurrencyCode(token.text) && isNumber(r + 1)) {
            std::size_t end = r + 1;
            while (end < raw.size() && (isNumber(end) || ((wordAt(end) == "et" || wordAt(end) == "virgule") && isNumber(end + 1))))
                ++end;
            for (std::size_t k = r + 1; k < end; ++k) {
                if (hasDigit(raw[k])) {
                    pushWords(readDigits(raw[k].text), raw[k].spaceBefore);
                } else {
                    tokens.push_back(raw[k]);
                }
            }
            pushWords(digitWords::spokenWords(*unitWords(token.text, pluralBefore(end))), true);
            r = end - 1;
            continue;
        }
        // "3 x 100 €": a count of payments, a size.
        if (token.isWord && (token.text == "x" || token.text == "X") && afterNumber && isNumber(r + 1)) {
            pushWords({{"fois", false}}, token.spaceBefore);
            continue;
        }
        // "c/o M. Petit": care of, on an envelope or a mail's address.
        if (token.isWord && (token.text == "c" || token.text == "C") && r + 2 < raw.size() && raw[r + 1].text == "/" &&
            !raw[r + 1].spaceBefore && (raw[r + 2].text == "o" || raw[r + 2].text == "O") && !raw[r + 2].spaceBefore &&
            (r + 3 >= raw.size() || raw[r + 3].spaceBefore)) {
            pushWords({{"aux", false}, {"bons", false}, {"soins", false}, {"de", false}}, token.spaceBefore);
            r += 2;
            continue;
        }
        // "c.-à-d.": c'est-à-dire, however its hyphens part the tokens.
        if (token.isWord && (token.text == "c" || token.text == "C") && next != nullptr && next->text == "." &&
            !next->spaceBefore) {
            std::string rest;
            std::size_t k = r + 2;
            for (; k < raw.size() && k < r + 7 && !raw[k].spaceBefore && rest.size() < 8; ++k) {
                rest += raw[k].text;
                if (rest == "-à-d") break;
            }
            if (rest == "-à-d" && k < raw.size()) {
                pushWords({{"c'est-à-dire", false}}, token.spaceBefore);
                r = k;
                if (r + 2 < raw.size() && raw[r + 1].text == "." && raw[r + 2].isWord) ++r;
                continue;
            }
        }
        // "p. ex.": par exemple.
        if (token.isWord && token.text == "p" && r + 3 < raw.size() && raw[r + 1].text == "." && wordAt(r + 2) == "ex" &&
            raw[r + 3].text == ".") {
            pushWords({{"par", false}, {"exemple", false}}, token.spaceBefore);
            r += r + 4 < raw.size() && raw[r + 4].isWord ? 3 : 2;
            continue;
        }
        // "nº 12": numéro written with the ordinal indicator, a letter to the tokenizer.
        if (token.isWord && (token.text == "nº" || token.text == "Nº")) {
            pushWords({{"numéro", false}}, token.spaceBefore);
            continue;
        }
        // "par ex.": the same, with "par" written out.
        if (token.isWord && token.text == "ex" && r > 0 && wordAt(r - 1) == "par" && next != nullptr && next->text == "." &&
            !next->spaceBefore) {
            pushWords({{"exemple", false}}, token.spaceBefore);
            if (r + 2 < raw.size() && raw[r + 2].isWord) ++r;
            continue;
        }
        // "max", "30 min max.", "min. 2 ans": a most and a least; "min" after
        // a number is minutes.
        if (token.isWord && (token.text == "max" || (token.text == "min" && !afterNumber)) && (previous == nullptr || previous->text != "/")) {
            pushWords({{token.text == "max" ? "maximum" : "minimum", false}}, token.spaceBefore, true);
            if (next != nullptr && next->text == "." && !next->spaceBefore && r + 2 < raw.size() && raw[r + 2].isWord) ++r;
            continue;
        }
        // "à 9h CET", "15 h (CEST)", "CET/CEST": a zone's initials after a
        // clock time, or beside another zone, are spelled, even where they
        // spell a word (cet, est).
        if (token.isWord && isTimeZoneInitials(token.text)) {
            std::size_t k = r;
            while (k > 0 && (raw[k - 1].text == "(" || raw[k - 1].text == "/")) --k;
            const std::string before = k > 0 ? wordAt(k - 1) : std::string();
            const bool pairedZone = r + 2 < raw.size() && raw[r + 1].text == "/" && isTimeZoneInitials(raw[r + 2].text);
            if (pairedZone || (k > 0 && (hasDigit(raw[k - 1]) || before == "h" || before == "heure" || before == "heures" ||
                                         isTimeZoneInitials(raw[k - 1].text)))) {
                Token letters = token;
                letters.spelled = true;
                tokens.push_back(std::move(letters));
                continue;
            }
        }
        // "CET/CEST": one zone or the other, a pause between them.
        if (token.text == "/" && r > 0 && r + 1 < raw.size() && isTimeZoneInitials(raw[r - 1].text) &&
            isTimeZoneInitials(raw[r + 1].text)) {
            Token pause = token;
            pause.text = ",";
            tokens.push_back(std::move(pause));
            continue;
        }
        // "Mme", "M. Dupont", "p. 12", "lun. 3 mars", "St-Malo".
        if (token.isWord) {
            bool read = false;
            // "Tél." at the start of a line is "tél.": the word in lower case, once.
            const bool capital = kokoroText::startsWithCapital(token.text);
            const std::string lowerToken = capital ? lowercased(token.text) : std::string();
            for (const Abbreviation& a : abbreviations()) {
                std::string_view rest;
                const bool compound = !a.dot && token.text.size() > a.written.size() + 1 &&
                                      std::string_view(token.text).starts_with(a.written) &&
                                      token.text[a.written.size()] == '-';
                // "l'art. 5": the article elided before it.
                std::string_view elided;
                if (a.dot && token.text.size() == a.written.size() + 2 && token.text[1] == '\'' &&
                    std::string_view("lLdD").find(token.text[0]) != std::string_view::npos &&
                    std::string_view(token.text).substr(2) == a.written) {
                    elided = std::string_view(token.text).substr(0, 2);
                }
                const bool written = !elided.empty() || token.text == a.written || (capital && lowerToken == a.written);
                if (!written && !compound) continue;
                if (compound) rest = std::string_view(token.text).substr(a.written.size());
                const bool dotted = next != nullptr && next->text == "." && !next->spaceBefore;
                if (a.dot && !dotted) continue;
                const std::size_t follow = r + (dotted ? 2 : 1);
                const Token* after = follow < raw.size() ? &raw[follow] : nullptr;
                // A month follows its day: "deux mille sept." and "cent sept." end a number.
                if (a.afterNumber && (!afterNumber || isLargeNumberWord(wordAt(r - 1)))) continue;
                if (!compound && a.before == Abbreviation::Before::name &&
                    (after == nullptr || !after->isWord || !kokoroText::startsWithCapital(after->text))) {
                    continue;
                }
                if (!compound && a.before == Abbreviation::Before::number && !isNumber(follow)) continue;
                // "lun. 3 mars", not "la mer. 3 bateaux".
                // A weekday: before its date ("lun. 3 mars"), or in a span of
                // weekdays ("du lun. au sam."), written in lower case there;
                // "la mer.", "le jeu.", "Sam." are words.
                // "le lun. 9": a weekday, dotted, before its day, after no
                // feminine word ("la mer. 3 bateaux").
                static const WordSet notBeforeWeekday{"la", "une", "sa", "ma", "ta", "cette", "au", "du", "un"};
                const bool beforeItsDay = dotted && token.text == a.written && isNumber(follow) &&
                                          (r == 0 || !notBeforeWeekday.contains(wordAt(r - 1)));
                // "ven. premier mai": the first of the month, as the normaliser wrote it.
                const bool dayFollows = isNumber(follow) || wordAt(follow) == "premier";
                if (a.before == Abbreviation::Before::date && !beforeItsDay &&
                    !(dayFollows && isMonth(wordAt(follow + 1)))) {
                    const auto weekdayAt = [&](std::size_t k) {
                        return k + 1 < raw.size() && raw[k + 1].text == "." && isWeekdayAbbreviation(raw[k].text);
                    };
                    // "du lun. au ven.", "lun. à ven." (a dash between them
                    // written à), "du mer. 4 au ven. 6 mars".
                    const auto spanWord = [&](std::size_t k) { return wordAt(k) == "au" || wordAt(k) == "à"; };
                    const bool span = token.text == a.written &&
                                      ((spanWord(follow) && weekdayAt(follow + 1)) ||
                                       (dayFollows && spanWord(follow + 1) && weekdayAt(follow + 2)) ||
                                       (r >= 3 && spanWord(r - 1) && weekdayAt(r - 3)));
                    if (!span) continue;
                }
                if (compound && !kokoroText::startsWithCapital(rest.substr(1))) continue;
                pushWords(digitWords::spokenWords(std::string(elided) + std::string(a.said) + std::string(rest)), token.spaceBefore);
                // The dot ends the abbreviation, not the sentence, when a word follows.
                if (dotted && after != nullptr && after->isWord) ++r;
                read = true;
                break;
            }
            if (read) continue;
        }
        // "45 m2", "10 m3", and one priced or counted by ("par cm2"): square
        // and cubic lengths written with plain digits.
        const bool perOne = !afterNumber && r > 0 && (wordAt(r - 1) == "par" || wordAt(r - 1) == "le" || wordAt(r - 1) == "au");
        if ((afterNumber || perOne) && token.text.size() >= 2 && (token.text.back() == '2' || token.text.back() == '3')) {
            const std::string_view length(token.text.data(), token.text.size() - 1);
            if (length == "m" || length == "km" || length == "cm" || length == "mm") {
                pushWords(digitWords::spokenWords(*unitWords(length, plural)), token.spaceBefore);
                pushWords({{std::string(token.text.back() == '2' ? "carré" : "cube") + (plural ? "s" : ""), false}}, true);
                continue;
            }
        }
        if (hasDigit(token)) {
            // "S48": a week of the year (S1 and S2 are as often half-years).
            if (const auto week = kokoroWrittenForms::weekNumber(token.text)) {
                pushWords({{"semaine", false}, {frenchCardinal(*week), false}}, token.spaceBefore, true);
                continue;
            }
            // "0x80", "0xbf": a hexadecimal number, not a product; no count
            // is written with a lone zero before a times sign.
            if (token.text.size() > 2 && token.text.starts_with("0x") &&
                std::all_of(token.text.begin() + 2, token.text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                pushWords({{"zéro", false}, {"x", true}}, token.spaceBefore);
                pushWords(readDigits(std::string_view(token.text).substr(2)), true);
                numberEnds.push_back(tokens.size() - 1);
                continue;
            }
            // "3x4": a size, or a count of payments.
            if (const auto times = kokoroWrittenForms::timesSplit(token.text)) {
                pushWords(readDigits(times->first), token.spaceBefore);
                pushWords({{"fois", false}}, true);
                pushWords(readDigits(times->second), true);
                numberEnds.push_back(tokens.size() - 1);
                continue;
            }
            // "14 h 05": the minutes after the hour, without their leading zero;
            // "14 h 00" is the hour alone.
            std::string_view digits = token.text;
            if (r >= 2 && wordAt(r - 1) == "h" && isNumber(r - 2) && digits.size() == 2 && digits.front() == '0') {
                if (digits == "00") continue;
                digits.remove_prefix(1);
            }
            // "Section 12.2", "HTTP/1.0": a part's or a protocol's version's
            // numbers joined by a point, not a decimal ("version 2.5" is heard both ways).
            const std::size_t point = digits.find('.');
            // "14.6 Utiliser le paquet": a heading's number opening the text
            // before a capitalised word (not a unit: "2.5 Mo suffisent").
            const bool heading = r == 0 && next != nullptr && next->isWord && kokoroText::startsWithCapital(next->text) &&
                                 !unitWords(next->text, true);
            // "Section B.2.2", "Annexe D.2": a lettered part, its numbers after the letter.
            const bool lettered = r >= 3 && raw[r - 1].text == "." && !raw[r - 1].spaceBefore && !token.spaceBefore &&
                                  characters(raw[r - 2].text).size() == 1 && kokoroText::startsWithCapital(raw[r - 2].text) &&
                                  isNumberedPart(raw[r - 3].text);
            const bool numbered = heading || lettered || (r > 0 && (isNumberedPart(raw[r - 1].text) ||
                                            (raw[r - 1].text == "/" && !token.spaceBefore && !raw[r - 1].spaceBefore && r > 1 &&
                                             kokoroText::uppercased(raw[r - 2].text) == raw[r - 2].text &&
                                             lowercased(raw[r - 2].text) != raw[r - 2].text)));
            if (numbered && point != std::string_view::npos && point > 0 && point + 1 < digits.size() &&
                digits.find_first_of(".,", point + 1) == std::string_view::npos &&
                digitWords::allAsciiDigits(digits.substr(0, point)) && digitWords::allAsciiDigits(digits.substr(point + 1))) {
                pushWords(readDigits(digits.substr(0, point)), token.spaceBefore);
                pushWords({{"point", false}}, true);
                pushWords(readDigits(digits.substr(point + 1)), true);
                numberEnds.push_back(tokens.size() - 1);
                continue;
            }
            pushWords(readDigits(digits), token.spaceBefore);
            numberEnds.push_back(tokens.size() - 1);
            if (minutesAt(r)) minuteOnes.push_back(tokens.size() - 1);
            continue;
        }
        if (!token.isWord) {
            // "POSIX.1": a capitals name's numbered part is joined by a
            // point said, never a full stop before a count.
            if (token.text == "." && !token.spaceBefore && next != nullptr && !next->spaceBefore && hasDigit(*next) &&
                std::isdigit(static_cast<unsigned char>(next->text.front())) && previous != nullptr && previous->isWord &&
                (characters(previous->text).size() > 1 || (r >= 2 && isNumberedPart(raw[r - 2].text))) &&
                kokoroText::uppercased(previous->text) == previous->text && lowercased(previous->text) != previous->text) {
                pushWords({{"point", false}}, true);
                continue;
            }
            // A minus sign written against a number ("−3 °C", "-5"), not a dash between words.
            const bool signOfNumber = next != nullptr && hasDigit(*next) && !next->spaceBefore &&
                                      (previous == nullptr || token.spaceBefore || !previous->isWord ||
                                       previous->text == "GMT" || previous->text == "UTC" ||
                                       digitWords::letterForNumberBefore(raw, r));
            const auto numberNext = [&] { return next != nullptr && isNumber(r + 1); };
            // "2 × 3", "2×N": a number or a lone letter standing for one on either side.
            const auto factorAt = [&](std::size_t k) {
                return k < raw.size() && (isNumber(k) || (raw[k].isWord && characters(raw[k].text).size() == 1 &&
                                                          kokoroText::isLetter(raw[k].text)));
            };
            // The marks read below are told first by their first byte.
            const unsigned char lead = static_cast<unsigned char>(token.text[0]);
            if (token.text == "+") {
                tokens.push_back({"plus", true, token.spaceBefore, false, true, "plys"});
            } else if (lead == 0xE2 && (token.text == "≤" || token.text == "≥" || token.text == "≠")) {
                pushWords(digitWords::spokenWords(token.text == "≤"   ? "inférieur ou égal à"
                                                  : token.text == "≥" ? "supérieur ou égal à"
                                                                      : "différent de"),
                          token.spaceBefore);
            } else if ((lead == '<' || lead == '>') && token.text.size() == 1 && next != nullptr && next->text == "=" &&
                       !next->spaceBefore && isNumber(r + 2)) {
                // ">=4.0", "<= 25": ≥ and ≤ as typed on a keyboard.
                pushWords(digitWords::spokenWords(lead == '<' ? "inférieur ou égal à" : "supérieur ou égal à"), token.spaceBefore);
                ++r;
            } else if ((lead == '<' || lead == '>') && token.text.size() == 1 && numberNext()) {
                // "< 25 Hz": a bound, as ≤ and ≥ are read.
                pushWords(digitWords::spokenWords(lead == '<' ? "inférieur à" : "supérieur à"), token.spaceBefore);
            } else if (lead == 0xC2 && token.text == "±") {
                pushWords({{"plus", false}, {"ou", false}, {"moins", false}}, token.spaceBefore);
            } else if (lead == '&') {
                pushWords({{"et", false}}, token.spaceBefore);
            } else if ((lead == 0xE2 && token.text == "≈") || (lead == '~' && numberNext())) {
                pushWords({{"environ", false}}, token.spaceBefore);
            } else if (lead == 0xC3 && token.text == "×" && factorAt(r - 1) && factorAt(r + 1)) {
                pushWords({{"fois", false}}, token.spaceBefore);
            } else if (lead == 0xC3 && token.text == "÷" && factorAt(r - 1) && factorAt(r + 1)) {
                pushWords({{"divisé", false}, {"par", false}}, token.spaceBefore);
            } else if (factorAt(r - 1) && factorAt(r + 1) &&
                       (token.text == "−" || (token.text == "-" && token.spaceBefore && next->spaceBefore &&
                                              ((r + 2 < raw.size() && raw[r + 2].text == "=") ||
                                               (r >= 2 && raw[r - 2].text == "="))))) {
                // "7 − 2", and "7 - 2 = 5" in an equation: a difference, not a range.
                pushWords({{"moins", false}}, token.spaceBefore);
            } else if (lead == 0xC2 && token.text == "§") {
                // "§ 4", "§§ 2-3": the paragraph, or paragraphs.
                const bool several = next != nullptr && next->text == "§";
                pushWords({{several ? "paragraphes" : "paragraphe", false}}, token.spaceBefore);
                if (several) ++r;
            } else if (lead == '=' && token.text.size() == 1 && factorAt(r + 1) &&
                       (factorAt(r - 1) || (previous != nullptr && previous->isWord && token.spaceBefore && next->spaceBefore) ||
                        (previous != nullptr && previous->text == "%" && r >= 2 && isNumber(r - 2)))) {
                // "2+1=3", "Gain = 1": a named quantity set to a number;
                // "30 % - 10 % = 20 %": a percentage too.
                pushWords({{"égale", false}}, token.spaceBefore);
            } else if (lead == '/' && token.text.size() == 1 && !token.spaceBefore && next != nullptr && !next->spaceBefore &&
                       factorAt(r - 1) && factorAt(r + 1) && isNumber(r - 1) != isNumber(r + 1)) {
                // "10000/R", "U/2": a number and a letter standing for one
                // divided ("M/F", "24/7" are not).
                pushWords({{"sur", false}}, true);
            } else if (lead == '/' && token.text.size() == 1 && !token.spaceBefore && next != nullptr && !next->spaceBefore &&
                       previous != nullptr && hasDigit(*previous) && previous->text.find(',') != std::string::npos &&
                       kokoroText::isShortDigitRun(next->text)) {
                // "4,5/5": a mark with a decimal, out of a total, as "15/20" is.
                pushWords({{"sur", false}}, true);
            } else if (token.text == "-" && token.spaceBefore && next != nullptr && next->isWord && !next->spaceBefore &&
                       !hasDigit(*next) && !isNumber(r + 1) && kokoroText::isLetter(characters(next->text).front())) {
                // "l'option -E": a command's option, its hyphen said.
                pushWords({{"tiret", false}}, true);
            } else if (lead == 0xE2 && (token.text == "→" || token.text == "⇒")) {
                pushWords({{"puis", false}}, token.spaceBefore);
            } else if (lead == '#' && token.text.size() == 1 && numberNext() && !next->spaceBefore) {
                pushWords({{"numéro", false}}, token.spaceBefore);
            } else if (lead == '#' && token.text.size() == 1 && next != nullptr && next->isWord && !next->spaceBefore) {
                // A tag: the word after it is what is said.
            } else if (lead == '@' && token.text.size() == 1) {
                pushWords({{"arobase", false}}, token.spaceBefore);
            } else if (lead == '/' && token.text.size() == 1 && previous != nullptr && !token.spaceBefore && next != nullptr && next->isWord &&
                       !next->spaceBefore && !hasDigit(*next) && !hasDigit(*previous) &&
                       (perUnit(*previous) || isPeriodNoun(wordAt(r + 1)))) {
                // "49 €/mois", "HT/mois", "€/utilisateur": per what follows.
                pushWords({{"par", false}}, true, true);
                if (const auto unit = unitWords(next->text, false); unit && !isPeriodNoun(wordAt(r + 1))) {
                    pushWords(digitWords::spokenWords(*unit), true);
                    ++r;
                }
            } else if (lead == '/' && token.text.size() == 1 && previous != nullptr && previous->isWord && !token.spaceBefore && next != nullptr &&
                       next->isWord && !next->spaceBefore && isLowerWord(previous->text) && isLowerWord(next->text)) {
                // "oui/non", "et/ou": one or the other.
                pushWords({{"ou", false}}, true);
            } else if (lead == 0xE2 && (token.text == "–" || token.text == "—") && numberNext() &&
                       (afterNumber || (r >= 2 && isNumber(r - 2) && unitWords(raw[r - 1].text, true)))) {
                pushWords({{"à", false}}, token.spaceBefore);
            } else if (token.text == "-" && token.spaceBefore && next != nullptr && !next->spaceBefore && previous != nullptr &&
                       !tokens.empty() && tokens.back().text == previous->text &&
                       [&] {
                           static const WordSet tens{"dix", "vingt", "trente", "quarante", "cinquante", "soixante",
                                                     "soixante-dix", "quatre-vingt", "quatre-vingt-dix"};
                           static const WordSet units{"deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
                           return tens.contains(lowercased(previous->text)) && units.contains(lowercased(next->text));
                       }()) {
                // "dix -neuf": a compound the normaliser parted before a
                // negative number later on ("de 19 à -20") is one number.
                tokens.back().text += "-" + next->text;
                ++r;
            } else if (token.text == "-" && isRangeOfNumbers(raw, r)) {
                // "10-20 pages", "3e-9e siècles": from one to the other.
                pushWords({{ordinalSuffix(raw[r + 1].text) ? "au" : "à", false}}, true);
            } else if (lead == 0xE2 && token.text == "–") {
                // A dash between words is a pause, written as the dash the voices know.
                Token dash = token;
                dash.text = "—";
                tokens.push_back(std::move(dash));
            } else if ((token.text == "−" || token.text == "-") && signOfNumber) {
                pushWords({{"moins", false}}, token.spaceBefore);
            } else if (token.text == "°" && !afterNumber && previous != nullptr && !token.spaceBefore &&
                       (previous->text == "n" || previous->text == "N") && !tokens.empty()) {
                tokens.back().text = "numéro";  // "n°"
            } else if (token.text == "°" || token.text == "%" || (afterNumber && unitWords(token.text, plural))) {
                // "pour cent" ends the amount: no liaison from its t ("5 % en plus").
                // "en °C": the unit a quantity is given in.
                const bool givenIn = !afterNumber && previous != nullptr && wordAt(r - 1) == "en";
                pushWords(digitWords::spokenWords(*unitWords(token.text, plural || givenIn)), token.spaceBefore, true);
                if (token.text == "°" && next != nullptr && next->isWord && !next->spaceBefore &&
                    (next->text == "C" || next->text == "F")) {
                    pushWords({{next->text == "C" ? "Celsius" : "Fahrenheit", false}}, true);
                    ++r;
                }
            } else if (kokoroText::isUnsaidSign(token.text)) {
                // A sign of mathematics or measure with no reading here: named
                // unread (a word nothing reads), never passed on as a phoneme.
                Token sign = token;
                sign.isWord = true;
                tokens.push_back(std::move(sign));
            } else {
                tokens.push_back(token);
            }
            continue;
        }
        // "3 € le kg", "prix au km": one unit, priced or counted by;
        // "mesuré en km": the unit a quantity is given in.
        // A one-letter unit only when squared, cubed or per another ("en m²").
        const bool compoundUnit = next != nullptr && !next->spaceBefore && (next->text == "²" || next->text == "³" || next->text == "/");
        if (!afterNumber && previous != nullptr && (token.text.size() >= 2 || compoundUnit) &&
            (wordAt(r - 1) == "le" || wordAt(r - 1) == "au" || wordAt(r - 1) == "du" || wordAt(r - 1) == "par" ||
             wordAt(r - 1) == "chaque" || wordAt(r - 1) == "en")) {
            const bool givenIn = wordAt(r - 1) == "en";
            if (auto unit = hasDigit(token) ? std::nullopt : unitWords(token.text, givenIn)) {
                pushWords(digitWords::spokenWords(*unit), token.spaceBefore);
                // "en m²", "en km/h": a square or cubic unit, or one per another.
                if (r + 1 < raw.size() && !raw[r + 1].spaceBefore && (raw[r + 1].text == "²" || raw[r + 1].text == "³")) {
                    pushWords({{std::string(raw[r + 1].text == "²" ? "carré" : "cube") + (givenIn ? "s" : ""), false}}, true);
                    ++r;
                } else if (r + 2 < raw.size() && raw[r + 1].text == "/" && !raw[r + 1].spaceBefore && !raw[r + 2].spaceBefore &&
                           unitWords(raw[r + 2].text, false)) {
                    pushWords({{"par", false}}, true);
                    pushWords(digitWords::spokenWords(*unitWords(raw[r + 2].text, false)), true);
                    r += 2;
                }
                continue;
            }
        }
        if (afterNumber) {
            if (auto unit = unitWords(token.text, plural)) {
                pushWords(digitWords::spokenWords(*unit), token.spaceBefore);
                // "m²", "cm³": square and cubic measures.
                if (r + 1 < raw.size() && !raw[r + 1].spaceBefore && (raw[r + 1].text == "²" || raw[r + 1].text == "³")) {
                    pushWords({{std::string(raw[r + 1].text == "²" ? "carré" : "cube") + (plural ? "s" : ""), false}}, true);
                    ++r;
                    continue;
                }
                // "km/h": kilomètres par heure; "kg/m³": par mètre cube.
                if (r + 2 < raw.size() && raw[r + 1].text == "/" && unitWords(raw[r + 2].text, false)) {
                    pushWords({{"par", false}}, true);
                    pushWords(digitWords::spokenWords(*unitWords(raw[r + 2].text, false)), true);
                    r += 2;
                    if (r + 1 < raw.size() && !raw[r + 1].spaceBefore && (raw[r + 1].text == "²" || raw[r + 1].text == "³")) {
                        pushWords({{raw[r + 1].text == "²" ? "carré" : "cube", false}}, true);
                        ++r;
                    }
                }
                continue;
            }
        }
        // "System-V", "Type-C", "Henri-IV": a lone capital or a Roman numeral
        // after a name and a hyphen is read as it is after a space, a numeral
        // or a letter named, not lost in the word's spelling.
        const auto capitalsAfterDash = [&](std::size_t dash) {
            const std::string_view tail = std::string_view(token.text).substr(dash + 1);
            if (tail.size() == 1) return tail[0] >= 'A' && tail[0] <= 'Z';
            return tail.find_first_not_of("IVX") == std::string_view::npos && romanValue(tail).has_value();
        };
        if (const std::size_t dash = token.text.rfind('-'); token.isWord && dash != std::string::npos && dash > 0 &&
                                                            dash + 1 < token.text.size() && capitalsAfterDash(dash) &&
                                                            kokoroText::startsWithCapital(token.text) &&
                                                            token.text.find('-') == dash && !hasDigit(token) &&
                                                            // "A-Z": two capitals in order, a range read later.
                                                            !(dash == 1 && token.text[0] >= 'A' && token.text[0] < token.text[2])) {
            Token head = token;
            head.text = token.text.substr(0, dash);
            Token letter = token;
            letter.text = token.text.substr(dash + 1);
            letter.spaceBefore = true;
            tokens.push_back(head);
            if (auto roman = romanNumeral(letter.text, head.text, next && next->isWord ? std::string_view(lowercased(next->text)) : "")) {
                pushWords(std::move(*roman), true, true);
            } else {
                tokens.push_back(letter);
            }
            continue;
        }
        // "les tomes II et III": a numeral joined to one just read is read as it was.
        std::string_view romanBefore = previous && previous->isWord ? std::string_view(previous->text) : "";
        if (r >= 2 && lastRoman + 2 == r && (wordAt(r - 1) == "et" || wordAt(r - 1) == "ou" || wordAt(r - 1) == "à"))
            romanBefore = raw[lastRomanBefore].text;
        if (auto roman = digitWords::letterOfCode(raw, r) ? std::nullopt
                                    : romanNumeral(token.text, romanBefore,
                                                   next && next->isWord ? std::string_view(lowercased(next->text)) : "")) {
            if (r > 0 && previous->isWord) {
                lastRomanBefore = romanBefore.data() == raw[r - 1].text.data() ? r - 1 : lastRomanBefore;
                lastRoman = r;
            }
            // After a name it names, and takes no liaison ("Jean-Paul II a dit");
            // after a numbered part it counts, and links ("le tome II est").
            const bool afterName = !token.text.ends_with('e') &&
                                   (next == nullptr || lowercased(next->text).rfind("siècle", 0) != 0) &&
                                   !isNumberedPart(romanBefore);
            pushWords(std::move(*roman), token.spaceBefore, afterName);
            continue;
        }
        const std::string lw = lowercased(token.text);
        if (lw == "un" && minutesAt(r)) minuteOnes.push_back(tokens.size());
        if (lw == "un" || (lw.ends_with("-un") && isNumberCompound(lw))) {
            writtenOnes.emplace_back(tokens.size(), lw != "un" || (r > 0 && isNumber(r - 1)) ||
                                                        (r > 1 && wordAt(r - 1) == "et" && isNumber(r - 2)));
        }
        // "INC-30417", "XR-500": a code's two or three capitals ending in a
        // consonant before a hyphen and its digits are letters, where a word
        // would lose them to silent ends; "ISO-8859", "SHA-256" stay words.
        // Two before a reference's four digits or more are letters whatever
        // they end with (FA-2024-0042), as models' names (TU-154) are not.
        if (next != nullptr && next->text == "-" && !next->spaceBefore && r + 2 < raw.size() && !raw[r + 2].spaceBefore &&
            hasDigit(raw[r + 2]) && characters(token.text).size() <= 3 && characters(token.text).size() >= 2 &&
            kokoroText::uppercased(token.text) == token.text && lw != token.text &&
            std::all_of(lw.begin(), lw.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
            (std::string_view("aeiouy").find(lw.back()) == std::string_view::npos ||
             (lw.size() == 2 && raw[r + 2].text.size() >= 4 &&
              std::all_of(raw[r + 2].text.begin(), raw[r + 2].text.end(), [](char c) { return c >= '0' && c <= '9'; })))) {
            Token letters = token;
            letters.spelled = true;
            tokens.push_back(std::move(letters));
            continue;
        }
        // "KStars", "KMail": a lone capital leading a capitalised word is a
        // letter said before the word, not the word's first sound.
        if (token.text.size() >= 6 && token.text[0] >= 'A' && token.text[0] <= 'Z' && token.text[1] >= 'A' &&
            token.text[1] <= 'Z' && std::all_of(token.text.begin() + 2, token.text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
            Token letter = token;
            letter.text = token.text.substr(0, 1);
            letter.spelled = true;
            Token word = token;
            word.text = token.text.substr(1);
            word.spaceBefore = true;
            tokens.push_back(std::move(letter));
            tokens.push_back(std::move(word));
            continue;
        }
        tokens.push_back(token);
    }
    // A number ending in "un" agrees with a feminine noun after it; a bare
    // written "un" (also the article) only with a listed noun.
    for (const std::size_t at : minuteOnes) {
        if (at < tokens.size() && lowercased(tokens[at].text).ends_with("un")) tokens[at].text += 'e';
    }
    for (const std::size_t end : numberEnds) writtenOnes.emplace_back(end, true);
    // "1 ou 2 semaines", "entre 1 et 3 fois": a count before ou, à or et and
    // another count agrees with the noun after that one (a few words on).
    const auto countedAfter = [&](std::size_t at) -> std::size_t {
        if (at + 2 >= tokens.size() || !tokens[at + 1].isWord) return at + 1;
        const std::string joint = lowercased(tokens[at + 1].text);
        if (joint != "ou" && joint != "à" && joint != "et") return at + 1;
        std::size_t k = at + 2;
        while (k < tokens.size() && k < at + 8 && tokens[k].isWord &&
               (isNumberCompound(lowercased(tokens[k].text)) || (k > at + 2 && tokens[k].text == "et"))) {
            ++k;
        }
        return k > at + 2 ? k : at + 1;
    };
    for (const auto& [at, number] : writtenOnes) {
        if (at + 1 >= tokens.size() || !lowercased(tokens[at].text).ends_with("un")) continue;
        const std::size_t noun = countedAfter(at);
        if (noun < tokens.size() && tokens[noun].isWord && isFeminineNoun(lowercased(tokens[noun].text), number)) {
            tokens[at].text += 'e';
        }
    }

    std::vector<Item> items;
    items.reserve(tokens.size());
    // Text all in capitals is shouted French, not initials.
    const bool shouted = std::none_of(tokens.begin(), tokens.end(), [](const Token& token) {
        return token.isWord && kokoroText::uppercased(token.text) != token.text;
    });
    std::size_t skip = 0;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (skip > 0) {
            --skip;
            continue;
        }
        // "de 1 octet", "plus que 1": de and que elide before un, une as before any vowel.
        Token elided;
        const std::string leadWord = tokens[t].isWord ? lowercased(tokens[t].text) : std::string();
        const bool elidesIntoOne = (leadWord == "de" || leadWord == "que") && t + 1 < tokens.size() && tokens[t + 1].isWord &&
                                   tokens[t + 1].spaceBefore && (tokens[t + 1].text == "un" || tokens[t + 1].text == "une");
        if (elidesIntoOne) {
            elided = tokens[t + 1];
            elided.text = (leadWord == "de" ? "d'" : "qu'") + tokens[t + 1].text;
            elided.spaceBefore = tokens[t].spaceBefore;
            skip = 1;
        }
        const Token& token = elidesIntoOne ? elided : tokens[t];
        if (!token.isWord) {
            items.push_back({false, token.text, {}, false, token.spaceBefore});
            continue;
        }
        if (!token.ipa.empty()) {
            items.push_back({true, addStress(mapToEspeak(token.ipa, token.text), Stress::primary), token.text, false, token.spaceBefore});
            items.back().nominal = true;
            continue;
        }
        // The name of h takes no liaison ("euros HT").
        if (token.spelled) {
            const std::string letters = lowercased(token.text);
            items.push_back({true, spell(letters), letters, letters.starts_with('h'), token.spaceBefore});
            items.back().letters = true;
            continue;
        }
        bool matchedPhrase = false;
        for (const Phrase& phrase : phrases()) {
            const std::size_t n = phrase.words.size();
            if (t + n > tokens.size()) continue;
            bool all = true;
            for (std::size_t k = 0; k < n && all; ++k) {
                all = tokens[t + k].isWord && lowercased(tokens[t + k].text) == phrase.words[k];
            }
            if (!all) continue;
            items.push_back({true, std::string(phrase.phonemes), lowercased(tokens[t + n - 1].text), false,
                             token.spaceBefore});
            skip = n - 1;
            matchedPhrase = true;
            break;
        }
        if (matchedPhrase) continue;

        std::string lw = lowercased(token.text);
        const bool endedWithApostrophe = lw.ends_with('\'');
        while (lw.ends_with('\'')) lw.pop_back();

        // "L'UE", "d'IA": the elided word, then the letters.
        if (const auto quote = token.text.find('\''); quote != std::string::npos && quote + 1 < token.text.size() &&
                                                     isSpelledAcronym(std::string_view(token.text).substr(quote + 1))) {
            if (const auto head = elisionPrefixes().find(std::string_view(lw).substr(0, quote)); head != elisionPrefixes().end()) {
                const std::string letters = lw.substr(quote + 1);
                items.push_back({true, std::string(head->second) + spell(letters), letters, false, token.spaceBefore});
                continue;
            }
        }
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(lw), lw, lw.starts_with('h'), token.spaceBefore});
            items.back().letters = true;
            continue;
        }
        // A lone consonant letter with no apostrophe is a letter named ("où n est", "de n + 1");
        // a short word with no vowel letter (ssh, dpkg) cannot be said as one either.
        const bool vowelless = lw.size() <= 5 && std::all_of(lw.begin(), lw.end(), [](char c) {
            return c >= 'b' && c <= 'z' && std::string_view("eiouy").find(c) == std::string_view::npos;
        });
        if (!endedWithApostrophe && vowelless && !lw.empty()) {
            items.push_back({true, spell(lw), lw, lw == "h", token.spaceBefore});
            items.back().letters = true;
            continue;
        }

        // "MS-DOS", "NAT-T": capitals joined by a hyphen are read piece by
        // piece, initials spelled, so that none is lost to silent letters.
        if (token.text.find('-') != std::string::npos && token.text.find('\'') == std::string::npos && !isLexiconEntry(lw)) {
            std::vector<std::string> pieces;
            for (std::size_t from = 0;;) {
                const std::size_t dash = token.text.find('-', from);
                pieces.push_back(token.text.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
                if (dash == std::string::npos) break;
                from = dash + 1;
            }
            const auto capitals = [](const std::string& piece) {
                return characters(piece).size() > 1 && kokoroText::uppercased(piece) == piece && lowercased(piece) != piece;
            };
            // "D-U-P-R-É": a name or an address spelled out, each letter named.
            const auto letter = [](const std::string& piece) { return characters(piece).size() == 1 && kokoroText::isLetter(piece); };
            // "a-f", "A-Z": two letters in the alphabet's order are a range of letters.
            const auto plain = [](const std::string& piece) {
                return piece.size() == 1 && ((piece[0] >= 'a' && piece[0] <= 'z') || (piece[0] >= 'A' && piece[0] <= 'Z'));
            };
            if (pieces.size() == 2 && plain(pieces[0]) && plain(pieces[1]) && pieces[0][0] < pieces[1][0] &&
                std::isupper(static_cast<unsigned char>(pieces[0][0])) == std::isupper(static_cast<unsigned char>(pieces[1][0]))) {
                const std::string from = lowercased(pieces[0]);
                const std::string to = lowercased(pieces[1]);
                items.push_back({true, spell(from), from, false, token.spaceBefore});
                items.back().letters = true;
                items.push_back({true, wordPhonemes("à", Stress::none, lookup).phonemes, "à", false, true});
                items.push_back({true, spell(to), to, to == "h", true});
                items.back().letters = true;
                continue;
            }
            if (pieces.size() >= 3 && std::all_of(pieces.begin(), pieces.end(), letter)) {
                bool first = true;
                for (const std::string& piece : pieces) {
                    const std::string lower = lowercased(piece);
                    const bool named = letterNames().contains(lower);
                    items.push_back({true, named ? spell(lower) : wordPhonemes(lower, Stress::primary, lookup).phonemes, lower,
                                     lower == "h", first ? token.spaceBefore : true});
                    items.back().letters = true;
                    first = false;
                }
                continue;
            }
            if (std::none_of(pieces.begin(), pieces.end(), [](const std::string& piece) { return piece.empty(); }) &&
                std::any_of(pieces.begin(), pieces.end(), capitals)) {
                bool first = true;
                for (const std::string& piece : pieces) {
                    const std::string lower = lowercased(piece);
                    if (isSpelledAcronym(piece)) {
                        items.push_back({true, spell(lower), lower, lower.starts_with('h'), first ? token.spaceBefore : true});
                        items.back().letters = true;
                    } else {
                        WordResult result = wordPhonemes(lower, stressClass(lower), lookup);
                        items.push_back({true, std::move(result.phonemes), lower, result.hAspire, first ? token.spaceBefore : true});
                    }
                    first = false;
                }
                continue;
            }
        }

        std::string prefix;
        std::string rest = lw;
        if (const auto whole = elisionPrefixes().find(lw); endedWithApostrophe && whole != elisionPrefixes().end()) {
            prefix = whole->second;
            rest.clear();
        } else if (const auto quote = lw.find('\''); quote != std::string::npos && !isLexiconEntry(lw)) {
            if (const auto head = elisionPrefixes().find(std::string_view(lw).substr(0, quote));
                head != elisionPrefixes().end()) {
                prefix = head->second;
                rest = lw.substr(quote + 1);
            }
        }

        std::string stressWord = rest;
        if (const auto quote = rest.find('\'');
            quote != std::string::npos && elisionPrefixes().contains(std::string_view(rest).substr(0, quote))) {
            stressWord = rest.substr(quote + 1);
        }

        Stress stress = stressClass(stressWord);
        if (stress != Stress::primary) {
            const std::string_view next = t + 1 < tokens.size() ? std::string_view(tokens[t + 1].text) : ".";
            if (pauseMarks().contains(next)) stress = Stress::primary;
        }

        if (prefix.empty() && isNumberCompound(rest)) {
            items.push_back({true, numberPhonemes(rest, NumberContext{}, stress, lookup), rest, takesNoLiaison(rest),
                             token.spaceBefore, true, stress, token.nominal});
            continue;
        }

        WordResult result;
        // "à l'est", "de l'Est": the east; "il l'est" is the verb.
        static const WordSet subjects{"il", "elle", "on", "ils", "elles", "ce", "cela", "ça", "qui", "je", "tu", "nous", "vous", "ne"};
        const bool east = rest == "est" && lw.starts_with("l'") &&
                          !(t > 0 && tokens[t - 1].isWord && subjects.contains(lowercased(tokens[t - 1].text)));
        if (east) {
            result = {addStress(mapToEspeak("ɛst", rest), stress), false};
        } else if (rest.find('-') != std::string::npos && stress == Stress::primary) {
            result = compound(rest, lookup);
        } else if (!rest.empty()) {
            result = wordPhonemes(rest, stress, lookup);
        }
        // Capitals read as a word are initials, not a French spelling: the final
        // stop its letters write is said (RAID, COVID, SIRET, NAT). A surname in
        // capitals beside a first name or a title (Nicolas DURAND) keeps French rules.
        const auto named = [&](std::size_t at) {
            if (at >= tokens.size() || !tokens[at].isWord) return false;
            const std::string_view word = tokens[at].text;
            static const WordSet titles{"m", "m.", "mme", "mlle", "me", "dr", "monsieur", "madame", "mademoiselle", "maître", "docteur"};
            // "Le RAID": an article or a preposition starting the sentence is no first name.
            return (!word.empty() && word[0] >= 'A' && word[0] <= 'Z' && kokoroText::uppercased(word) != word &&
                    !unstressedWords().contains(lowercased(word))) ||
                   (at < t && titles.contains(lowercased(word)));
        };
        if (!shouted && prefix.empty() && rest == lw && lw.size() >= 3 && !named(t + 1) && !(t > 0 && named(t - 1)) &&
            std::all_of(token.text.begin(), token.text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
            !result.phonemes.empty()) {
            static const std::unordered_map<char, std::string_view> finals{
                {'t', "t"}, {'d', "d"}, {'p', "p"}, {'g', "ɡ"}, {'b', "b"}};
            const std::u32string sounds = kokoroText::scalars(result.phonemes);
            if (const auto final = finals.find(lw.back());
                final != finals.end() && kokoroText::utf8(sounds.substr(sounds.size() - 1)) != final->second) {
                result.phonemes += final->second;
            }
            // A final EN is a vowel and its n (SIREN sirène, as abdomen, pollen), never a nasal.
            for (std::string_view nasal : {std::string_view("ɑ̃"), std::string_view("ɛ̃")}) {
                if (lw.ends_with("en") && result.phonemes.ends_with(nasal)) {
                    result.phonemes.replace(result.phonemes.size() - nasal.size(), nasal.size(), "ɛn");
                }
            }
        }
        if (!prefix.empty()) result.phonemes = mapToEspeak(prefix, "") + result.phonemes;
        // "les huitièmes", "les onzièmes": no liaison, as before huit and onze.
        static const WordSet unlinkedOrdinals{"huitième", "huitièmes", "onzième", "onzièmes"};
        const bool unlinked = result.hAspire || (prefix.empty() && unlinkedOrdinals.contains(rest));
        items.push_back({true, std::move(result.phonemes), std::move(stressWord), unlinked, token.spaceBefore});
        items.back().nominal = token.nominal;
    }

    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const Item& item = items[k];
        std::string out = item.phonemes;
        if (item.number) {
            NumberContext next;
            if (k + 1 < items.size() && items[k + 1].isWord && !item.nominal) {
                const Item& after = items[k + 1];
                // An ordinal closing the number is a number word too: no
                // liaison into it ("cent unième" as "cent un").
                static const WordSet vowelOrdinals{"unième", "onzième", "huitième", "unièmes", "onzièmes", "huitièmes"};
                next = NumberContext{false, startsWithVowel(after.phonemes), after.hAspire,
                                     after.number || vowelOrdinals.contains(after.word), false, firstPiece(after.word)};
            }
            out = numberPhonemes(item.word, next, item.stress, lookup);
        } else if (item.isWord && !item.nominal && !item.letters && k + 1 < items.size() && items[k + 1].isWord &&
                   !items[k + 1].hAspire && startsWithVowel(items[k + 1].phonemes) &&
                   !(item.word == "premier" && isMonth(items[k + 1].word)) &&
                   // Initials after a noun name it, as an adjective after a pause
                   // would ("des clés USB", "ses adresses IP"); after les, des it links.
                   !(items[k + 1].letters && !unstressedWords().contains(item.word))) {
            // A name's numeral ends the name ("François Ier a"), and a date's
            // day takes none into its month ("1er avril"); letters said by
            // their names end in no silent consonant ("VJZ est").
            out = applyLiaison(item.word, out);
        }
        entries.push_back({item.isWord, std::move(out), item.spaceBefore});
    }
    return join(entries);
}

}  // namespace nimbrel::FrenchPhonology
