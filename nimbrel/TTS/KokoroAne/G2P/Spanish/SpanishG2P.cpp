#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/DigitWords.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneWrittenForms.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

namespace nimbrel::SpanishG2P {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& unstressedWords() {
    static const WordSet words{"de", "la", "el",  "en",  "que",   "y",  "los", "a",   "las", "se",  "del", "con",
                               "su", "por", "o",  "al",  "sus",   "si", "lo",  "le",  "sin", "tras", "e",  "quien",
                               "u",  "nos", "mis", "me", "te",    "mi", "tu",  "tus", "les", "os"};
    return words;
}

const WordSet& secondaryWords() {
    static const WordSet words{"para",   "como",  "entre",    "pero",    "cuando",   "sobre",    "desde",
                               "hacia",  "hasta", "quienes",  "bajo",    "aunque",   "donde",    "mientras",
                               "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return words;
}

const WordSet& pauseMarks() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
    return marks;
}

const WordSet& attachLeft() {
    static const WordSet marks{",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
    return marks;
}

const WordSet& attachRight() {
    static const WordSet marks{"¿", "¡", "(", "«", "“"};
    return marks;
}

const std::unordered_map<std::string_view, std::string_view>& letterNames() {
    static const std::unordered_map<std::string_view, std::string_view> table{
        {"a", "a"},     {"b", "be"},   {"c", "ce"},   {"d", "de"},        {"e", "e"},     {"f", "efe"},
        {"g", "ge"},    {"h", "ache"}, {"i", "i"},    {"j", "jota"},      {"k", "ka"},    {"l", "ele"},
        {"m", "eme"},   {"n", "ene"},  {"ñ", "eñe"},  {"o", "o"},         {"p", "pe"},    {"q", "cu"},
        {"r", "ere"},   {"s", "ese"},  {"t", "te"},   {"u", "u"},         {"v", "uve"},   {"w", "uvedoble"},
        {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"},
    };
    return table;
}

const WordSet& vowelLetters() {
    static const WordSet letters{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
    return letters;
}

// "10-20", "1-3", "38.000-42.000", "1,5-2,5": two numbers of four digits at
// most, written with points between thousands or with decimals, joined by a
// hyphen, the first the smaller, not a piece of a longer code (a date, a
// telephone number).
bool isRangeOfNumbers(const std::vector<Token>& raw, std::size_t r) {
    const auto value = [](std::string_view text) -> std::optional<std::pair<unsigned long long, bool>> {
        // "9-14h": an hour with its h glued counts as its number.
        if (text.size() >= 2 && text.size() <= 3 && text.back() == 'h') text.remove_suffix(1);
        // "38.000", "1.250.000": groups of three after the first, at most nine digits.
        const bool grouped = text.size() > 4 && text.size() <= 11 && text.find('.') != std::string_view::npos &&
                             text.find('.') <= 3 && (text.size() - text.find('.')) % 4 == 0;
        // "1,5", "0,25", "2.5": decimals (three digits after a point are thousands).
        const std::size_t mark = text.find_first_of(".,");
        const std::size_t decimals = mark == std::string_view::npos ? 0 : text.size() - mark - 1;
        const bool decimal = !grouped && mark != std::string_view::npos && mark >= 1 && mark <= 4 && decimals >= 1 &&
                             decimals <= (text[mark] == ',' ? 3u : 2u);
        if (text.empty() || (text.size() > 4 && !grouped && !decimal)) return std::nullopt;
        // In thousandths, so that decimals compare with whole numbers.
        unsigned long long v = 0;
        std::size_t fraction = 0;
        for (std::size_t k = 0; k < text.size(); ++k) {
            const char c = text[k];
            if (grouped && c == '.' && (text.size() - k) % 4 == 0) continue;
            if (decimal && k == mark) continue;
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned long long>(c - '0');
            if (decimal && k > mark) ++fraction;
        }
        for (; fraction < 3; ++fraction) v *= 10;
        return std::pair{v, false};
    };
    return digitWords::hyphenJoinsRange(raw, r, value, {"-", "/", ".", ",", ":"});
}

// "ganó 3-2", "empataron 1-1", "el 2-0": two whole numbers of one or two
// digits joined by a hyphen, the first not the smaller (so no range), alone
// and not a piece of a longer code, are a result, said "tres a dos".
bool isResultOfNumbers(const std::vector<Token>& raw, std::size_t r) {
    if (r == 0 || r + 1 >= raw.size() || raw[r].text != "-" || raw[r].spaceBefore || raw[r + 1].spaceBefore) return false;
    const auto small = [](std::string_view text) {
        return text.size() <= 2 && kokoroText::isShortDigitRun(text);
    };
    const std::string& first = raw[r - 1].text;
    const std::string& second = raw[r + 1].text;
    if (!small(first) || !small(second) || std::stoul(first) < std::stoul(second)) return false;
    const auto joiner = [](const Token& t) { return t.text == "-" || t.text == "/" || t.text == "." || t.text == ":" || t.text == ","; };
    if (r >= 2 && (raw[r - 2].text == "=" || (joiner(raw[r - 2]) && !raw[r - 1].spaceBefore))) return false;
    if (r + 2 < raw.size() && raw[r + 2].text == "=") return false;
    return !(r + 2 < raw.size() && joiner(raw[r + 2]) && !raw[r + 2].spaceBefore && r + 3 < raw.size() && !raw[r + 3].spaceBefore &&
             raw[r + 3].isWord);
}

// A gerund (dependiendo, usando), never a noun a number counts; a few nouns
// end the same way.
bool isGerund(const std::string& word) {
    if (word.ends_with("iendo") || word.ends_with("yendo")) return word != "remiendo";
    return word.ends_with("ando") && word.size() > 5 && !word.ends_with("mando") && !word.ends_with("bando");
}

// A word after a number that the number counts: not a function word, a
// number word or a common verb ("el 1 es primo").
bool isNounAfterNumber(const std::string& word) {
    static const WordSet notNouns{"y",    "o",     "mil",   "millón", "millones", "más",   "menos", "por", "ciento",
                                  "punto", "coma", "es",    "son",    "era",      "fue",   "está",  "están", "hay",
                                  "tiene", "tienen", "ha",  "han",    "será",     "no",    "ni",    "e",   "u",
                                  // after the pronoun uno ("uno mismo", "uno puede")
                                  "mismo", "misma", "puede", "debe", "sabe", "quiere", "necesita", "solo", "sólo",
                                  "también", "siempre", "nunca", "ya", "tras", "otro", "otra", "cualquiera", "luego",
                                  // a value and what it does ("1 significa …", "0 desactiva …")
                                  "significa", "indica", "representa", "equivale", "corresponde", "activa",
                                  "desactiva", "habilita", "deshabilita", "devuelve", "vale", "usa", "utiliza",
                                  // places and times said of the number ("un 1 dentro de un cubo")
                                  "dentro", "fuera", "encima", "debajo", "detrás", "delante", "antes", "después",
                                  // a floor's door in an address ("3.º izq.", "2.º dcha.")
                                  "izq", "izqda", "izda", "dcho",
                                  // adverbs of time and place ("la incidencia 4471 ahora")
                                  "ahora", "hoy", "ayer", "aquí", "allí", "allá", "ahí", "entonces", "todavía",
                                  "aún", "además", "bien", "mal", "pronto",
                                  // letters named after a code's digits ("4321 KLM": uno, ka)
                                  "be", "ce", "efe", "ge", "hache", "jota", "ka", "ele", "eme", "ene", "eñe", "pe",
                                  "cu", "erre", "ese", "te", "uve", "equis", "ye", "zeta"};
    if (isGerund(word) || isNumberWord(word)) return false;
    const std::vector<std::string_view> letters = kokoroText::characters(word);
    return !letters.empty() && kokoroText::isLetter(letters.front()) && !notNouns.contains(word) &&
           !unstressedWords().contains(word) && !secondaryWords().contains(word);
}

// Titles and street kinds as written in letters and addresses: read with
// their dot, or before a name; "pág." and "tel." before a number.
std::optional<std::string_view> abbreviationWord(std::string_view written, bool dotted, const Token* after,
                                                 bool numberAfter) {
    struct Abbreviation {
        std::string_view written;
        std::string_view said;
        bool beforeNumber = false;
    };
    static constexpr Abbreviation table[]{
        {"Sr", "señor"},         {"Sra", "señora"},        {"Srta", "señorita"},    {"Sres", "señores"},
        {"Sras", "señoras"},     {"Dr", "doctor"},         {"Dra", "doctora"},      {"Dres", "doctores"},
        {"Avda", "avenida"},     {"Av", "avenida"},        {"Ud", "usted"},         {"Uds", "ustedes"},
        {"Vd", "usted"},         {"Vds", "ustedes"},       {"Prof", "profesor"},    {"Profa", "profesora"},
        {"Lic", "licenciado"},   {"Ing", "ingeniero"},     {"Lcdo", "licenciado"},  {"Lcda", "licenciada"},
        {"Ldo", "licenciado"},   {"Lda", "licenciada"},    {"izq", "izquierda"},    {"izqda", "izquierda"},
        {"izda", "izquierda"},   {"dcha", "derecha"},      {"dcho", "derecho"},     {"Sto", "santo"},        {"Sta", "santa"},
        {"pág", "página", true}, {"págs", "páginas", true}, {"tel", "teléfono", true}, {"tfno", "teléfono", true},
        {"Dña", "doña"},         {"Dpto", "departamento"}, {"Depto", "departamento"}, {"Cía", "compañía"},
        {"Hnos", "hermanos"},    {"Atte", "atentamente"},  {"Col", "colonia"},  {"Ref", "referencia"},   {"ref", "referencia"},
        {"aprox", "aproximadamente"}, {"Aprox", "aproximadamente"}, {"ej", "por ejemplo"}, {"Ej", "por ejemplo"},
        // Parts of a document before their number: "fig. 4", "cap. 2".
        {"fig", "figura", true}, {"figs", "figuras", true}, {"cap", "capítulo", true}, {"vol", "volumen", true},
        {"núm", "número", true}, {"art", "artículo", true}, {"ext", "extensión", true},
    };
    // "Tel." at the start of a line is "tel.".
    const bool maybeCapital = !written.empty() && ((written[0] >= 'A' && written[0] <= 'Z') || static_cast<unsigned char>(written[0]) >= 0x80);
    const std::string lower = maybeCapital && kokoroText::startsWithCapital(written) ? kokoroText::lowercased(written) : std::string();
    // Mails write titles and street kinds in lower case too ("avda.", "dpto.",
    // "sr."): with their dot they are still the short form; but "ud." and
    // "uds." in lower case are units ("50 uds.").
    const bool lowerDotted = dotted && lower.empty();
    for (const Abbreviation& a : table) {
        if (written != a.written && lower != a.written &&
            !(lowerDotted && kokoroText::startsWithCapital(a.written) && kokoroText::lowercased(a.written) == written &&
              a.said != "usted" && a.said != "ustedes"))
            continue;
        if (a.beforeNumber) {
            // "Tel: 91 …": a label's colon stands for the dot; tel, tfno and
            // ext are no words, so they need neither before a number.
            const bool label = a.written == "tel" || a.written == "tfno" || a.written == "ext";
            if (numberAfter && (dotted || label || (after != nullptr && after->text == ":"))) return a.said;
            continue;
        }
        if (dotted || (after != nullptr && after->isWord && kokoroText::startsWithCapital(after->text))) return a.said;
    }
    return std::nullopt;
}

// Plurals written by doubling each word's initial.
std::optional<std::string_view> doubledInitials(std::string_view first, std::string_view second) {
    struct Plural {
        std::string_view first, second, said;
    };
    static constexpr Plural table[]{
        {"RR", "HH", "recursos humanos"},       {"EE", "UU", "Estados Unidos"},
        {"FF", "AA", "Fuerzas Armadas"},        {"CC", "AA", "comunidades autónomas"},
        {"CC", "OO", "Comisiones Obreras"},     {"JJ", "OO", "Juegos Olímpicos"},
        {"AA", "PP", "administraciones públicas"}, {"SS", "MM", "Sus Majestades"},
    };
    for (const Plural& p : table) {
        if (p.first == first && p.second == second) return p.said;
    }
    return std::nullopt;
}

constexpr std::string_view monthNames[]{"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                       "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

// Weekdays written short before their day: "jue. 14", "el mié. 3 de abril".
// "L-V", "L-S" before a time or "de" and a number: the days of a week by
// the initials of a timetable (X for miércoles), the first before the last.
std::optional<std::pair<std::string_view, std::string_view>> weekdaySpanAt(const std::vector<Token>& raw, std::size_t r) {
    static constexpr std::string_view initials = "LMXJVSD";
    static constexpr std::array<std::string_view, 7> names{"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};
    if (r == 0 || r + 2 >= raw.size() || raw[r].spaceBefore || raw[r + 1].spaceBefore) return std::nullopt;
    const std::string& from = raw[r - 1].text;
    const std::string& to = raw[r + 1].text;
    if (from.size() != 1 || to.size() != 1) return std::nullopt;
    const std::size_t first = initials.find(from[0]), last = initials.find(to[0]);
    if (first == std::string_view::npos || last == std::string_view::npos || first >= last) return std::nullopt;
    if (r >= 2 && !raw[r - 1].spaceBefore && raw[r - 2].isWord) return std::nullopt;
    // A number in digits or already in words (the normaliser writes "de nueve").
    const auto number = [&](const Token& t) {
        return std::any_of(t.text.begin(), t.text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
               (t.isWord && isNumberWord(kokoroText::lowercased(t.text)));
    };
    const Token& after = raw[r + 2];
    const bool hours = number(after) || ((after.text == "de" || after.text == "a") && r + 3 < raw.size() && number(raw[r + 3]));
    if (!hours) return std::nullopt;
    return std::pair{names[first], names[last]};
}

std::optional<std::string_view> weekdayWord(std::string_view written) {
    static const std::unordered_map<std::string_view, std::string_view> days{
        {"lun", "lunes"},   {"mar", "martes"}, {"mié", "miércoles"}, {"mie", "miércoles"}, {"jue", "jueves"},
        {"vie", "viernes"}, {"sáb", "sábado"}, {"sab", "sábado"},     {"dom", "domingo"}};
    const auto found = days.find(kokoroText::lowercased(written));
    if (found == days.end()) return std::nullopt;
    return found->second;
}

// A word that follows a key's name rather than a menu's next item: "→ o ←",
// "→ para abrir".
bool arrowKeyBefore(std::string_view word) {
    static const WordSet words{"o", "u", "y", "e", "ni", "para", "hasta", "varias", "dos", "tres", "veces", "luego", "mientras"};
    return words.contains(kokoroText::lowercased(word));
}

// Time zones as agendas across countries write them.
bool isTimeZoneCode(std::string_view word) {
    static const WordSet codes{"UTC", "GMT", "CET",  "CEST", "WET", "WEST", "EET", "EEST", "BST", "COT", "BRT", "ART",
                               "CLT", "PET", "VET",  "BOT",  "EST", "EDT",  "CST", "CDT",  "MST", "MDT", "PST", "PDT"};
    return codes.contains(word);
}

// Currencies written by their code, before or after the amount ("USD 300", "300 USD").
bool isCurrencyCode(std::string_view word) {
    return kokoroWrittenForms::isThreeCapitals(word) && unitWords(word, false).has_value();
}

// Nouns a price or a count is given per: "/mes", "/año", "/día".
bool isPeriodNoun(std::string_view word) {
    static const WordSet nouns{"mes", "año", "día", "semana", "trimestre", "semestre", "hora", "h",
                               "noche", "persona", "usuario", "licencia", "puesto", "min"};
    return nouns.contains(word);
}

// Keys pressed together with another: "Ctrl+c", "Mayús+Tab".
bool isKeyName(std::string_view word) {
    static const WordSet keys{"Ctrl", "CTRL", "ctrl", "Control", "Mayús", "Mayúsculas", "Shift", "Alt", "AltGr", "Alt Gr",
                              "Cmd", "Super", "Win", "Fn", "Supr", "Tab", "Intro", "Esc"};
    return keys.contains(word);
}

// The hour a time's first word or digits give ("10:30", "3", "tres"), for the part of the day after it.
std::optional<unsigned> hourOf(std::string_view word) {
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
        unsigned h = 0;
        std::size_t k = 0;
        for (; k < word.size() && k < 3 && word[k] >= '0' && word[k] <= '9'; ++k) h = h * 10 + unsigned(word[k] - '0');
        if (k == word.size() || word[k] == ':' || word[k] == '.' || word[k] == 'h') return h;
        return std::nullopt;
    }
    const std::string lower = kokoroText::lowercased(word);
    if (lower == "una" || lower == "un") return 1u;
    for (unsigned h = 1; h <= 12; ++h) {
        if (spanishCardinal(h) == lower) return h;
    }
    return std::nullopt;
}

// A unit or an amount's word after which a slash is "por": "€/mes", "IVA/mes".
bool perUnit(std::string_view text) {
    static const WordSet words{"€", "$", "£", "%", "iva", "neto", "netos", "bruto", "brutos", "euro", "euros",
                               "dólar", "dólares", "peso", "pesos"};
    return words.contains(kokoroText::lowercased(text)) || unitWords(text, false).has_value();
}

// English words Spanish technical writing uses as its own, as a Spanish
// speaker says them, written as Spanish would spell that sound.
std::optional<std::string_view> loanSpelling(std::string_view lower) {
    static const std::unordered_map<std::string_view, std::string_view> loans{
        {"software", "sóftuer"}, {"hardware", "járduer"}, {"firmware", "fírmuer"}, {"live", "láiv"},
        {"online", "onláin"},    {"offline", "ofláin"},   {"email", "iméil"},     {"backup", "bácap"},
        {"login", "lóguin"},     {"router", "rúter"},     {"streaming", "estríming"},
        // Names of programs made of English words, said as those words.
        {"office", "ófis"},      {"libreoffice", "líbreofis"}, {"openoffice", "ópenofis"}, {"microsoft", "máicrosoft"}};
    const auto found = loans.find(lower);
    if (found == loans.end()) return std::nullopt;
    return found->second;
}

// A word of letters, not written in capitals (an acronym's slash, "TCP/IP", stays).
bool isLowerWord(std::string_view word) {
    const std::vector<std::string_view> letters = kokoroText::characters(word);
    return letters.size() > 1 && std::all_of(letters.begin(), letters.end(), [](std::string_view c) { return kokoroText::isLetter(c); }) &&
           std::any_of(letters.begin() + 1, letters.end(), [](std::string_view c) { return kokoroText::lowercased(c) == c; });
}

enum class ItemKind { word, acronym, punctuation };

struct Item {
    ItemKind kind = ItemKind::word;
    std::string text;
    Stress stress = Stress::primary;
};

struct Piece {
    bool isWord = false;
    std::string text;
};

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string join(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& piece : pieces) {
        // A word that gave nothing adds no second space.
        if (piece.text.empty()) continue;
        if (piece.isWord) {
            out += piece.text;
            out += ' ';
        } else if (attachLeft().contains(piece.text)) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += piece.text;
            out += ' ';
        } else if (attachRight().contains(piece.text)) {
            out += piece.text;
        } else {
            out += piece.text;
            out += ' ';
        }
    }
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(" \t");
    return out.substr(first, last - first + 1);
}

const std::string* entry(const std::unordered_map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Points join thousands, decimals or a version; one comma marks the decimals,
// and nothing joins after it.
bool spanishMark(std::string_view mark, bool& comma) {
    if (comma) return false;
    if (mark == ",") comma = true;
    return true;
}

constexpr digitWords::NumberMarks spanishMarks{spanishMark, true};

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
    const std::vector<std::string_view> chars = kokoroText::characters(text);
    std::vector<Token> tokens;
    bool space = false;
    for (std::size_t i = 0; i < chars.size();) {
        const std::string_view c = chars[i];
        if (kokoroText::isLetter(c) || digitWords::isDigitCharacter(c)) {
            const std::size_t j = digitWords::wordEnd(chars, i, spanishMarks);
            std::string word;
            for (std::size_t k = i; k < j; ++k) word += chars[k];
            tokens.push_back({std::move(word), true, false, space});
            space = false;
            i = j;
            continue;
        }
        // "ana_lopez@empresa.es": inside a mail address the underscore is
        // said; elsewhere (names_of_files) it parts words as a blank does.
        if (c == "_" && !space && !tokens.empty() && tokens.back().isWord) {
            bool mail = false;
            for (std::size_t k = i + 1; k < chars.size() && k < i + 64 && !kokoroText::isWhitespace(chars[k]); ++k) {
                if (chars[k] == "@") {
                    mail = true;
                    break;
                }
            }
            if (mail) {
                tokens.push_back({"_", false, false, false});
                ++i;
                continue;
            }
        }
        space = space || kokoroText::isWhitespace(c) || c == "_";
        // Other digits ("²", "½") and what stood for bytes that were not
        // UTF-8 stand as words of their own: nothing reads them, so they are
        // reported rather than lost or passed on.
        if (!kokoroText::isWhitespace(c) && c != "_") {
            tokens.push_back({std::string(c), kokoroText::isNumeric(c) || c == "\uFFFD", false, space});
            space = false;
        }
        ++i;
    }
    return tokens;
}

bool isAcronym(std::string_view word) {
    // A lone consonant letter is a letter named ("pulse h para ayuda"); y is
    // a word, and c, d, j, l, m, n, s, t are more often what an apostrophe
    // left of an elided word (l'agua, d'Artagnan).
    if (word.size() == 1 && word[0] >= 'b' && word[0] <= 'z' && std::string_view("eiouycdjlmnst").find(word[0]) == std::string_view::npos)
        return true;
    // A short lower-case word with no vowel cannot be said as one (gdb, ssh).
    if (word.size() >= 2 && word.size() <= 5 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z' && std::string_view("aeiouy").find(c) == std::string_view::npos; }))
        return true;
    // A short lower-case name starting with two consonants no syllable starts
    // with is initials too (kde, lxde, xfce); an s before a consonant starts
    // many English loans (snap, stack) and stays a word.
    if (word.size() >= 3 && word.size() <= 4 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        const auto consonant = [](char c) { return std::string_view("aeiouy").find(c) == std::string_view::npos; };
        static const WordSet starts{"pl", "pr", "bl", "br", "fl", "fr", "cl", "cr", "gl", "gr", "tr", "dr", "ch",
                                    "ll", "tl", "th", "ph", "wh", "kr", "kl"};
        if (word[0] != 's' && consonant(word[0]) && consonant(word[1]) && !starts.contains(word.substr(0, 2))) return true;
    }
    if (kokoroText::uppercased(word) != word) return false;
    const std::string lower = kokoroText::lowercased(word);
    if (lower == word) return false;
    const std::vector<std::string_view> chars = kokoroText::characters(lower);
    for (std::string_view c : chars) {
        if (!letterNames().contains(c)) return false;
    }
    if (chars.size() == 1) return std::string_view("aeiouy").find(chars[0]) == std::string_view::npos;
    // Six capitals or more are a word, but for a start no syllable has (PCMCIA); an s before a consonant starts English words (STRING).
    if (chars.size() > 5) {
        const auto consonantLetter = [](std::string_view c) { return !vowelLetters().contains(c) && c != "y"; };
        // Learned words start with ps, pn, gn, mn, pt, ts (PSICOLOGÍA); names with th, ph, sh, wh, kr, kl, tl.
        static const WordSet onsets{"pl", "pr", "bl", "br", "fl", "fr", "cl", "cr", "gl", "gr", "tr", "dr", "ch", "ll",
                                    "ps", "pn", "gn", "mn", "pt", "ts", "tl", "th", "ph", "sh", "wh", "kr", "kl"};
        return chars[0] != "s" && consonantLetter(chars[0]) && consonantLetter(chars[1]) &&
               !onsets.contains(std::string(chars[0]) + std::string(chars[1]));
    }
    if (chars.size() < 2) return false;
    // Two capitals are initials (IP, PC, UE) unless they write a Spanish word
    // (a heading's EL, NO, YA).
    if (chars.size() == 2) {
        static const WordSet words{"al", "de", "el", "en", "es", "ha", "he", "la", "le", "lo", "me", "mi", "ni",
                                   "no", "os", "se", "si", "su", "te", "tu", "un", "ya", "yo", "va", "ve", "da", "di", "ok"};
        return !words.contains(lower);
    }
    // With a vowel, read as a word when Spanish could say it so (OTAN, PIC,
    // SEPE, SECS), spelled when not: a start no Spanish syllable has (DSA,
    // RSA, CPU) or two consonants at the end (USB, IBM, URL).
    const auto vowel = [](std::string_view c) { return vowelLetters().contains(c) || c == "y"; };
    std::size_t first = 0;
    while (first < chars.size() && !vowel(chars[first])) ++first;
    if (first == chars.size()) return true;
    std::size_t last = chars.size();
    while (!vowel(chars[last - 1])) --last;
    // A plural s after the last consonant is not a second one (SECS).
    std::string coda;
    for (std::size_t k = last; k < chars.size(); ++k) coda += chars[k];
    if (coda.size() >= 2 && coda.back() == 's') coda.pop_back();
    // One syllable closed as an English word closes (POST, SOCKS) is said as
    // that word; Spanish writes none of these endings, so the others are initials (USB, IBM, URL).
    static const WordSet englishCodas{"mp", "st", "ck", "nd", "nt", "ng", "nk", "rt", "rd", "rk", "rn", "rm",
                                      "ft", "lt", "ld", "lp", "sk", "sp", "ct", "pt", "xt"};
    const bool oneSyllable = first >= 1 && std::all_of(chars.begin() + std::ptrdiff_t(first), chars.begin() + std::ptrdiff_t(last), vowel);
    if (coda.size() >= 2 && !(oneSyllable && englishCodas.contains(coda))) return true;
    if (first >= 3) return true;
    if (first == 2) {
        static const WordSet onsets{"pl", "pr", "bl", "br", "fl", "fr", "cl", "cr", "gl", "gr", "tr", "dr", "ch", "ll"};
        return !onsets.contains(std::string(chars[0]) + std::string(chars[1]));
    }
    return false;
}

std::string spell(std::string_view word) {
    const std::string lower = kokoroText::lowercased(word);
    std::vector<std::string> names;
    for (std::string_view c : kokoroText::characters(lower)) {
        if (const auto name = letterNames().find(c); name != letterNames().end()) {
            names.push_back(phonemizeWord(name->second, Stress::primary));
        }
    }
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        out += k + 1 == names.size() ? names[k] : replacingAll(names[k], "ˈ", "ˌ");
    }
    return out;
}

namespace {

// "a-f", "A–Z": two lone letters of one case in alphabetical order, joined by
// a hyphen or a dash and glued to nothing else ("e-mail", "x-y-z" are not).
bool letterRangeAt(const std::vector<Token>& raw, std::size_t r) {
    if (r == 0 || r + 1 >= raw.size() || raw[r].spaceBefore || raw[r + 1].spaceBefore) return false;
    const std::string& from = raw[r - 1].text;
    const std::string& to = raw[r + 1].text;
    const auto letter = [](const std::string& w) { return w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0])); };
    if (!letter(from) || !letter(to) || std::isupper(static_cast<unsigned char>(from[0])) != std::isupper(static_cast<unsigned char>(to[0])) ||
        from[0] >= to[0])
        return false;
    const bool apartBefore = r < 2 || raw[r - 1].spaceBefore || !raw[r - 2].isWord;
    const bool apartAfter = r + 2 >= raw.size() || raw[r + 2].spaceBefore || (!raw[r + 2].isWord && raw[r + 2].text != "-" && raw[r + 2].text != "–");
    return apartBefore && apartAfter && !(r >= 2 && !raw[r - 1].spaceBefore && (raw[r - 2].text == "-" || raw[r - 2].text == "–"));
}

// The first number of a range is already said; what joins it to the second.
// After a plural noun after its article or determiner ("los puestos", "sus
// páginas"; "tienes 2-3" is a verb), or in brackets after one, the numbers
// name items, with the noun's article ("los puestos 21-25": del
// veintiuno al veinticinco; "páginas (1-3)": de la uno a la tres); the ten
// digits name themselves ("4 cifras (0-9)": del cero al nueve). Elsewhere "a"
// ("para 12-15 personas", "de 3-5 días", "8 píxeles (1-255)", "(1733-1813)").
void rangeBetween(const std::vector<Token>& raw, std::size_t r, std::vector<Token>& tokens) {
    const bool bracket = r >= 2 && raw[r - 2].text == "(";
    const std::size_t at = bracket ? r - 3 : r - 2;
    bool named = false;
    if (r >= (bracket ? 3u : 2u) && raw[at].isWord) {
        const std::string noun = kokoroText::lowercased(raw[at].text);
        static const WordSet determiners{"los",  "las",  "sus",  "estos",  "estas",  "esos",  "esas", "aquellos",
                                         "aquellas", "mis", "tus", "nuestros", "nuestras", "vuestros", "vuestras"};
        named = at > 0 && determiners.contains(kokoroText::lowercased(raw[at - 1].text)) && noun.ends_with('s') &&
                isNounAfterNumber(noun) && !unitWords(raw[at].text, true);
    }
    const bool digits = raw[r - 1].text == "0" && r + 1 < raw.size() && raw[r + 1].text == "9";
    if (!named && !digits) {
        tokens.push_back({"a", true, false});
        return;
    }
    const bool feminine = named && !digits && isFeminineNoun(kokoroText::lowercased(raw[at].text));
    // Back to where the first number starts.
    std::size_t start = tokens.size();
    const auto numberWord = [&](std::size_t k) { return tokens[k].isWord && isNumberWord(kokoroText::lowercased(tokens[k].text)); };
    const auto joiner = [&](std::size_t k) { return tokens[k].text == "y" || tokens[k].text == "coma" || tokens[k].text == "punto"; };
    while (start > 0 && (numberWord(start - 1) || (start > 1 && joiner(start - 1) && numberWord(start - 2)))) --start;
    std::vector<Token> before;
    // "del 0-9", "de 0-9": the writer's own de or del is the range's.
    const std::string written = start > 0 ? kokoroText::lowercased(tokens[start - 1].text) : std::string();
    if (!feminine && (written == "de" || written == "del")) {
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(start - 1));
        --start;
    }
    if (feminine) {
        before = {{"de", true, false}, {"la", true, false}};
    } else {
        before = {{"del", true, false}};
    }
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(start), before.begin(), before.end());
    if (feminine) {
        tokens.push_back({"a", true, false});
        tokens.push_back({"la", true, false});
    } else {
        tokens.push_back({"al", true, false});
    }
}

// A count agreeing with a unit after it: una hora, veintiún minutos.
std::vector<NumberPiece> countOf(unsigned n, bool feminine, std::string_view one, std::string_view many) {
    std::string words = spanishCardinal(n);
    if (words.ends_with("uno")) {
        words.erase(words.size() - 3);
        words += feminine ? "una" : words.ends_with("veinti") ? "ún" : "un";
    }
    std::vector<NumberPiece> out = digitWords::spokenWords(words);
    out.push_back({std::string(n == 1 ? one : many), false});
    return out;
}

// "1h30", "2h45min", "1:30:00": a span of hours and minutes (and seconds),
// said with its units; not after the article of a clock's hour ("a las
// 14h30"), which the caller leaves to the clock reading.
std::optional<std::vector<NumberPiece>> elapsedTime(std::string_view written) {
    const auto number = [&](std::size_t& at, std::size_t most) -> std::optional<unsigned> {
        const std::size_t from = at;
        while (at < written.size() && at - from < most && written[at] >= '0' && written[at] <= '9') ++at;
        if (at == from) return std::nullopt;
        return static_cast<unsigned>(std::stoul(std::string(written.substr(from, at - from))));
    };
    std::size_t at = 0;
    const auto hours = number(at, 2);
    if (!hours || at >= written.size() || (written[at] != 'h' && written[at] != ':')) return std::nullopt;
    const bool colons = written[at] == ':';
    const std::size_t minutesFrom = ++at;
    const auto minutes = number(at, 2);
    if (!minutes || at - minutesFrom != 2 || *minutes > 59) return std::nullopt;
    std::vector<NumberPiece> out = countOf(*hours, true, "hora", "horas");
    if (!colons) {
        const std::string_view rest = written.substr(at);
        if (!rest.empty() && rest != "min") return std::nullopt;
        if (rest.empty()) {
            append(out, digitWords::spokenWords(spanishCardinal(*minutes)));
        } else {
            append(out, countOf(*minutes, false, "minuto", "minutos"));
        }
        return out;
    }
    if (at >= written.size() || written[at] != ':') return std::nullopt;
    const std::size_t secondsFrom = ++at;
    const auto seconds = number(at, 2);
    if (!seconds || at - secondsFrom != 2 || *seconds > 59 || at != written.size()) return std::nullopt;
    std::vector<std::vector<NumberPiece>> parts;
    if (*hours != 0) parts.push_back(std::move(out));
    if (*minutes != 0) parts.push_back(countOf(*minutes, false, "minuto", "minutos"));
    if (*seconds != 0) parts.push_back(countOf(*seconds, false, "segundo", "segundos"));
    if (parts.empty()) return std::nullopt;
    out.clear();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back({k + 1 == parts.size() ? "y" : ",", false});
        append(out, parts[k]);
    }
    return out;
}

std::string phonemizePiece(std::string_view input, const KokoroAneLexicon& lexicon, std::vector<std::string>* unreadWords) {
    std::vector<std::string> unread;
    std::string text = kokoroText::composed(kokoroText::wellFormed(input));
    text = replacingAll(std::move(text), "«", "“");
    text = replacingAll(std::move(text), "»", "”");
    // "los 80's": the apostrophe of a number's plural, as English writes it.
    for (const std::string_view plural : {"0's", "0’s"}) text = replacingAll(std::move(text), plural, "0s");
    text = replacingAll(std::move(text), "'", " ");
    // Words holding digits are said as the words they stand for, and so are
    // marks, units after a number and Roman numerals where Spanish reads them.
    const std::vector<Token> raw = tokenize(text);
    std::vector<Token> tokens;
    const auto pushWords = [&](std::vector<NumberPiece> pieces) {
        for (NumberPiece& piece : pieces) tokens.push_back({std::move(piece.text), true, piece.spelled});
    };
    // Numerals that follow their noun ("siglo XXI", "Isabel II"): they count nothing after them.
    std::unordered_set<std::size_t> namingNumerals;
    // The last Roman numeral read, and the word its reading went by.
    std::size_t lastRoman = std::string::npos - 2;
    std::string_view lastRomanBefore, lastTitleBefore;
    // The closing brackets of placeholders met, unsaid as their openings are.
    std::unordered_set<std::size_t> placeholderEnds;
    const auto hasDigit = [](const Token& token) {
        return token.isWord && std::any_of(token.text.begin(), token.text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto spacedBefore = [&](std::size_t k) { return raw[k].spaceBefore; };
    for (std::size_t r = 0; r < raw.size(); ++r) {
        const Token& token = raw[r];
        const Token* previous = r > 0 ? &raw[r - 1] : nullptr;
        // Numbers may reach here as digits or already as words (the
        // normaliser writes them out): "cinco kg".
        const auto isNumber = [&](std::size_t k) {
            return hasDigit(raw[k]) || (raw[k].isWord && isNumberWord(kokoroText::lowercased(raw[k].text)));
        };
        // "el 31/12", "antes del 15/01": a day and its month, not a fraction.
        {
            // A weekday before it, in full or short ("sáb. 12/12"), is as the article.
            const auto dayArticle = [&] {
                static const WordSet weekdays{"lunes", "martes", "miércoles", "jueves", "viernes", "sábado", "domingo"};
                const std::string before = previous != nullptr ? kokoroText::lowercased(previous->text) : std::string();
                return before == "el" || before == "al" || before == "del" || weekdays.contains(before) ||
                       (r > 1 && before == "." && weekdayWord(raw[r - 2].text).has_value());
            };
            // "24/7": every hour of every day, no date.
            if (token.text == "24" && r + 2 < raw.size() && raw[r + 1].text == "/" && !spacedBefore(r + 1) &&
                raw[r + 2].text == "7" && !spacedBefore(r + 2) && !dayArticle() &&
                !(r + 3 < raw.size() && raw[r + 3].text == "/" && !spacedBefore(r + 3))) {
                pushWords({{"veinticuatro", false}, {"siete", false}});
                r += 2;
                continue;
            }
            // "el 31-12", "antes del 05-01": a day and its month with a hyphen
            // after the day's article, when no result can be meant (a day past
            // twelve, or a leading zero); "el 3-1" stays a result.
            if (dayArticle() && r + 2 < raw.size() && raw[r + 1].text == "-" && !spacedBefore(r + 1) && !spacedBefore(r + 2) &&
                kokoroText::isShortDigitRun(token.text) && token.text.size() <= 2 && kokoroText::isShortDigitRun(raw[r + 2].text) &&
                raw[r + 2].text.size() <= 2 &&
                !(r + 3 < raw.size() && !spacedBefore(r + 3) && (raw[r + 3].text == "-" || raw[r + 3].text == "/"))) {
                const unsigned day = static_cast<unsigned>(std::stoul(token.text));
                const unsigned month = static_cast<unsigned>(std::stoul(raw[r + 2].text));
                const bool padded = token.text[0] == '0' || raw[r + 2].text[0] == '0';
                if (day >= 1 && day <= 31 && month >= 1 && month <= 12 && (day > 12 || padded)) {
                    pushWords(readDigits(std::to_string(day)));
                    pushWords({{"de", false}, {std::string(monthNames[month - 1]), false}});
                    r += 2;
                    continue;
                }
            }
            if (const auto date = kokoroWrittenForms::dayMonthAt(raw, r, dayArticle)) {
                pushWords(readDigits(std::to_string(date->day)));
                pushWords({{"de", false}, {std::string(monthNames[date->month - 1]), false}});
                r += 2;
                continue;
            }
        }
        // "ana.lopez@empresa.com.mx", "www.empresa.es/precios?id=42": said
        // mark by mark, the www and a two-letter country ending spelled (but
        // "es"), the scheme unsaid.
        if (const std::size_t end = kokoroWrittenForms::addressEnd(raw, r, true); end > r) {
            std::size_t k = r;
            const std::string first = kokoroText::lowercased(token.text);
            if (first == "http" || first == "https") {
                ++k;
                while (k < end && !raw[k].isWord) ++k;
            }
            for (; k < end; ++k) {
                const std::string& part = raw[k].text;
                if (!raw[k].isWord) {
                    static const std::unordered_map<std::string_view, std::string_view> marks{
                        {".", "punto"}, {"@", "arroba"}, {"-", "guion"}, {"/", "barra"},
                        {"?", "interrogación"}, {"=", "igual"}, {"&", "y"}, {"#", "almohadilla"}};
                    if (const auto mark = marks.find(part); mark != marks.end()) pushWords({{std::string(mark->second), false}});
                    if (part == "_") pushWords({{"guion", false}, {"bajo", false}});
                } else if (const auto split = kokoroWrittenForms::wordThenNumber(part)) {
                    // "ventas24", "lopez29": the name said as a word, then its number.
                    pushWords({{kokoroText::lowercased(split->first), false}});
                    pushWords(readDigits(split->second));
                } else if (hasDigit(raw[k])) {
                    pushWords(readDigits(part));
                } else {
                    const std::string lower = kokoroText::lowercased(part);
                    const bool ending = k > r && raw[k - 1].text == "." && kokoroText::characters(part).size() <= 2 &&
                                        kokoroWrittenForms::isKnownDomainEnding(lower) && lower != "es" &&
                                        (k + 1 == end || raw[k + 1].text != ".");
                    // "l.moreno@": a lone letter is spelled, as it is read back.
                    const bool letter = kokoroText::characters(part).size() == 1;
                    pushWords({{lower, lower == "www" || ending || letter}});
                }
            }
            r = end - 1;
            continue;
        }
        // "1/2 litro", "3/4 de hora", "½": halves, thirds and quarters by name,
        // other denominators a mark out of a total ("15/20").
        {
            unsigned long long numerator = 0;
            unsigned long long denominator = 0;
            std::size_t after = r;
            const auto sign = kokoroText::fractionSign(token.text);
            if (sign) {
                numerator = sign->first;
                denominator = sign->second;
                after = r + 1;
            } else if (r + 2 < raw.size() && kokoroText::isShortDigitRun(token.text) && raw[r + 1].text == "/" &&
                       !spacedBefore(r + 1) && kokoroText::isShortDigitRun(raw[r + 2].text) && !spacedBefore(r + 2) &&
                       // "2024/0147": no denominator is written from a zero.
                       raw[r + 2].text[0] != '0' &&
                       !(r + 3 < raw.size() && raw[r + 3].text == "/" && !spacedBefore(r + 3)) &&
                       !(previous != nullptr && previous->text == "/" && !spacedBefore(r))) {
                numerator = std::stoull(token.text);
                denominator = std::stoull(raw[r + 2].text);
                after = r + 3;
            }
            if (after > r && denominator > 0) {
                const std::size_t at = after - (sign ? 1 : 3);
                // What it halves: a noun or unit after it, or the count before it.
                std::string noun;
                bool unit = false;
                if (after < raw.size() && raw[after].isWord && !hasDigit(raw[after])) {
                    if (auto said = unitWords(raw[after].text, false)) {
                        noun = *said;
                        unit = true;
                    } else if (kokoroText::isLetter(kokoroText::characters(raw[after].text).front())) {
                        noun = kokoroText::lowercased(raw[after].text);
                    }
                }
                const bool ofFollows = noun == "de" || noun == "del";
                // Only a measure is taken as the noun it divides ("los 2/3 votaron" is not).
                static const WordSet measures{"hora",   "minuto", "segundo", "litro",    "kilo",   "kilogramo",
                                              "gramo",  "metro",  "kilómetro", "taza",   "cucharada", "vaso",
                                              "siglo",  "año",    "mes",     "semana",   "página", "docena",
                                              "botella", "pizza", "barra",   "libra"};
                const bool nounAfter = !noun.empty() && !ofFollows &&
                                       (unit || measures.contains(noun) ||
                                        (noun.ends_with('s') && measures.contains(noun.substr(0, noun.size() - 1))));
                const bool countedBefore = at >= 1 && (isNumber(at - 1) || (at >= 2 && raw[at - 1].isWord && isNumber(at - 2)));
                const auto feminine = [](const std::string& w) {
                    const std::string first = w.substr(0, w.find(' '));
                    return isFeminineNoun(first);
                };
                // "3/4 partes", "1/3 parte": feminine ordinals (tres cuartas partes).
                if ((noun == "parte" || noun == "partes") && denominator >= 3 && denominator <= 4) {
                    std::vector<NumberPiece> count = readDigits(std::to_string(numerator));
                    if (!count.empty() && count.back().text.ends_with("uno")) count.back().text.back() = 'a';
                    pushWords(std::move(count));
                    const std::string part = denominator == 3 ? "tercera" : "cuarta";
                    pushWords({{numerator > 1 ? part + "s" : part, false}});
                    r = after - 1;
                    continue;
                }
                // "1/5 de la población", "3/8 de pulgada": up to tenths, a part
                // of something named is said by its ordinal; alone ("7/10") a mark.
                static const std::array<const char*, 11> parts{"", "", "medio", "tercio", "cuarto", "quinto", "sexto",
                                                               "séptimo", "octavo", "noveno", "décimo"};
                const bool partOf = ofFollows || nounAfter;
                if (denominator > 10 || denominator < 2 || (denominator > 4 && !partOf)) {
                    pushWords(readDigits(std::to_string(numerator)));
                    pushWords({{"sobre", false}});
                    pushWords(readDigits(std::to_string(denominator)));
                } else if (numerator == 1 && denominator == 2 && countedBefore && isNumber(at - 1) && nounAfter) {
                    // "2 1/2 tazas": dos tazas y media, the half after what it halves.
                    const std::string counted = unit ? *unitWords(raw[after].text, true) : noun;
                    pushWords(digitWords::spokenWords(counted));
                    pushWords({{"y", false}, {feminine(counted) ? "media" : "medio", false}});
                    ++after;
                } else if (numerator == 1 && denominator == 2 && countedBefore) {
                    // "2 h 1/2": dos horas y media; "3 ½": tres y medio.
                    std::string counted;
                    if (!isNumber(at - 1)) {
                        const auto said = unitWords(raw[at - 1].text, false);
                        counted = said ? *said : kokoroText::lowercased(raw[at - 1].text);
                    }
                    pushWords({{"y", false}, {!counted.empty() && feminine(counted) ? "media" : "medio", false}});
                } else if (numerator == 1 && denominator == 2 && nounAfter) {
                    pushWords({{feminine(noun) ? "media" : "medio", false}});
                    pushWords(digitWords::spokenWords(noun));
                    ++after;
                } else {
                    pushWords(readDigits(std::to_string(numerator)));
                    if (numerator == 1 && !tokens.empty() && tokens.back().text == "uno") tokens.back().text = "un";
                    const bool many = numerator > 1;
                    pushWords({{std::string(parts[denominator]) + (many ? "s" : ""), false}});
                    if (nounAfter) {
                        pushWords({{"de", false}});
                        if (unit) {
                            pushWords(digitWords::spokenWords(noun));
                            ++after;
                        }
                    }
                }
                r = after - 1;
                continue;
            }
        }
        const bool afterNumber = previous != nullptr && isNumber(r - 1);
        bool plural = afterNumber && (hasDigit(*previous) ? numberIsPlural(previous->text) : true);
        if (afterNumber && !hasDigit(*previous)) {
            const std::string last = kokoroText::lowercased(previous->text);
            const bool one = last == "uno" || last == "un" || last == "una";
            // "treinta y uno", "dos coma uno": a larger number; "1 MB y 1 GB": one again.
            plural = !one || (r >= 2 && (isNumber(r - 2) || ((kokoroText::lowercased(raw[r - 2].text) == "y" ||
                                                              kokoroText::lowercased(raw[r - 2].text) == "coma") &&
                                                             r >= 3 && isNumber(r - 3))));
        }
        // "90 m2", "10 m3": square and cubic lengths written with plain digits.
        if (afterNumber && token.text.size() >= 2 && (token.text.back() == '2' || token.text.back() == '3')) {
            const std::string_view length(token.text.data(), token.text.size() - 1);
            if (length == "m" || length == "km" || length == "cm" || length == "mm") {
                pushWords(digitWords::spokenWords(*unitWords(length, plural)));
                pushWords({{std::string(token.text.back() == '2' ? "cuadrado" : "cúbico") + (plural ? "s" : ""), false}});
                continue;
            }
        }
        const Token* next = r + 1 < raw.size() ? &raw[r + 1] : nullptr;
        // "2,5 M€", "300 k€": an amount in thousands or millions of euros.
        if (afterNumber && token.isWord && next != nullptr && next->text == "€" && !next->spaceBefore) {
            if (auto unit = unitWords(token.text + "€", plural)) {
                pushWords(digitWords::spokenWords(*unit));
                ++r;
                continue;
            }
        }
        // "958 EC", "siglo V EC", "1000 AEC": the common era and before it.
        if (token.isWord && previous != nullptr && token.spaceBefore &&
            (token.text == "EC" || token.text == "CE" || token.text == "AEC" || token.text == "BCE" || token.text == "ANE") &&
            (isNumber(r - 1) || (!tokens.empty() && namingNumerals.contains(tokens.size() - 1))) &&
            (next == nullptr || !next->isWord || kokoroText::lowercased(next->text) == next->text)) {
            pushWords(digitWords::spokenWords(token.text == "EC" || token.text == "CE" ? "era común"
                                              : token.text == "ANE"                  ? "antes de nuestra era"
                                                                                     : "antes de la era común"));
            continue;
        }
        // "a. C.", "d. C.": antes, después de Cristo.
        if ((token.text == "a" || token.text == "d") && r + 3 < raw.size() && raw[r + 1].text == "." &&
            !spacedBefore(r + 1) && raw[r + 2].text == "C" && raw[r + 3].text == "." && !spacedBefore(r + 3)) {
            pushWords(digitWords::spokenWords(token.text == "a" ? "antes de Cristo" : "después de Cristo"));
            r += raw.size() > r + 4 && raw[r + 4].isWord ? 3 : 2;
            continue;
        }
        if (token.text == "etc" && next != nullptr && next->text == "." && !next->spaceBefore) {
            pushWords({{"etcétera", false}});
            // Its dot ends the abbreviation, not the sentence, when the sentence goes on.
            if (r + 2 < raw.size() && raw[r + 2].isWord && !hasDigit(raw[r + 2]) &&
                !kokoroText::startsWithCapital(raw[r + 2].text))
                ++r;
            continue;
        }
        // "A vs. B", "creación vs arranque": versus.
        if (token.text == "vs" && previous != nullptr && next != nullptr && (next->isWord || next->text == ".")) {
            pushWords({{"versus", false}});
            if (next->text == "." && !next->spaceBefore && r + 2 < raw.size() && raw[r + 2].isWord) ++r;
            continue;
        }
        // "Mayús+t", "Ctrl+c": the letter of a key pressed with another is named.
        if (token.isWord && r >= 2 && previous->text == "+" && !token.spaceBefore && !spacedBefore(r - 1) &&
            isKeyName(raw[r - 2].text) && kokoroText::characters(token.text).size() == 1 && kokoroText::isLetter(token.text)) {
            tokens.push_back({kokoroText::lowercased(token.text), true, true});
            continue;
        }
        // "3 p. m.", "10:30 a. m.", "9 am": the part of the day its hour falls in.
        if (token.isWord && afterNumber) {
            const std::string lower = kokoroText::lowercased(token.text);
            std::size_t end = r;
            bool found = false;
            if ((lower == "a" || lower == "p") && r + 2 < raw.size() && raw[r + 1].text == "." && !spacedBefore(r + 1) &&
                kokoroText::lowercased(raw[r + 2].text) == "m") {
                found = true;
                end = r + 2;
            } else if ((lower == "am" || lower == "pm") && token.spaceBefore) {
                found = true;
            }
            if (found) {
                // Its last dot ends the abbreviation, unless the sentence ends there too.
                if (end + 1 < raw.size() && raw[end + 1].text == "." && !spacedBefore(end + 1) && end + 2 < raw.size() &&
                    !(raw[end + 2].isWord && kokoroText::startsWithCapital(raw[end + 2].text)))
                    ++end;
                const bool pm = lower[0] == 'p';
                const std::optional<unsigned> hour = hourOf(hasDigit(*previous) ? std::string_view(previous->text)
                                                            : std::string_view(raw[r - 1].text));
                // "a las 10:00 a. m.": no "horas" before the part of the day.
                if (!tokens.empty() && (tokens.back().text == "horas" || tokens.back().text == "hora")) tokens.pop_back();
                const unsigned h = hour.value_or(pm ? 3u : 9u);
                std::string_view part = pm ? (h == 12 ? "del mediodía" : h >= 8 && h <= 11 ? "de la noche" : "de la tarde")
                                           : (h == 12 ? "de la noche" : h >= 1 && h <= 5 ? "de la madrugada" : "de la mañana");
                pushWords(digitWords::spokenWords(std::string(part)));
                r = end;
                continue;
            }
        }
        // "5800 K": kelvin, the K set apart from its number ("10K" is thousands).
        if (afterNumber && token.text == "K" && token.spaceBefore && previous->text != "1" &&
            kokoroText::lowercased(previous->text) != "uno" && kokoroText::lowercased(previous->text) != "una" &&
            kokoroText::lowercased(previous->text) != "un" && !(next != nullptr && !next->spaceBefore && next->isWord)) {
            pushWords({{"kelvin", false}});
            continue;
        }
        // "la II Feria", "el III Congreso": an edition's number between its article and its name.
        if (token.isWord && previous != nullptr && next != nullptr && next->isWord && !hasDigit(*next) &&
            next->spaceBefore && token.spaceBefore && kokoroText::startsWithCapital(next->text) &&
            kokoroText::uppercased(next->text) != next->text) {
            static const WordSet articles{"el", "la", "los", "las", "del", "al"};
            const std::string article = kokoroText::lowercased(previous->text);
            if (articles.contains(article)) {
                if (auto ordinal = romanOrdinalBeforeName(token.text, article == "la" || article == "las",
                                                          article == "los" || article == "las")) {
                    pushWords(std::move(*ordinal));
                    continue;
                }
            }
        }
        // "1,250.50 MXN": the code names the currency of the whole amount, and
        // two decimals are its cents (pesos mexicanos con cincuenta centavos).
        if (afterNumber && token.isWord && isCurrencyCode(token.text) && !hasDigit(*previous)) {
            std::size_t comma = tokens.size();
            for (std::size_t k = tokens.size(); k > 0 && tokens.size() - k < 8; --k) {
                const std::string w = kokoroText::lowercased(tokens[k - 1].text);
                if (w == "coma") {
                    comma = k - 1;
                    break;
                }
                if (!tokens[k - 1].isWord || (w != "y" && !isNumberWord(w))) break;
            }
            if (comma > 0 && comma + 1 < tokens.size() && isNumberWord(kokoroText::lowercased(tokens[comma - 1].text))) {
                const std::string first = kokoroText::lowercased(tokens[comma + 1].text);
                static const WordSet digitWordsOnly{"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
                if (!digitWordsOnly.contains(first)) {
                    std::vector<Token> cents(tokens.begin() + std::ptrdiff_t(comma) + 1, tokens.end());
                    tokens.erase(tokens.begin() + std::ptrdiff_t(comma), tokens.end());
                    const std::string whole = kokoroText::lowercased(tokens.back().text);
                    const bool many = !((whole == "uno" || whole == "un") && (comma < 2 || !isNumberWord(kokoroText::lowercased(tokens[comma - 2].text))));
                    pushWords(digitWords::spokenWords(*unitWords(token.text, many)));
                    pushWords({{"con", false}});
                    tokens.insert(tokens.end(), cents.begin(), cents.end());
                    pushWords({{token.text == "EUR" ? "céntimos" : "centavos", false}});
                    continue;
                }
            }
        }
        // Keys named short: "Ctrl+Mayús+U", "Supr".
        if (token.isWord) {
            static const std::unordered_map<std::string_view, std::string_view> keys{
                {"Ctrl", "control"}, {"CTRL", "control"}, {"ctrl", "control"}, {"Mayús", "mayúsculas"},
                {"Supr", "suprimir"}};
            if (const auto key = keys.find(token.text); key != keys.end()) {
                pushWords({{std::string(key->second), false}});
                continue;
            }
        }
        // "C/ Alcalá 120": calle, before a street's name.
        if ((token.text == "C" || token.text == "c") && next != nullptr && next->text == "/" && !next->spaceBefore &&
            r + 2 < raw.size() && raw[r + 2].isWord && raw[r + 2].spaceBefore &&
            kokoroText::startsWithCapital(raw[r + 2].text)) {
            pushWords({{"calle", false}});
            ++r;
            continue;
        }
        // "E/S", "c/u", "s/n": two words written as their letters and a slash.
        if (token.isWord && next != nullptr && next->text == "/" && !next->spaceBefore && r + 2 < raw.size() &&
            raw[r + 2].isWord && !spacedBefore(r + 2) && !(r + 3 < raw.size() && !spacedBefore(r + 3) && raw[r + 3].isWord) &&
            !(r + 3 < raw.size() && raw[r + 3].text == "/" && !spacedBefore(r + 3)) &&
            !(previous != nullptr && !token.spaceBefore && (previous->text == "/" || previous->isWord))) {
            static const std::unordered_map<std::string_view, std::string_view> pairs{
                {"E/S", "entrada salida"}, {"c/u", "cada uno"}, {"s/n", "sin número"}};
            if (const auto found = pairs.find(token.text + "/" + raw[r + 2].text); found != pairs.end()) {
                pushWords(digitWords::spokenWords(std::string(found->second)));
                r += 2;
                continue;
            }
        }
        // "C.P. 06700": código postal, before its number.
        if (token.text == "C" && r + 4 < raw.size() && raw[r + 1].text == "." && !spacedBefore(r + 1) && raw[r + 2].text == "P" &&
            raw[r + 3].text == "." && !spacedBefore(r + 3) && isNumber(r + 4)) {
            pushWords(digitWords::spokenWords("código postal"));
            r += 3;
            continue;
        }
        // "CP 28013", written without its points.
        if (token.text == "CP" && r + 1 < raw.size() && spacedBefore(r + 1) && isNumber(r + 1)) {
            pushWords(digitWords::spokenWords("código postal"));
            continue;
        }
        // "p.e.", "i.e.", "e.g.": por ejemplo, es decir.
        if (token.isWord && token.text.size() == 1 && r + 3 < raw.size() && raw[r + 1].text == "." && !spacedBefore(r + 1) &&
            raw[r + 2].text.size() == 1 && raw[r + 3].text == "." && !spacedBefore(r + 3) && !(previous != nullptr && previous->text == "." && !token.spaceBefore)) {
            const std::string pair = token.text + raw[r + 2].text;
            const std::string_view said = pair == "pe" || pair == "eg" ? "por ejemplo" : pair == "ie" ? "es decir" : "";
            if (!said.empty()) {
                pushWords(digitWords::spokenWords(std::string(said)));
                r += r + 4 < raw.size() && raw[r + 4].isWord ? 3 : 2;
                continue;
            }
        }
        // "microSD", "miniUSB": a word's prefix, then capitals read as they would be alone.
        if (token.isWord && !hasDigit(token)) {
            const std::string& w = token.text;
            std::size_t lower = 0;
            while (lower < w.size() && w[lower] >= 'a' && w[lower] <= 'z') ++lower;
            std::size_t upper = lower;
            while (upper < w.size() && w[upper] >= 'A' && w[upper] <= 'Z') ++upper;
            if (lower >= 2 && upper == w.size() && upper - lower >= 2) {
                const std::string capitals = w.substr(lower);
                tokens.push_back({w.substr(0, lower), true, false});
                tokens.push_back({capitals, true, isAcronym(capitals)});
                continue;
            }
        }
        // "n.º 5", "nº 5": número.
        if (token.text == "nº" || token.text == "Nº") {
            pushWords({{"número", false}});
            continue;
        }
        if ((token.text == "n" || token.text == "N") && next != nullptr && !next->spaceBefore) {
            const bool dotted = next->text == ".";
            const std::size_t mark = r + (dotted ? 2 : 1);
            if (mark < raw.size() && !raw[mark].spaceBefore && (raw[mark].text == "º" || raw[mark].text == "°")) {
                pushWords({{"número", false}});
                r = mark;
                continue;
            }
        }
        // "USD 300": a currency's code before the amount is said after it.
        if (token.isWord && isCurrencyCode(token.text) && r + 1 < raw.size() && isNumber(r + 1)) {
            std::size_t end = r + 1;
            while (end < raw.size() &&
                   (isNumber(end) || ((raw[end].text == "y" || raw[end].text == "coma") && end + 1 < raw.size() && isNumber(end + 1))))
                ++end;
            // "USD 12.99": two decimals are the cents, said after the currency
            // (the normaliser has read them "doce coma noventa y nueve").
            {
                std::vector<std::string> said;
                for (std::size_t k = r + 1; k < end; ++k) {
                    if (hasDigit(raw[k])) {
                        for (NumberPiece& piece : readDigits(raw[k].text)) said.push_back(std::move(piece.text));
                    } else {
                        said.push_back(kokoroText::lowercased(raw[k].text));
                    }
                }
                const auto comma = std::find(said.begin(), said.end(), "coma");
                static const WordSet digitWordsOnly{"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
                if (comma != said.end() && comma != said.begin() && comma + 1 != said.end() &&
                    !digitWordsOnly.contains(*(comma + 1)) && std::find(comma + 1, said.end(), "coma") == said.end()) {
                    const bool one = comma - said.begin() == 1 && (said.front() == "uno" || said.front() == "un");
                    const bool oneCent = comma + 2 == said.end() && (*(comma + 1) == "uno" || *(comma + 1) == "un");
                    for (auto w = said.begin(); w != comma; ++w) pushWords({{*w, false}});
                    pushWords(digitWords::spokenWords(*unitWords(token.text, !one)));
                    pushWords({{"con", false}});
                    for (auto w = comma + 1; w != said.end(); ++w) pushWords({{*w, false}});
                    const bool euro = token.text == "EUR";
                    pushWords({{oneCent ? (euro ? "céntimo" : "centavo") : (euro ? "céntimos" : "centavos"), false}});
                    r = end - 1;
                    continue;
                }
            }
            bool many = true;
            for (std::size_t k = r + 1; k < end; ++k) {
                if (hasDigit(raw[k])) {
                    pushWords(readDigits(raw[k].text));
                    many = numberIsPlural(raw[k].text);
                } else {
                    tokens.push_back(raw[k]);
                    const std::string w = kokoroText::lowercased(raw[k].text);
                    many = !(w == "uno" || w == "un" || w == "una") || end - r > 2;
                }
            }
            pushWords(digitWords::spokenWords(*unitWords(token.text, many)));
            r = end - 1;
            continue;
        }
        // "3 x 100 €": a count of payments, a size.
        if (token.isWord && (token.text == "x" || token.text == "X") && afterNumber && r + 1 < raw.size() && isNumber(r + 1)) {
            pushWords({{"por", false}});
            continue;
        }
        // "RR. HH.", "EE.UU.": a plural of two words, each initial doubled.
        if (token.isWord && token.text.size() == 2 && token.text[0] == token.text[1] && r + 3 < raw.size() &&
            raw[r + 1].text == "." && raw[r + 3].text == ".") {
            if (const auto said = doubledInitials(token.text, raw[r + 2].text)) {
                pushWords(digitWords::spokenWords(std::string(*said)));
                r += r + 4 < raw.size() && raw[r + 4].isWord ? 3 : 2;
                continue;
            }
        }
        // "p. ej.": por ejemplo; also without its last dot ("p. ej, ...").
        if (token.isWord && token.text == "p" && r + 2 < raw.size() && raw[r + 1].text == "." && raw[r + 2].text == "ej") {
            pushWords({{"por", false}, {"ejemplo", false}});
            const bool dotted = r + 3 < raw.size() && raw[r + 3].text == ".";
            r += dotted && r + 4 < raw.size() && raw[r + 4].isWord ? 3 : 2;
            continue;
        }
        // "s. XIX", "del s. V a. C.": the century written short before its numeral.
        if (token.text == "s" && next != nullptr && next->text == "." && !next->spaceBefore && r + 2 < raw.size() &&
            raw[r + 2].isWord && raw[r + 2].spaceBefore) {
            if (auto century = romanNumeral(raw[r + 2].text, "siglo", "")) {
                // "los s. XVI y XVII": the plural after a plural article.
                const bool centuries = previous != nullptr && kokoroText::lowercased(previous->text) == "los";
                pushWords({{centuries ? "siglos" : "siglo", false}});
                pushWords(std::move(*century));
                namingNumerals.insert(tokens.size() - 1);
                r += 2;
                lastRoman = r;
                lastRomanBefore = "siglo";
                lastTitleBefore = "";
                continue;
            }
        }
        // "jue. 14", "el mié. 3 de abril": the weekday before its day (the
        // first as the normaliser wrote it: "vie. primero de mayo"), or in a
        // span of weekdays ("de lun. a vie.", "lun. a vie." for a dash).
        const auto weekdayAbbreviationAt = [&](std::size_t k) {
            return k + 1 < raw.size() && raw[k + 1].text == "." && !raw[k + 1].spaceBefore && weekdayWord(raw[k].text);
        };
        const auto spanWordAt = [&](std::size_t k) { return k < raw.size() && (raw[k].text == "a" || raw[k].text == "al"); };
        if (token.isWord && next != nullptr && next->text == "." && !next->spaceBefore &&
            ((r + 2 < raw.size() && (isNumber(r + 2) ||
                                     (kokoroText::lowercased(raw[r + 2].text) == "primero" && r + 3 < raw.size() && raw[r + 3].text == "de") ||
                                     (spanWordAt(r + 2) && weekdayAbbreviationAt(r + 3)))) ||
             (r >= 3 && spanWordAt(r - 1) && weekdayAbbreviationAt(r - 3)))) {
            if (const auto day = weekdayWord(token.text)) {
                pushWords({{std::string(*day), false}});
                ++r;
                continue;
            }
        }
        // "de 9:00 a 14:00 h", "a las 16.00 h": the hour on the dot already
        // said its hours; "a las 9:30 h": y media names no hours either.
        if (token.text == "h" && previous != nullptr && hasDigit(*previous) &&
            previous->text.find_first_of(":.") != std::string::npos && !tokens.empty() &&
            (tokens.back().text == "horas" || tokens.back().text == "hora" || tokens.back().text == "cuarto" ||
             tokens.back().text == "media"))
            continue;
        // "de 10 a 1 h": a span of the clock's hours ending at one, said alone
        // (la una), not one hour counted.
        if (token.text == "h" && previous != nullptr && previous->text == "uno" && r >= 4 && raw[r - 2].text == "a" &&
            isNumberWord(kokoroText::lowercased(raw[r - 3].text)) && kokoroText::lowercased(raw[r - 3].text) != "cero" &&
            (kokoroText::lowercased(raw[r - 4].text) == "de" || kokoroText::lowercased(raw[r - 4].text) == "desde") &&
            !tokens.empty() && tokens.back().text == "uno") {
            tokens.back().text = "una";
            continue;
        }
        // "máx.", "30 min máx.", "mín. 2 años": a most and a least; "min"
        // after a number is minutes.
        if (token.isWord && token.text.size() <= 4 && (token.text[0] == 'm' || token.text[0] == 'M')) {
            const std::string lower = kokoroText::lowercased(token.text);
            const bool most = lower == "máx" || lower == "max";
            const bool least = lower == "mín" || (lower == "min" && !afterNumber);
            if ((most || least) && (token.text == lower || (next != nullptr && next->text == "."))) {
                pushWords({{most ? "máximo" : "mínimo", false}});
                if (next != nullptr && next->text == "." && !next->spaceBefore && r + 2 < raw.size() && raw[r + 2].isWord) ++r;
                continue;
            }
        }
        // "a las 9:00 COT", "14 h CET": a time zone's code after its hour is
        // spelled, however sayable its letters are ("PET" elsewhere is a plastic).
        // "CET/CEST", "(CEST)": beside another zone or in brackets after the
        // hour, too, a pause for the slash between two.
        if (token.isWord && isTimeZoneCode(token.text)) {
            std::size_t k = r;
            while (k > 0 && (raw[k - 1].text == "(" || raw[k - 1].text == "/")) --k;
            const Token* lead = k > 0 ? &raw[k - 1] : nullptr;
            const std::string before = lead != nullptr ? kokoroText::lowercased(lead->text) : std::string();
            const bool paired = r + 2 < raw.size() && raw[r + 1].text == "/" && isTimeZoneCode(raw[r + 2].text);
            if (paired || (lead != nullptr && (hasDigit(*lead) || before == "h" || before == "hora" || before == "horas" ||
                                               isNumberWord(before) || isTimeZoneCode(lead->text)))) {
                pushWords({{kokoroText::lowercased(token.text), true}});
                if (paired) {
                    Token pause = raw[r + 1];
                    pause.text = ",";
                    tokens.push_back(std::move(pause));
                    ++r;
                }
                continue;
            }
        }
        // "el 25 dic.", "3 sept.": a month written short after its day.
        if (token.isWord && afterNumber && next != nullptr && next->text == "." && !next->spaceBefore) {
            static const std::unordered_map<std::string_view, std::string_view> months{
                {"ene", "enero"},  {"feb", "febrero"},    {"mar", "marzo"},      {"abr", "abril"},
                {"may", "mayo"},   {"jun", "junio"},      {"jul", "julio"},      {"ago", "agosto"},
                {"sep", "septiembre"}, {"sept", "septiembre"}, {"set", "septiembre"}, {"oct", "octubre"},
                {"nov", "noviembre"},  {"dic", "diciembre"}};
            if (const auto month = months.find(kokoroText::lowercased(token.text)); month != months.end()) {
                pushWords({{"de", false}, {std::string(month->second), false}});
                // The dot ends the abbreviation, not the sentence, when the sentence goes on.
                if (r + 2 < raw.size() && raw[r + 2].isWord && !kokoroText::startsWithCapital(raw[r + 2].text)) ++r;
                continue;
            }
        }
        // "Sr. García", "Avda. de la Paz", "pág. 12".
        if (token.isWord) {
            const bool dotted = next != nullptr && next->text == "." && !next->spaceBefore;
            const std::size_t follow = r + (dotted ? 2 : 1);
            const Token* after = follow < raw.size() ? &raw[follow] : nullptr;
            // "Tel.: 91 …": the colon between it and its number.
            // "tel. +52 …": a country code's sign before it.
            const auto numberFrom = [&](std::size_t k) {
                if (k < raw.size() && raw[k].text == "+") ++k;
                return k < raw.size() && isNumber(k);
            };
            const bool numberAfter = after != nullptr && (numberFrom(follow) || (after->text == ":" && numberFrom(follow + 1)));
            // "p. ej.": the p is part of "por ejemplo".
            if ((token.text == "p" || token.text == "P") && dotted && after != nullptr && after->text == "ej") {
                ++r;
                continue;
            }
            // "D. Juan Pérez": don before a first name and a surname; an
            // initial among others ("J. D. Salinger") stays a letter.
            if (token.text == "D" && dotted && after != nullptr && after->isWord && kokoroText::startsWithCapital(after->text) &&
                after->text.size() > 1 && follow + 1 < raw.size() && raw[follow + 1].isWord &&
                kokoroText::startsWithCapital(raw[follow + 1].text) && raw[follow + 1].text.size() > 1 &&
                (previous == nullptr || previous->text != ".")) {
                pushWords({{"don", false}});
                ++r;
                continue;
            }
            if (const auto said = abbreviationWord(token.text, dotted, after, numberAfter)) {
                std::string words(*said);
                // "la Lic. Fernández", "la Ing. Pérez": a woman's title after its article.
                if (previous != nullptr && kokoroText::lowercased(previous->text) == "la" &&
                    (words == "licenciado" || words == "ingeniero" || words == "profesor" || words == "doctor"))
                    words = words.back() == 'o' ? words.substr(0, words.size() - 1) + "a" : words + "a";
                pushWords(digitWords::spokenWords(words));
                // The dot ends the abbreviation, not the sentence, when a word follows.
                if (dotted && after != nullptr && after->isWord) ++r;
                continue;
            }
        }
        if (hasDigit(token)) {
            if (const auto week = kokoroWrittenForms::weekNumber(token.text)) {
                pushWords({{"semana", false}});
                pushWords(readDigits(std::to_string(*week)));
                continue;
            }
            // "x3", "un zoom x10": so many times (x86 and x64 name processors;
            // x1, x2 beside a sign or in a list are variables: "x1 + x2").
            const auto sign = [](const Token* t) {
                static const WordSet signs{"+", "-", "−", "=", "*", "/", "<", ">", ",", "×", "·", "(", ")"};
                return t != nullptr && !t->isWord && signs.contains(t->text);
            };
            if (token.text[0] == 'x' && token.text.size() <= 5 && token.text[1] != '0' &&
                (previous == nullptr || token.spaceBefore || !previous->isWord) && !sign(previous) && !sign(next) &&
                kokoroText::isShortDigitRun(std::string_view(token.text).substr(1))) {
                const unsigned times = static_cast<unsigned>(std::stoul(token.text.substr(1)));
                if (times <= 20 || times % 10 == 0) {
                    pushWords({{"por", false}});
                    pushWords(readDigits(token.text.substr(1)));
                    continue;
                }
            }
            // "3x más rápido", "10x mayor": a number and an x before a
            // comparison is so many times.
            if (token.text.size() >= 2 && token.text.size() <= 4 && token.text.back() == 'x' && token.text[0] != '0' &&
                kokoroText::isShortDigitRun(std::string_view(token.text).substr(0, token.text.size() - 1)) &&
                next != nullptr && next->isWord) {
                static const WordSet comparisons{"más", "menos", "mayor", "menor", "mejor", "peor", "superior", "inferior"};
                if (comparisons.contains(kokoroText::lowercased(next->text))) {
                    pushWords(readDigits(token.text.substr(0, token.text.size() - 1)));
                    pushWords({{"veces", false}});
                    continue;
                }
            }
            // "los 90s", "los años 80s": a decade in the plural, its number said.
            if (previous != nullptr && token.text.size() >= 3 && token.text.back() == 's' && token.text[0] != '0' &&
                (token.text.size() == 3 || token.text.size() == 5) && token.text[token.text.size() - 2] == '0' &&
                kokoroText::isShortDigitRun(std::string_view(token.text).substr(0, token.text.size() - 1))) {
                const std::string before = kokoroText::lowercased(previous->text);
                if (before == "los" || before == "años") {
                    pushWords(readDigits(token.text.substr(0, token.text.size() - 1)));
                    continue;
                }
            }
            if (const auto times = kokoroWrittenForms::timesSplit(token.text)) {
                pushWords(readDigits(times->first));
                pushWords({{"por", false}});
                pushWords(readDigits(times->second));
                continue;
            }
            // "a las 9.30", "las 18.45 h": after the article of an hour, a point
            // between the hour and two digits of minutes is a clock time's.
            std::string written = token.text;
            if (previous != nullptr && (previous->text == "las" || previous->text == "la") && written.size() >= 4 &&
                written.size() <= 5 && written[written.size() - 3] == '.' &&
                std::all_of(written.begin(), written.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
                const unsigned h = static_cast<unsigned>(std::stoul(written.substr(0, written.size() - 3)));
                const unsigned m = static_cast<unsigned>(std::stoul(written.substr(written.size() - 2)));
                if (h <= 24 && m <= 59 && written.find('.') == written.size() - 3) written[written.size() - 3] = ':';
            }
            const bool clockArticle = previous != nullptr && (previous->text == "las" || previous->text == "la");
            // "1h 30min", "dura 1h": hours counted, not the hour one.
            if (!clockArticle && written.size() >= 2 && written.size() <= 3 && written.back() == 'h' &&
                kokoroText::isShortDigitRun(std::string_view(written).substr(0, written.size() - 1))) {
                pushWords(countOf(static_cast<unsigned>(std::stoul(written)), true, "hora", "horas"));
                continue;
            }
            std::optional<std::vector<NumberPiece>> span;
            if (!clockArticle) {
                // "1:30:00": the seconds come as a piece of their own.
                if (written.find(':') != std::string::npos && r + 2 < raw.size() && raw[r + 1].text == ":" &&
                    !spacedBefore(r + 1) && !spacedBefore(r + 2) && raw[r + 2].text.size() == 2 && hasDigit(raw[r + 2])) {
                    std::string whole = written + ":" + raw[r + 2].text;
                    if ((span = elapsedTime(whole))) {
                        written = std::move(whole);
                        r += 2;
                    }
                }
                if (!span) span = elapsedTime(written);
            }
            if (span) {
                for (const NumberPiece& piece : *span) {
                    if (piece.text != ",") {
                        pushWords({piece});
                        continue;
                    }
                    Token pause = token;
                    pause.text = ",";
                    pause.isWord = false;
                    tokens.push_back(std::move(pause));
                }
                continue;
            }
            std::vector<NumberPiece> said = readDigits(written);
            // "de 9:00 a 14:00", "entre las 10:00 y las 12:00": the hours of a
            // span said once, after its end.
            if (!said.empty() && said.back().text == "horas" && written.find(':') != std::string::npos &&
                r + 2 < raw.size() && (raw[r + 1].text == "a" || raw[r + 1].text == "y")) {
                const std::size_t end = r + 2 + (raw[r + 2].text == "las" || raw[r + 2].text == "la" ? 1 : 0);
                if (end < raw.size() && raw[end].text.find(':') != std::string::npos &&
                    digitWords::clockTime(raw[end].text))
                    said.pop_back();
            }
            // "9:00-17:00", "6:27–22:18": a hyphen or a dash between two times
            // is "a", and a start on the hour says no hours.
            if (written.find(':') != std::string::npos && digitWords::clockTime(written) && r + 2 < raw.size() &&
                (raw[r + 1].text == "-" || raw[r + 1].text == "–") && raw[r + 2].text.find(':') != std::string::npos &&
                digitWords::clockTime(raw[r + 2].text)) {
                if (!said.empty() && said.back().text == "horas") said.pop_back();
                said.push_back({"a", false});
                pushWords(std::move(said));
                ++r;
                continue;
            }
            // "a las 07:00 de la mañana": the part of the day names the hour; no "horas" before it.
            if (!said.empty() && (said.back().text == "horas" || said.back().text == "hora") &&
                token.text.find(':') != std::string::npos && r + 3 < raw.size() && raw[r + 1].text == "de" &&
                raw[r + 2].text == "la") {
                static const WordSet parts{"mañana", "tarde", "noche", "madrugada"};
                if (parts.contains(kokoroText::lowercased(raw[r + 3].text))) said.pop_back();
            }
            // "a las 12:00 del mediodía", likewise.
            if (!said.empty() && (said.back().text == "horas" || said.back().text == "hora") &&
                token.text.find(':') != std::string::npos && r + 2 < raw.size() && raw[r + 1].text == "del" &&
                kokoroText::lowercased(raw[r + 2].text) == "mediodía")
                said.pop_back();
            pushWords(std::move(said));
            // "a las 23.41 h": the minutes count nothing said after them.
            if (const auto time = digitWords::clockTime(written); time && time->minutes != 0)
                namingNumerals.insert(tokens.size() - 1);
            continue;
        }
        if (!token.isWord) {
            if (placeholderEnds.contains(r)) continue;
            // "<fecha>", "<nombre del cliente>": a template's placeholder; its
            // brackets are unsaid, its words read ("<b>" and "a<b" are not one).
            if (token.text == "<" && next != nullptr && next->isWord && !next->spaceBefore &&
                kokoroText::characters(next->text).size() >= 2) {
                std::size_t close = r + 1;
                while (close < raw.size() && close < r + 8 && raw[close].isWord) ++close;
                if (close < raw.size() && raw[close].text == ">" && !raw[close].spaceBefore) {
                    placeholderEnds.insert(close);
                    continue;
                }
            }
            // A minus sign written against a number ("−3 °C", "-5"), not a dash between words.
            const bool signOfNumber = r + 1 < raw.size() && hasDigit(raw[r + 1]) && !spacedBefore(r + 1) &&
                                      (previous == nullptr || spacedBefore(r) || !previous->isWord ||
                                       previous->text == "GMT" || previous->text == "UTC" ||
                                       digitWords::letterForNumberBefore(raw, r));
            const auto numberNext = [&] { return next != nullptr && isNumber(r + 1); };
            // "2 × 3", "2×N": a number or a lone letter standing for one on either side.
            const auto factorAt = [&](std::size_t k) {
                return k < raw.size() && (isNumber(k) || (raw[k].isWord && kokoroText::characters(raw[k].text).size() == 1 &&
                                                          kokoroText::isLetter(raw[k].text)));
            };
            // The marks read below are told first by their first byte.
            const unsigned char lead = static_cast<unsigned char>(token.text[0]);
            if (token.text == "+") {
                pushWords({{"más", false}});
            } else if (lead == 0xE2 && (token.text == "≤" || token.text == "≥" || token.text == "≠")) {
                pushWords(digitWords::spokenWords(token.text == "≤"   ? "menor o igual que"
                                                  : token.text == "≥" ? "mayor o igual que"
                                                                      : "distinto de"));
            } else if (lead == 0xC2 && token.text == "±") {
                pushWords({{"más", false}, {"o", false}, {"menos", false}});
            } else if (lead == '&') {
                pushWords({{"y", false}});
            } else if ((lead == 0xE2 && token.text == "≈") || (lead == '~' && numberNext())) {
                pushWords({{"aproximadamente", false}});
            } else if (((lead == 0xC3 && token.text == "×") || (lead == '*' && token.text.size() == 1)) &&
                       factorAt(r - 1) && factorAt(r + 1)) {
                pushWords({{"por", false}});
            } else if (lead == '=' && token.text.size() == 1 && factorAt(r - 1) && factorAt(r + 1)) {
                pushWords({{"igual", false}, {"a", false}});
            } else if (lead == 0xC3 && token.text == "÷" && factorAt(r - 1) && factorAt(r + 1)) {
                pushWords({{"entre", false}});
            } else if (factorAt(r - 1) && factorAt(r + 1) &&
                       (token.text == "−" || (token.text == "-" && spacedBefore(r) && spacedBefore(r + 1) &&
                                              ((r + 2 < raw.size() && raw[r + 2].text == "=") ||
                                               (r >= 2 && raw[r - 2].text == "="))))) {
                // "7 − 2", and "7 - 2 = 5" in an equation: a difference, not a range.
                pushWords({{"menos", false}});
            } else if (lead == 0xC2 && token.text == "§") {
                // "§ 4", "§§ 2-3": the paragraph, or paragraphs.
                const bool several = next != nullptr && next->text == "§";
                pushWords({{several ? "párrafos" : "párrafo", false}});
                if (several) ++r;
            } else if (lead == 0xC2 && token.text == "©") {
                // The sign says what the word beside it would ("Copyright © 2004" says it once).
                if (previous == nullptr || kokoroText::lowercased(previous->text) != "copyright")
                    pushWords({{"copyright", false}});
            } else if ((lead == 0xC2 && token.text == "®") || (lead == 0xE2 && token.text == "™")) {
                // A mark of trade is not said.
            } else if (lead == 0xE2 && (token.text == "→" || token.text == "⇒") && next != nullptr && next->isWord &&
                       !arrowKeyBefore(next->text)) {
                // Between the items of a menu path or the steps of a list.
                pushWords({{"luego", false}});
            } else if (lead == 0xE2 && (token.text == "←" || token.text == "↑" || token.text == "→" || token.text == "↓")) {
                // An arrow not leading to a menu item is the key it draws.
                pushWords({{"flecha", false},
                           {token.text == "←" ? "izquierda" : token.text == "↑" ? "arriba" : token.text == "→" ? "derecha" : "abajo", false}});
            } else if ((lead == '>' || lead == '<') && token.text.size() == 1 && factorAt(r - 1) && factorAt(r + 1)) {
                pushWords(digitWords::spokenWords(lead == '>' ? "mayor que" : "menor que"));
            } else if ((lead == 0xE2 && (token.text == "▸" || token.text == "►")) ||
                       (lead == '>' && token.text.size() == 1 && token.spaceBefore && previous != nullptr && next != nullptr &&
                        next->spaceBefore && previous->isWord && next->isWord && !hasDigit(*previous) && !hasDigit(*next) &&
                        kokoroText::characters(previous->text).size() > 1 && kokoroText::characters(next->text).size() > 1)) {
                // A menu path's separator is a pause: "Insertar > Índices" ("a > b" stays a comparison).
                Token pause = token;
                pause.text = ",";
                tokens.push_back(std::move(pause));
            } else if (lead == '#' && token.text.size() == 1 && numberNext() && !next->spaceBefore) {
                pushWords({{"número", false}});
            } else if (lead == '#' && token.text.size() == 1 && next != nullptr && next->isWord && !next->spaceBefore) {
                // A tag: the word after it is what is said.
            } else if (lead == '#' && token.text.size() == 1 && (previous == nullptr || token.spaceBefore || !previous->isWord) &&
                       (next == nullptr || next->spaceBefore || (!next->isWord && next->text != "#"))) {
                // The sign itself, standing alone ("sea #", "la tecla #").
                pushWords({{"almohadilla", false}});
            } else if (lead == 0xE2 && (token.text == "•" || token.text == "◦" || token.text == "‣" || token.text == "▪" ||
                                        token.text == "●")) {
                // A list's bullet: a pause before its item.
                Token pause = token;
                pause.text = ",";
                tokens.push_back(std::move(pause));
            } else if (lead == '/' && token.text.size() == 1 && !token.spaceBefore && r >= 2 && isNumber(r - 2) &&
                       unitWords(previous->text, true) && next != nullptr && !next->spaceBefore && hasDigit(*next)) {
                // "6,5 l/100 km": so much per so many of another unit.
                pushWords({{"por", false}});
            } else if (lead == '@' && token.text.size() == 1) {
                pushWords({{"arroba", false}});
            } else if (lead == '/' && token.text.size() == 1 && previous != nullptr && !token.spaceBefore && next != nullptr && next->isWord &&
                       !next->spaceBefore && !hasDigit(*next) && !hasDigit(*previous) &&
                       (perUnit(previous->text) || isPeriodNoun(kokoroText::lowercased(next->text)))) {
                // "49 €/mes", "€/usuario": per what follows.
                pushWords({{"por", false}});
                if (const auto unit = unitWords(next->text, false); unit && !isPeriodNoun(kokoroText::lowercased(next->text))) {
                    pushWords(digitWords::spokenWords(*unit));
                    ++r;
                }
            } else if (lead == '/' && token.text.size() == 1 && previous != nullptr && previous->isWord && !token.spaceBefore && next != nullptr &&
                       next->isWord && !next->spaceBefore && isLowerWord(previous->text) && isLowerWord(next->text)) {
                // "sí/no": one or the other.
                pushWords({{"o", false}});
            } else if (const auto days = lead == '-' ? weekdaySpanAt(raw, r) : std::nullopt;
                       days && !tokens.empty() && tokens.back().text == raw[r - 1].text) {
                // "L-V de 9 a 14 h": a week's days by their initials, before the hours.
                tokens.pop_back();
                pushWords({{std::string(days->first), false}, {"a", false}, {std::string(days->second), false}});
                ++r;
            } else if ((lead == '-' || (lead == 0xE2 && token.text == "–")) && letterRangeAt(raw, r) &&
                       !tokens.empty() && tokens.back().text == raw[r - 1].text) {
                // "a-f", "A–Z": letters are feminine (de la a a la efe).
                tokens.pop_back();
                if (r < 2 || kokoroText::lowercased(raw[r - 2].text) != "de") pushWords({{"de", false}});
                pushWords({{"la", false}, {kokoroText::lowercased(raw[r - 1].text), true}, {"a", false}, {"la", false},
                           {kokoroText::lowercased(raw[r + 1].text), true}});
                ++r;
            } else if (lead == 0xE2 && (token.text == "–" || token.text == "—") && numberNext() &&
                       (afterNumber || (r >= 2 && isNumber(r - 2) && unitWords(raw[r - 1].text, true)))) {
                rangeBetween(raw, r, tokens);
            } else if (token.text == "-" && isRangeOfNumbers(raw, r)) {
                // "1-3", "10-20 páginas": from one to the other.
                rangeBetween(raw, r, tokens);
            } else if (isResultOfNumbers(raw, r)) {
                pushWords({{"a", false}});
                // "el 3-1 final": the result's last number counts no noun after it.
                namingNumerals.insert(tokens.size() + readDigits(raw[r + 1].text).size() - 1);
            } else if (lead == 0xE2 && token.text == "–") {
                // A dash between words is a pause, written as the dash the voices know.
                Token dash = token;
                dash.text = "—";
                tokens.push_back(std::move(dash));
            } else if ((token.text == "−" || token.text == "-") && signOfNumber) {
                pushWords({{"menos", false}});
            } else if (token.text == "." && !token.spaceBefore && previous != nullptr && hasDigit(*previous) && next != nullptr &&
                       !next->spaceBefore && (next->text == "x" || next->text == "X") &&
                       (r + 2 >= raw.size() || raw[r + 2].spaceBefore || !raw[r + 2].isWord)) {
                // "1.4.x", "2.x": any number of a version, after its point.
                pushWords({{"punto", false}});
            } else if (lead == '/' && token.text.size() == 1 && !token.spaceBefore && previous != nullptr &&
                       (hasDigit(*previous) || (kokoroText::characters(previous->text).size() >= 2 &&
                                                std::all_of(previous->text.begin(), previous->text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))) &&
                       next != nullptr && !next->spaceBefore && hasDigit(*next)) {
                // "5.7/5.8", "2026/0147", "CT/2026/118": numbers, and a code's
                // capitals before one, that a slash joins and no fraction or date read.
                pushWords({{"barra", false}});
            } else if (!afterNumber && (token.text == "€" || token.text == "$" || token.text == "£") &&
                       !(next != nullptr && hasDigit(*next))) {
                // "la tecla €": a sign standing for no amount is named.
                pushWords({{token.text == "€" ? "euro" : token.text == "$" ? "dólar" : "libra", false}});
            } else if (token.text == "°" || token.text == "%" || token.text == "‰" || (afterNumber && unitWords(token.text, plural))) {
                // "en °C": the unit a quantity is given in.
                const bool givenIn = !afterNumber && previous != nullptr && kokoroText::lowercased(previous->text) == "en";
                pushWords(digitWords::spokenWords(*unitWords(token.text, plural || givenIn)));
                if (token.text == "°" && r + 1 < raw.size() && (raw[r + 1].text == "C" || raw[r + 1].text == "F")) {
                    pushWords({{raw[r + 1].text == "C" ? "Celsius" : "Fahrenheit", false}});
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
        // "3 € el kg", "por km": one unit, priced or counted by; "medido en
        // km": the unit a quantity is given in.
        // A one-letter unit only when squared, cubed or per another ("en m²").
        const bool compoundUnit = next != nullptr && !spacedBefore(r + 1) && (next->text == "²" || next->text == "³" || next->text == "/");
        if (!afterNumber && previous != nullptr && (token.text.size() >= 2 || compoundUnit) && !hasDigit(token)) {
            const std::string before = kokoroText::lowercased(previous->text);
            if (before == "el" || before == "al" || before == "por" || before == "cada" || before == "del" || before == "en") {
                const bool givenIn = before == "en";
                if (auto unit = unitWords(token.text, givenIn)) {
                    pushWords(digitWords::spokenWords(*unit));
                    // "en m²", "en km/h": a square or cubic unit, or one per another.
                    if (r + 1 < raw.size() && !spacedBefore(r + 1) && (raw[r + 1].text == "²" || raw[r + 1].text == "³")) {
                        pushWords({{std::string(raw[r + 1].text == "²" ? "cuadrado" : "cúbico") + (givenIn ? "s" : ""), false}});
                        ++r;
                    } else if (r + 2 < raw.size() && raw[r + 1].text == "/" && !spacedBefore(r + 1) && !spacedBefore(r + 2) &&
                               unitWords(raw[r + 2].text, false)) {
                        pushWords({{"por", false}});
                        pushWords(digitWords::spokenWords(*unitWords(raw[r + 2].text, false)));
                        r += 2;
                    }
                    continue;
                }
            }
        }
        if (afterNumber) {
            if (auto unit = unitWords(token.text, plural)) {
                pushWords(digitWords::spokenWords(*unit));
                // "m²", "cm³": square and cubic measures.
                if (r + 1 < raw.size() && !spacedBefore(r + 1) && (raw[r + 1].text == "²" || raw[r + 1].text == "³")) {
                    pushWords({{std::string(raw[r + 1].text == "²" ? "cuadrado" : "cúbico") + (plural ? "s" : ""), false}});
                    ++r;
                    continue;
                }
                // "km/h": kilómetros por hora.
                if (r + 2 < raw.size() && raw[r + 1].text == "/" && unitWords(raw[r + 2].text, false)) {
                    pushWords({{"por", false}});
                    pushWords(digitWords::spokenWords(*unitWords(raw[r + 2].text, false)));
                    r += 2;
                }
                continue;
            }
        }
        // "los siglos XVIII y VII": a numeral joined to one just read is read as it was.
        std::string_view romanBefore = previous && previous->isWord ? std::string_view(previous->text) : "";
        std::string_view titleBefore = !romanBefore.empty() && r >= 2 && raw[r - 2].isWord ? std::string_view(raw[r - 2].text) : "";
        if (previous != nullptr && r >= 2 && lastRoman + 2 == r &&
            (previous->text == "y" || previous->text == "o" || previous->text == "e" || previous->text == "u" || previous->text == "al")) {
            romanBefore = lastRomanBefore;
            titleBefore = lastTitleBefore;
        }
        if (auto roman = digitWords::letterOfCode(raw, r) ? std::nullopt : romanNumeral(token.text, romanBefore, titleBefore)) {
            pushWords(std::move(*roman));
            namingNumerals.insert(tokens.size() - 1);
            lastRoman = r;
            lastRomanBefore = romanBefore;
            lastTitleBefore = titleBefore;
            continue;
        }
        tokens.push_back(token);
    }
    // Hundreds agree with a feminine noun they count, across the rest of the
    // number ("trescientas cincuenta casas", "doscientas mil personas"), not
    // across "millones", a masculine noun of its own.
    for (std::size_t start = 0; start < tokens.size(); ++start) {
        const auto hundreds = [](const std::string& w) { return w.ends_with("cientos") || w.ends_with("quinientos"); };
        if (!tokens[start].isWord || !hundreds(kokoroText::lowercased(tokens[start].text))) continue;
        std::size_t after = start + 1;
        bool millions = false;
        // A number and a range's second are fewer words than this; numbers
        // read one after another ("555-1234 555-1234 …") are not one.
        constexpr std::size_t longestCount = 24;
        while (after < tokens.size() && tokens[after].isWord && after - start < longestCount) {
            const std::string w = kokoroText::lowercased(tokens[after].text);
            // "200 a 300 personas": a range's first number agrees with the noun after the second.
            const bool joined = (w == "a" || w == "o") && after + 1 < tokens.size() &&
                                isNumberWord(kokoroText::lowercased(tokens[after + 1].text));
            if (w != "y" && !joined && !isNumberWord(w)) break;
            millions = millions || w == "millones" || w == "millón";
            ++after;
        }
        if (millions || after >= tokens.size() || !tokens[after].isWord || tokens[after].spelled) continue;
        const std::string noun = kokoroText::lowercased(tokens[after].text);
        if (!isNounAfterNumber(noun) || !isFeminineNoun(noun)) continue;
        for (std::size_t k = start; k < after; ++k) {
            std::string& w = tokens[k].text;
            if (hundreds(kokoroText::lowercased(w))) w.replace(w.size() - 2, 1, "a");
        }
    }
    // "uno" before a noun, never right there, whether read from digits or
    // written: "un" for a masculine one, "una" for a feminine one.
    for (std::size_t end = 0; end + 1 < tokens.size(); ++end) {
        if (!tokens[end + 1].isWord || tokens[end + 1].spelled) continue;
        std::string& last = tokens[end].text;
        if (last != "uno" && last != "veintiuno" && last != "Uno" && last != "Veintiuno") continue;
        if (namingNumerals.contains(end)) continue;
        // "7.1 Configuración", "8.2.1 Listas": a section's number before its heading counts nothing,
        // nor does a version's last number before a verb ("3.1 ignorarán"); a measure after
        // a decimal point is plural ("2.1 kg", kilogramos).
        if (end > 0 && tokens[end - 1].text == "punto" &&
            (kokoroText::startsWithCapital(tokens[end + 1].text) || !tokens[end + 1].text.ends_with('s')))
            continue;
        const std::string noun = kokoroText::lowercased(tokens[end + 1].text);
        // "1 punto de movimiento", "1 punto menos": a point counted, not a
        // decimal's or an address's mark ("1.5", "insu1.etec").
        static const WordSet afterCountedPoint{"de", "del", "menos", "más", "adicional", "extra", "porcentual"};
        if (noun == "punto" && (end + 2 >= tokens.size() || !tokens[end + 2].isWord ||
                                afterCountedPoint.contains(kokoroText::lowercased(tokens[end + 2].text))) &&
            (end == 0 || tokens[end - 1].text != "punto")) {
            last = last == "uno" || last == "Uno" ? "un" : "veintiún";
            continue;
        }
        // "un millón", "veintiún mil": the short form before the number names too.
        const bool large = noun == "mil" || noun == "millón" || noun == "millones";
        if (!large && !isNounAfterNumber(noun)) continue;
        if (!large && isFeminineNoun(noun)) {
            last.back() = 'a';
        } else {
            last = last == "uno" ? "un" : "veintiún";
        }
    }

    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (!tokens[k].isWord) continue;
        std::string& w = tokens[k].text;
        const auto lowerAt = [&](std::size_t at) {
            return at < tokens.size() && tokens[at].isWord ? kokoroText::lowercased(tokens[at].text) : std::string();
        };
        if (w == "uno" || w == "veintiuno") {
            // "a la 1", "desde las 21": the hour, feminine as hora.
            // ("de la 1 a la 3" after a noun is pages, items: de la uno).
            static const WordSet toHours{"a", "desde", "hasta", "para", "hacia", "sobre"};
            const bool hour = k >= 2 && (lowerAt(k - 1) == "la" || lowerAt(k - 1) == "las") && toHours.contains(lowerAt(k - 2)) &&
                              (k < 3 || !isNumberWord(lowerAt(k - 3))) && !isNounAfterNumber(lowerAt(k + 1));
            // "de 1 a 3 de la tarde", "de 10 a 1 de la tarde": hours, the part of the day names them.
            static const WordSet dayParts{"mañana", "tarde", "noche", "madrugada"};
            const auto partOfDayAt = [&](std::size_t at) {
                return lowerAt(at) == "de" && lowerAt(at + 1) == "la" && dayParts.contains(lowerAt(at + 2));
            };
            // (not a clock's minutes: "a la 1:31 a. m.", y treinta y uno de la madrugada).
            const bool beforePartOfDay = lowerAt(k - 1) != "y" && (partOfDayAt(k + 1) || (lowerAt(k + 1) == "a" &&
                                                                 isNumberWord(lowerAt(k + 2)) && partOfDayAt(k + 3)));
            // "21-25 personas", "1 o 2 semanas": the first of two numbers agrees with the noun after the second.
            bool range = false;
            if (lowerAt(k + 1) == "a" || lowerAt(k + 1) == "o") {
                std::size_t at = k + 2;
                while (at < tokens.size() && at - k < 24 && (isNumberWord(lowerAt(at)) || (lowerAt(at) == "y" && isNumberWord(lowerAt(at + 1)))))
                    ++at;
                const std::string noun = lowerAt(at);
                range = at > k + 2 && !noun.empty() && !tokens[at].spelled && lowerAt(at - 1) != "mil" &&
                        lowerAt(at - 1) != "millones" && isNounAfterNumber(noun) && isFeminineNoun(noun);
            }
            if (hour || range || beforePartOfDay) w.back() = 'a';
            continue;
        }
        // "1 libra", "201 libras": a currency of its own gender (the normaliser writes "un" before any).
        if ((w == "un" || w == "veintiún") && k + 1 < tokens.size()) {
            static const WordSet feminineCurrencies{"libra", "libras", "rupia", "rupias", "peseta", "pesetas",
                                                    "corona", "coronas", "lira", "liras", "esterlina", "esterlinas"};
            if (feminineCurrencies.contains(lowerAt(k + 1))) w = w == "un" ? "una" : "veintiuna";
            continue;
        }
        // "el 21.º piso": vigésimo primer, as the ordinal alone shortens before a masculine noun.
        // "el 13.º puesto": decimotercer, the compound written as one word likewise.
        if (((w == "primero" || w == "tercero") && k >= 1 &&
             (lowerAt(k - 1).ends_with("ésimo") || lowerAt(k - 1) == "décimo")) ||
            w == "decimoprimero" || w == "decimotercero") {
            const std::string noun = lowerAt(k + 1);
            if (!noun.empty() && !tokens[k + 1].spelled && !noun.ends_with('s') && isNounAfterNumber(noun) &&
                !isFeminineNoun(noun))
                w.pop_back();
            continue;
        }
        // "1 000 000 €", "12.000.000 $": millions count what follows with "de".
        if ((w == "millón" || w == "millones") && k >= 1 && isNumberWord(lowerAt(k - 1))) {
            const std::string noun = lowerAt(k + 1);
            // The number goes on in the feminine too ("un millón doscientas mil personas").
            const bool numberGoesOn = noun == "veintiuna" || (noun.ends_with("cientas") && isNumberWord(noun.substr(0, noun.size() - 2) + "os"));
            if (!noun.empty() && !tokens[k + 1].spelled && noun != "de" && noun != "del" && !numberGoesOn &&
                isNounAfterNumber(noun)) {
                tokens.insert(tokens.begin() + std::ptrdiff_t(k) + 1, Token{"de", true, false, true});
                ++k;
            }
        }
    }

    std::vector<Item> items;
    items.reserve(tokens.size());
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const Token& token = tokens[t];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::primary});
            continue;
        }
        std::string lw = kokoroText::lowercased(token.text);
        Stress stress = unstressedWords().contains(lw)  ? Stress::none
                        : secondaryWords().contains(lw) ? Stress::secondary
                                                        : Stress::primary;
        if (stress != Stress::primary) {
            const std::string_view next = t + 1 < tokens.size() ? std::string_view(tokens[t + 1].text) : ".";
            if (pauseMarks().contains(next)) stress = Stress::primary;
        }
        const bool spelled = token.spelled || isAcronym(token.text);
        items.push_back({spelled ? ItemKind::acronym : ItemKind::word, std::move(lw), stress});
    }

    std::vector<Piece> pieces;
    pieces.reserve(items.size());
    bool afterPause = true;
    std::optional<char32_t> previousPhone;
    for (const Item& item : items) {
        if (item.kind == ItemKind::punctuation) {
            pieces.push_back({false, item.text});
            if (pauseMarks().contains(item.text)) {
                afterPause = true;
                previousPhone.reset();
            }
            continue;
        }
        std::string phonemes;
        bool fromLexicon = false;
        if (item.kind == ItemKind::acronym) {
            phonemes = spell(item.text);
        } else {
            const std::string* found = nullptr;
            if (item.stress == Stress::primary) {
                found = entry(lexicon.caseSensitive, item.text);
                if (found == nullptr) found = entry(lexicon.lower, kokoroText::lowercased(item.text));
            }
            if (found != nullptr) {
                phonemes = *found;
                fromLexicon = true;
            } else {
                const auto loan = loanSpelling(item.text);
                phonemes = item.text == "y" ? "i" : phonemizeWord(loan ? *loan : std::string_view(item.text), item.stress);
            }
        }
        if (stripStress(phonemes).empty() &&
            std::find(unread.begin(), unread.end(), item.text) == unread.end()) {
            unread.push_back(item.text);  // no letter the rules know
        }
        std::string out = applyAllophones(phonemes, afterPause ? std::nullopt : previousPhone, fromLexicon);
        const std::u32string bare = kokoroText::scalars(stripStress(out));
        if (!afterPause && !pieces.empty() && pieces.back().isWord && !bare.empty()) {
            std::string& prev = pieces.back().text;
            const char32_t f = bare.front();
            // The n takes the lips of the word after it as inside a word (en Francia).
            if (prev.ends_with('n') && (f == U'p' || f == U'b' || f == U'f')) {
                prev.back() = 'm';
            } else if (prev.ends_with('n') && (f == U'ɡ' || f == U'x')) {
                prev.pop_back();
                prev += "ŋ";
            } else if (prev.ends_with('d') && std::u32string_view(U"aeiou").find(f) != std::u32string_view::npos) {
                prev.pop_back();
                prev += "ð";
            } else if (prev.ends_with("ɡ") && std::u32string_view(U"aeiou").find(f) != std::u32string_view::npos) {
                // A loan's final g softens before a vowel as d does (blog es, Hertzog iniciaba).
                prev.erase(prev.size() - std::string_view("ɡ").size());
                prev += "ɣ";
            }
        }
        pieces.push_back({true, std::move(out)});
        if (!bare.empty()) {
            previousPhone = bare.back();
            afterPause = false;
        }
    }
    if (unreadWords) *unreadWords = std::move(unread);
    return join(pieces);
}

}  // namespace

std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon, std::vector<std::string>* unreadWords) {
    // Long text in pieces, so that memory stays bounded.
    constexpr std::size_t maxPieceBytes = 4096;
    return kokoroText::phonemizeInPieces(
        text, maxPieceBytes,
        [&lexicon](std::string_view piece, std::vector<std::string>* unread) { return phonemizePiece(piece, lexicon, unread); },
        unreadWords);
}

namespace {

// A word naming a telephone in the 24 bytes before `k` (tel, teléfono,
// móvil, llame al …).
bool telephoneNamedBefore(std::string_view text, std::size_t k) {
    const std::string_view before = text.substr(k < 24 ? 0 : k - 24, k < 24 ? k : 24);
    for (const std::string_view cue : {"tel", "Tel", "TEL", "tfno", "Tfno", "móvil", "Móvil", "movil", "celular", "Celular",
                                       "fax", "Fax", "llam", "Llam", "llám", "Llám", "whatsapp", "WhatsApp"}) {
        if (before.find(cue) != std::string_view::npos) return true;
    }
    return false;
}

// A telephone number's groups apart, a pause between them, a group of four
// said in pairs (43 21), as Spain and Latin America read them out; digits
// written without a break ("+34 612345678") are said in threes, the last
// group of four when one would be left alone.
std::string telephoneGroups(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& groups) {
    static constexpr std::array<std::array<std::size_t, 4>, 13> parts{{
        {}, {}, {}, {}, {}, {{2, 3}}, {{3, 3}}, {{3, 4}}, {{4, 4}}, {{3, 3, 3}}, {{3, 3, 4}}, {{3, 4, 4}}, {{3, 3, 3, 3}}}};
    std::string out;
    const auto say = [&](std::string_view group, bool pairs) {
        if (!out.empty()) out += ", ";
        if (pairs && group.size() == 4) {
            out += group.substr(0, 2);
            out += ' ';
            out += group.substr(2);
        } else {
            out += group;
        }
    };
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::string_view group = text.substr(groups[g].first, groups[g].second - groups[g].first);
        if (group.size() < 5 || group.size() >= parts.size()) {
            // "0034": an international prefix in pairs too (cero cero treinta y cuatro).
            say(group, g > 0 || group[0] == '0');
            continue;
        }
        std::size_t at = 0;
        for (const std::size_t part : parts[group.size()]) {
            if (part == 0) break;
            say(group.substr(at, part), true);
            at += part;
        }
    }
    return out;
}

// The groups of a telephone number from `k`: two to four digits each, parted
// by one blank or hyphen, or a bracketed area code before a blank ("(55)
// 1234 5678"). Stops at eight groups.
std::vector<std::pair<std::size_t, std::size_t>> telephoneGroupsAt(std::string_view text, std::size_t k) {
    const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::size_t at = k;
    while (groups.size() < 8) {
        const bool bracket = at < text.size() && text[at] == '(';
        const std::size_t from = bracket ? at + 1 : at;
        std::size_t stop = from;
        while (digit(stop)) ++stop;
        if (stop - from < 2 || stop - from > 4 || (bracket && (stop >= text.size() || text[stop] != ')'))) break;
        groups.emplace_back(from, stop);
        at = bracket ? stop + 1 : stop;
        const bool parted = at + 1 < text.size() && (text[at] == ' ' || (text[at] == '-' && !bracket));
        if (!parted || !(digit(at + 1) || text[at + 1] == '(')) break;
        ++at;
    }
    return groups;
}

// Whether those groups make a telephone number: three or more, seven to
// thirteen digits, not all of four (years listed), ending the number.
bool isTelephone(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& groups) {
    if (groups.size() < 3) return false;
    std::size_t digits = 0;
    bool shorter = false;
    for (const auto& [from, to] : groups) {
        digits += to - from;
        shorter = shorter || to - from < 4;
    }
    const std::size_t end = groups.back().second;
    const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    // "978-84-376-0494-7": a longer run of groups is a code of another kind.
    const bool moreNumber = digit(end) || (end < text.size() && (text[end] == ',' || text[end] == '.' || text[end] == '-' ||
                                                                 text[end] == '/') && digit(end + 1));
    return digits >= 7 && digits <= 13 && shorter && !moreNumber;
}

}  // namespace

namespace {

// "Tel. 91.234.56.78", "llame al 915.234.567": after a word that names a
// telephone (in the 24 bytes before), groups parted by points are its
// groups, not thousands or a version; written with blanks for the rules
// below. Without such a word the points keep their readings (IP addresses,
// amounts).
std::string dottedTelephones(std::string_view text) {
    if (text.find('.') == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const auto named = [&](std::size_t k) { return telephoneNamedBefore(text, k); };
    std::string out(text);
    for (std::size_t k = 0; k < text.size();) {
        if (!digit(k) || (k > 0 && (digit(k - 1) || text[k - 1] == '.' || text[k - 1] == ','))) {
            ++k;
            continue;
        }
        std::vector<std::size_t> points;
        std::size_t at = k, digits = 0;
        bool groups = true;
        while (true) {
            const std::size_t from = at;
            while (digit(at)) ++at;
            groups = groups && at - from >= 2 && at - from <= 4;
            digits += at - from;
            if (at + 1 < text.size() && text[at] == '.' && digit(at + 1) && points.size() < 8) {
                points.push_back(at++);
                continue;
            }
            break;
        }
        if (groups && points.size() >= 2 && digits >= 9 && digits <= 13 && !digit(at) && named(k)) {
            for (const std::size_t point : points) out[point] = ' ';
        }
        k = at;
    }
    return out;
}

}  // namespace

std::string joiningDigitGroups(std::string_view text) {
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        const bool starts = digit(k) && (k == 0 || (!digit(k - 1) && text[k - 1] != '.' && text[k - 1] != ','));
        if (!starts) {
            out += text[k++];
            continue;
        }
        std::size_t end = k;
        while (digit(end)) ++end;
        const std::size_t lead = end - k;
        // "+34 612 345 678", "+54 9 11 4321-5678": a country code starts a
        // telephone number, whose groups stay apart, a hyphen between them a blank.
        if (k > 0 && text[k - 1] == '+') {
            std::vector<std::pair<std::size_t, std::size_t>> groups{{k, end}};
            while (end + 1 < text.size() && (text[end] == ' ' || text[end] == '-') && (digit(end + 1) || text[end + 1] == '(')) {
                // "+52 (55) 1234 5678": the area code's brackets unsaid.
                const bool bracket = text[end + 1] == '(';
                const std::size_t from = end + (bracket ? 2 : 1);
                std::size_t stop = from;
                while (digit(stop)) ++stop;
                if (stop == from || (bracket && (stop >= text.size() || text[stop] != ')'))) break;
                groups.emplace_back(from, stop);
                end = bracket ? stop + 1 : stop;
            }
            out += telephoneGroups(text, groups);
            k = end;
            continue;
        }
        // "(55) 1234 5678", "(011) 4321-8765": an area code in brackets leads one.
        if (k > 0 && text[k - 1] == '(' && !out.empty() && out.back() == '(') {
            const auto groups = telephoneGroupsAt(text, k - 1);
            if (isTelephone(text, groups)) {
                out.pop_back();
                out += telephoneGroups(text, groups);
                k = groups.back().second;
                continue;
            }
        }
        std::vector<std::size_t> spaces;
        while (end + 4 <= text.size() && text[end] == ' ' && digit(end + 1) && digit(end + 2) && digit(end + 3) &&
               !digit(end + 4)) {
            spaces.push_back(end);
            end += 4;
        }
        // "91 555 01 23": groups of any other length after them make a telephone
        // number or a code, never thousands.
        const bool moreGroups = end + 1 < text.size() && text[end] == ' ' && digit(end + 1);
        // "91-234-56-78", "912-345-678": hyphens alone between the groups
        // (dates are read before; a range joins two numbers only).
        if (spaces.empty() && lead >= 2 && lead <= 4 && end + 1 < text.size() && text[end] == '-' && digit(end + 1)) {
            const auto groups = telephoneGroupsAt(text, k);
            bool hyphens = true;
            for (std::size_t g = 1; g < groups.size(); ++g) hyphens = hyphens && text[groups[g].first - 1] == '-';
            std::size_t digits = 0;
            for (const auto& [from, to] : groups) digits += to - from;
            if (hyphens && digits >= 9 && isTelephone(text, groups)) {
                out += telephoneGroups(text, groups);
                k = groups.back().second;
                continue;
            }
        }
        // "555-1234": a local number of seven digits, three and four, unless
        // it reads as a range of round numbers ("200-1000") or opens as no
        // local number does (0, 1); nothing joined before or after it.
        if (spaces.empty() && lead == 3 && text[k] != '0' && text[k] != '1' && end + 5 <= text.size() &&
            text[end] == '-' && digit(end + 1) && digit(end + 2) && digit(end + 3) && digit(end + 4) &&
            !(end + 5 < text.size() && (std::isalnum(static_cast<unsigned char>(text[end + 5])) ||
                                        (std::string_view("-./,:").find(text[end + 5]) != std::string_view::npos &&
                                         digit(end + 6)))) &&
            !(k > 0 && std::string_view("-./,:").find(text[k - 1]) != std::string_view::npos) &&
            !(text[end - 1] == '0' && text[end + 4] == '0')) {
            out += telephoneGroups(text, {{k, end}, {end + 1, end + 5}});
            k = end + 5;
            continue;
        }
        // "155 627 487 habitantes", "478 846 318 €": nine digits before what
        // they count or a currency are a number, not a telephone's.
        const auto counts = [&] {
            std::size_t from = end < text.size() && text[end] == ' ' ? end + 1 : end;
            const std::string_view rest = text.substr(std::min(from, text.size()));
            if (rest.starts_with("€") || rest.starts_with("$") || rest.starts_with("£")) return true;
            std::size_t stop = 0;
            while (stop < rest.size() && stop < 24 && (std::isalpha(static_cast<unsigned char>(rest[stop])) ||
                                                        static_cast<unsigned char>(rest[stop]) >= 0x80))
                ++stop;
            const std::string word(rest.substr(0, stop));
            if (word.size() == 3 && isCurrencyCode(word)) return true;
            return word.size() >= 4 && word.back() == 's' && kokoroText::lowercased(word) == word && isNounAfterNumber(word);
        };
        // "llame al 912345678": seven to twelve digits without a break after a
        // word naming a telephone.
        if (spaces.empty() && lead >= 7 && lead <= 12 && !moreGroups && telephoneNamedBefore(text, k) && !counts() &&
            !(end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                    ((text[end] == '.' || text[end] == ',') && digit(end + 1))))) {
            out += telephoneGroups(text, {{k, end}});
            k = end;
            continue;
        }
        const bool telephone = (lead == 3 && spaces.size() == 2 && !counts()) || moreGroups;
        // "91 234 56 78", "55 4321 8765", "011 4321-8765", "912 345 678":
        // groups of two to four digits, not all of four, are a telephone
        // number, and so are nine digits in threes that count nothing.
        // "0034 612 345 678": no count opens with a zero.
        if ((moreGroups && lead <= 4) || telephone || (text[k] == '0' && lead >= 2 && lead <= 4 && !spaces.empty())) {
            const auto groups = telephoneGroupsAt(text, k);
            if (isTelephone(text, groups)) {
                out += telephoneGroups(text, groups);
                k = groups.back().second;
                continue;
            }
        }
        std::string run(text.substr(k, end - k));
        if (lead <= 3 && !spaces.empty() && !telephone) {
            for (auto at = spaces.rbegin(); at != spaces.rend(); ++at) run.replace(*at - k, 1, "\u00A0");
        }
        out += run;
        k = end;
    }
    return out;
}

namespace {

std::string commaGroupedAmounts(std::string_view text) {
    // "$2,500", "MXN 2,500", "USD 1,250.50": where the dollar sign or a
    // currency code stands before the amount, commas group its thousands (as
    // in Mexico and the United States), not the decimals.
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size();) {
        std::size_t start = std::string::npos;
        if (text[k] == '$') {
            start = k + 1;
        } else if (k + 3 < text.size() && (k == 0 || text[k - 1] == ' ' || text[k - 1] == '(') && text[k] >= 'A' &&
                   text[k] <= 'Z') {
            const std::string_view code = text.substr(k, 3);
            if (isCurrencyCode(code)) start = k + (text[k + 3] == ' ' ? 4 : 3);
        }
        if (start == std::string::npos || !digit(start)) {
            out += text[k++];
            continue;
        }
        std::size_t end = start;
        while (digit(end)) ++end;
        const std::size_t lead = end - start;
        std::size_t groups = 0;
        while (end + 3 < text.size() && text[end] == ',' && digit(end + 1) && digit(end + 2) && digit(end + 3) &&
               !digit(end + 4)) {
            end += 4;
            ++groups;
        }
        // "$21.50", "USD 12.99": two digits after a point are the cents
        // ("$1.500", three, is a thousand and a half).
        const bool cents = groups == 0 && end < text.size() && text[end] == '.' &&
                           digit(end + 1) && digit(end + 2) && !digit(end + 3);
        if (cents) {
            out += text.substr(k, end - k);
            out += ',';
            k = end + 1;
            continue;
        }
        if (lead > 3 || groups == 0) {
            out += text[k++];
            continue;
        }
        out += text.substr(k, start - k);
        for (std::size_t j = start; j < end; ++j)
            if (text[j] != ',') out += text[j];
        // The cents after a point: a decimal comma, as the normaliser reads it.
        if (end + 1 < text.size() && text[end] == '.' && digit(end + 1)) {
            out += ',';
            ++end;
        }
        k = end;
    }
    return out;
}

// "0º a 180º", "gira 90º y": the ordinal mark written for a degree sign, as
// many writers do. Zero has no ordinal, and a number over twenty with the mark
// before no noun (a pause, a conjunction, a preposition) is an angle or a
// temperature; "1º de mayo", "el 25º aniversario" stay ordinals. "nº1": the
// number sign set apart from its number.
std::string ordinalMarksRead(std::string_view text) {
    constexpr std::string_view mark = "\xC2\xBA";
    if (text.find(mark) == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.compare(k, mark.size(), mark) != 0) {
            out += text[k];
            continue;
        }
        const std::size_t after = k + mark.size();
        k = after - 1;
        if (after > 2 && (text[after - 3] == 'n' || text[after - 3] == 'N') &&
            (after < 4 || !std::isalpha(static_cast<unsigned char>(text[after - 4]))) && digit(after)) {
            out += mark;
            out += ' ';
            continue;
        }
        // "30 ºC": Celsius or Fahrenheit.
        if ((text.substr(after, 1) == "C" || text.substr(after, 1) == "F") &&
            (after + 1 >= text.size() || !std::isalpha(static_cast<unsigned char>(text[after + 1])))) {
            out += "\xC2\xB0";
            continue;
        }
        std::size_t start = after - mark.size();
        while (start > 0 && digit(start - 1)) --start;
        const std::size_t at = after - mark.size();
        if (start == at || at - start > 4 || (start > 0 && (text[start - 1] == ',' || text[start - 1] == '.'))) {
            out += mark;
            continue;
        }
        const unsigned long n = std::stoul(std::string(text.substr(start, at - start)));
        std::size_t word = after;
        while (word < text.size() && text[word] == ' ') ++word;
        std::size_t wordEnd = word;
        while (wordEnd < text.size() && (std::isalpha(static_cast<unsigned char>(text[wordEnd])) || static_cast<unsigned char>(text[wordEnd]) >= 0x80))
            ++wordEnd;
        static const WordSet notNouns{"y", "e", "o", "u", "a", "hasta", "en", "con", "por", "para", "sobre", "entre"};
        const bool noNoun = wordEnd == word || notNouns.contains(text.substr(word, wordEnd - word));
        // "-5º", "−2º": no ordinal is negative.
        const std::size_t sign = start > 0 && text[start - 1] == '-'                                ? 1
                                 : start >= 3 && text.substr(start - 3, 3) == "\xE2\x88\x92" ? 3
                                                                                                 : 0;
        const bool negative = sign > 0 && (start == sign || text[start - sign - 1] == ' ' || text[start - sign - 1] == '(');
        // "llegó el 26º": after a singular article a rank, whatever follows it
        // ("superar los 40º" stays a temperature).
        std::size_t articleEnd = start;
        while (articleEnd > 0 && text[articleEnd - 1] == ' ') --articleEnd;
        std::size_t articleStart = articleEnd;
        while (articleStart > 0 && articleEnd - articleStart < 4 && std::isalpha(static_cast<unsigned char>(text[articleStart - 1])))
            --articleStart;
        static const WordSet articles{"el", "la", "del", "al", "El", "La", "Del", "Al"};
        const bool ranked = articleEnd < start && (articleStart == 0 || !std::isalpha(static_cast<unsigned char>(text[articleStart - 1]))) &&
                            articles.contains(text.substr(articleStart, articleEnd - articleStart));
        out += n == 0 || (n > 20 && noNoun && !ranked) || negative ? std::string_view("\xC2\xB0") : mark;
    }
    return out;
}

// "30°", "2,5°", "5°.": a degree sign against a number is degrees, which the
// normaliser would read as an ordinal mark ("trigésimo"); set apart, it is
// left to the front end's units. Only a small whole number before a word
// ("1° de mayo", "2° piso") is left as the ordinal it is written for.
std::string degreesSetApart(const std::string& text) {
    constexpr std::string_view degree = "\xC2\xB0";
    if (text.find(degree) == std::string::npos) return text;
    const auto digit = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (k == 0 || !digit(k - 1) || text.compare(k, degree.size(), degree) != 0) {
            out += text[k];
            continue;
        }
        std::size_t start = k;
        while (start > 0 && digit(start - 1)) --start;
        const bool decimal = start >= 2 && (text[start - 1] == ',' || text[start - 1] == '.') && digit(start - 2);
        const bool small = k - start <= 2 && std::stoi(text.substr(start, k - start)) <= 10;
        const std::size_t after = k + degree.size();
        const bool wordAfter = after + 1 < text.size() && text[after] == ' ' &&
                               (std::isalpha(static_cast<unsigned char>(text[after + 1])) ||
                                static_cast<unsigned char>(text[after + 1]) >= 0x80);
        if (decimal || !small || !wordAfter) out += ' ';
        out += degree;
        k = after - 1;
    }
    return out;
}

// Codes read back on a call, each letter by its name and each digit alone,
// as a listener copies them down: an account number ("ES91 2100 0418 …")
// and capitals and numbers joined by hyphens with a zero-padded serial
// ("FAC-2026-0147"; "ISO-8859-1" stays). A run of capitals and digits glued
// together ("PK4830192ES") is left to the words' own code reading.
std::string codesReadBack(std::string_view text) {
    static constexpr std::string_view digitNames[]{"cero", "uno",  "dos",   "tres",  "cuatro",
                                                   "cinco", "seis", "siete", "ocho", "nueve"};
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const auto capital = [&](std::size_t k) { return k < text.size() && text[k] >= 'A' && text[k] <= 'Z'; };
    const auto alnum = [&](std::size_t k) {
        return k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || static_cast<unsigned char>(text[k]) >= 0x80);
    };
    // Glued to a longer piece of writing (a path, a version, an address).
    const auto glued = [&](std::size_t k) {
        return k < text.size() && (alnum(k) || std::string_view("-_/.@").find(text[k]) != std::string_view::npos) &&
               !(text[k] == '.' && !alnum(k + 1));
    };
    std::string out;
    out.reserve(text.size());
    const auto say = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            if (digit(k)) {
                out += digitNames[text[k] - '0'];
            } else if (capital(k)) {
                out += letterNames().at(std::string_view(std::string(1, char(text[k] - 'A' + 'a'))));
            } else if (text[k] == '-') {
                out += "guion";
            } else if (text[k] == '/') {
                out += "barra";
            }
        }
    };
    // Spain's plates write no vowel, Ñ or Q.
    const auto plateLetter = [&](std::size_t k) { return capital(k) && std::string_view("AEIOUQ").find(text[k]) == std::string_view::npos; };
    const auto plateNamed = [&](std::size_t k) {
        const std::string_view before = text.substr(k < 24 ? 0 : k - 24, k < 24 ? k : 24);
        return before.find("atrícula") != std::string_view::npos || before.find("laca") != std::string_view::npos;
    };
    for (std::size_t k = 0; k < text.size();) {
        // "12345678-Z": an identity number's letter after a hyphen, as glued.
        if (digit(k) && (k == 0 || !glued(k - 1)) && k + 10 <= text.size() && text[k + 8] == '-' && capital(k + 9) &&
            !glued(k + 10) && std::all_of(text.begin() + std::ptrdiff_t(k), text.begin() + std::ptrdiff_t(k + 8), [](char c) {
                return c >= '0' && c <= '9';
            })) {
            out.append(text.substr(k, 8));
            out += text[k + 9];
            k += 10;
            continue;
        }
        // "2024-0042", "2024/0147": numbers of three digits or more joined by
        // hyphens or slashes, a later one padded with zeros, are a reference
        // (not the last groups of a telephone number: "011 0267-0687").
        if (digit(k) && (k == 0 || !glued(k - 1)) && !(k >= 2 && text[k - 1] == ' ' && digit(k - 2))) {
            std::size_t end = k, pieces = 0;
            bool padded = false, long_ = true;
            while (true) {
                const std::size_t from = end;
                while (digit(end)) ++end;
                long_ = long_ && end - from >= 3;
                padded = padded || (pieces > 0 && text[from] == '0');
                ++pieces;
                if (end + 1 < text.size() && (text[end] == '-' || text[end] == '/') && digit(end + 1) && pieces < 8) {
                    ++end;
                    continue;
                }
                break;
            }
            if (pieces >= 2 && padded && long_ && !glued(end)) {
                say(k, end);
                k = end;
                continue;
            }
        }
        // "la matrícula 1234 BCD": a number plate's four digits and three
        // letters, one by one, after the word that names it.
        if (digit(k) && (k == 0 || !glued(k - 1)) && digit(k + 1) && digit(k + 2) && digit(k + 3) && k + 8 <= text.size() &&
            text[k + 4] == ' ' && plateLetter(k + 5) && plateLetter(k + 6) && plateLetter(k + 7) && !glued(k + 8) && plateNamed(k)) {
            say(k, k + 4);
            say(k + 5, k + 8);
            k += 8;
            continue;
        }
        // "la placa ABC-1234", "matrícula M-1234-AB": the plates of the
        // Americas and Spain's older ones, letters and digits in two or three
        // groups, after the word that names them.
        if (capital(k) && (k == 0 || !glued(k - 1)) && plateNamed(k)) {
            std::size_t end = k, groups = 0;
            bool letters = false, digits = false;
            while (groups < 3) {
                const std::size_t from = end;
                const bool numeric = digit(end);
                while (numeric ? digit(end) : capital(end)) ++end;
                if (end == from || end - from > 4) break;
                (numeric ? digits : letters) = true;
                ++groups;
                if (end + 1 < text.size() && (text[end] == '-' || text[end] == ' ') && (capital(end + 1) || digit(end + 1)) && groups < 3) {
                    ++end;
                    continue;
                }
                break;
            }
            while (end > k && (text[end - 1] == '-' || text[end - 1] == ' ')) --end;
            if (groups >= 2 && letters && digits && !glued(end) && !(end < text.size() && (capital(end) || digit(end)))) {
                say(k, end);
                k = end;
                continue;
            }
        }
        const bool starts = capital(k) && (k == 0 || !glued(k - 1));
        if (!starts) {
            out += text[k++];
            continue;
        }
        // The account number: two capitals, two digits, then groups of four.
        if (capital(k + 1) && digit(k + 2) && digit(k + 3)) {
            std::size_t at = k + 4;
            std::size_t groups = 0;
            bool whole = true;
            for (bool last = false; !last && at + 1 < text.size() && text[at] == ' ' && digit(at + 1);) {
                std::size_t end = at + 1;
                while (digit(end)) ++end;
                if (end - at - 1 > 4) {
                    whole = false;
                    break;
                }
                // A shorter group ends the number.
                last = end - at - 1 < 4;
                ++groups;
                at = end;
            }
            if (whole && groups >= 3 && !glued(at)) {
                say(k, k + 2);
                say(k + 2, k + 4);
                for (std::size_t g = k + 4; g < at;) {
                    std::size_t end = g + 1;
                    while (digit(end)) ++end;
                    out += ',';
                    say(g + 1, end);
                    g = end;
                }
                k = at;
                continue;
            }
        }
        // Runs of capitals and digits joined by hyphens.
        std::size_t end = k;
        std::size_t pieces = 1;
        bool letters = false, digits = false, padded = false;
        while (end < text.size()) {
            if (text[end] == '-' && (capital(end + 1) || digit(end + 1)) && end > k) {
                ++pieces;
                ++end;
                continue;
            }
            if (!capital(end) && !digit(end)) break;
            const bool isDigit = digit(end);
            // A group of digits written from a zero: a serial padded to its width.
            if (isDigit && text[end] == '0' && digit(end + 1) && (end == k || !digit(end - 1))) padded = true;
            letters = letters || !isDigit;
            digits = digits || isDigit;
            ++end;
        }
        const bool code = letters && digits && pieces > 1 && padded && !glued(end) && text[end - 1] != '-';
        if (code) {
            say(k, end);
        } else {
            out.append(text.substr(k, end - k));
        }
        k = end;
    }
    return out;
}

// "14-08-2021", "14.08.2021": a day, a month and a year joined by hyphens or
// points are a date, as with slashes; a longer run of numbers and hyphens is a code.
std::string hyphenatedDates(std::string_view text) {
    std::string out(text);
    struct Written {
        std::size_t at, length;
        std::string words;
    };
    std::vector<Written> shortYears;
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    // What glues a run to a longer code: digits, hyphens, slashes, letters, or
    // a point or comma between digits (a sentence's full stop does not).
    const auto joins = [&](std::size_t k, bool before) {
        if (k >= text.size()) return false;
        if (text[k] == '.' || text[k] == ',') return before ? k > 0 && digit(k - 1) : digit(k + 1);
        return digit(k) || text[k] == '-' || text[k] == '/' || std::isalpha(static_cast<unsigned char>(text[k]));
    };
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (!digit(k) || (k > 0 && joins(k - 1, true))) continue;
        std::size_t parts[3][2]{};
        std::size_t at = k;
        bool ok = true;
        // "15.08.2021": points, as Germany and Spain's forms write them, a day first.
        char mark = 0;
        for (int p = 0; p < 3 && ok; ++p) {
            const std::size_t start = at;
            while (digit(at)) ++at;
            parts[p][0] = start;
            parts[p][1] = at - start;
            if (p == 2) break;
            if (p == 0 && at < text.size()) mark = text[at];
            ok = at < text.size() && (mark == '-' || mark == '.' || mark == '/') && text[at] == mark && digit(at + 1);
            if (ok) ++at;
        }
        // "2027-07-05": a year, its month and its day, written as the day first.
        if (ok && mark == '-' && parts[0][1] == 4 && parts[1][1] == 2 && parts[2][1] == 2 && !joins(at, false)) {
            const auto value = [&](int p) { return std::stoul(std::string(text.substr(parts[p][0], parts[p][1]))); };
            const unsigned long month = value(1), day = value(2);
            if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
                const std::string date = std::string(text.substr(parts[2][0], 2)) + "/" + std::string(text.substr(parts[1][0], 2)) +
                                         "/" + std::string(text.substr(parts[0][0], 4));
                out.replace(parts[0][0], date.size(), date);
            }
            k = at - 1;
            continue;
        }
        // "15-3-24", "el 20/11/75": a year of two digits after its day and
        // month is "del" and its number, the century left unsaid as a speaker
        // leaves it (points are left to versions).
        // With points, the day and the month take two digits each
        // (01.01.99), or the day's article or a weekday comes before (el
        // 3.4.25); elsewhere the points are a version's (2.10.24).
        const auto datedBefore = [&] {
            std::size_t from = parts[0][0] > 12 ? parts[0][0] - 12 : 0;
            const std::string before = kokoroText::lowercased(text.substr(from, parts[0][0] - from));
            if (before.ends_with("versión ") || before.ends_with("version ")) return false;
            if (parts[0][1] == 2 && parts[1][1] == 2) return true;
            for (const char* word : {"el ", "del ", "al ", "lunes ", "martes ", "miércoles ", "jueves ", "viernes ", "sábado ", "domingo "}) {
                const std::string_view w(word);
                if (before.ends_with(w) && (before.size() == w.size() || before[before.size() - w.size() - 1] == ' ')) return true;
            }
            return false;
        };
        if (ok && (mark != '.' || datedBefore()) && parts[0][1] <= 2 && parts[1][1] <= 2 && parts[2][1] == 2 && !joins(at, false)) {
            const auto value = [&](int p) { return std::stoul(std::string(text.substr(parts[p][0], parts[p][1]))); };
            const unsigned long day = value(0), month = value(1);
            if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
                shortYears.push_back({parts[0][0], at - parts[0][0],
                                      std::to_string(day) + " de " + std::string(monthNames[month - 1]) + " del " +
                                          std::to_string(value(2))});
            }
            k = at - 1;
            continue;
        }
        // "12/2025", "en 3/2026": a month and its year, the month of two
        // digits or of one after a preposition; a fraction stays one.
        if (!ok && mark == '/' && parts[1][0] > parts[0][0] && parts[0][1] <= 2 && parts[1][1] == 4 && !joins(parts[1][0] + 4, false)) {
            const auto value = [&](int p) { return std::stoul(std::string(text.substr(parts[p][0], parts[p][1]))); };
            const unsigned long month = value(0), year = value(1);
            std::size_t from = parts[0][0] > 8 ? parts[0][0] - 8 : 0;
            const std::string before = kokoroText::lowercased(text.substr(from, parts[0][0] - from));
            bool preposition = parts[0][1] == 2;
            for (const char* word : {" en ", " de ", " desde ", " hasta ", " a "}) {
                preposition = preposition || before.ends_with(word) || before == std::string_view(word).substr(1);
            }
            // "a 1/2000 s": a shutter's time, a second's fraction.
            const std::string_view after = text.substr(parts[1][0] + 4, 5);
            const bool seconds = after.starts_with(" s") && (after.size() == 2 || !std::isalpha(static_cast<unsigned char>(after[2])) ||
                                                            after.starts_with(" seg"));
            if (month >= 1 && month <= 12 && year >= 1900 && year <= 2099 && preposition && !seconds) {
                shortYears.push_back({parts[0][0], parts[1][0] + 4 - parts[0][0],
                                      std::string(monthNames[month - 1]) + " de " + std::to_string(year)});
            }
            k = parts[1][0] + 3;
            continue;
        }
        if (!ok || parts[0][1] > 2 || parts[1][1] > 2 || parts[2][1] != 4 || joins(at, false)) {
            k = at - 1;
            continue;
        }
        const auto value = [&](int p) { return std::stoul(std::string(text.substr(parts[p][0], parts[p][1]))); };
        const unsigned long day = value(0), month = value(1);
        if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
            out[parts[1][0] - 1] = '/';
            out[parts[2][0] - 1] = '/';
        }
        k = at - 1;
    }
    if (shortYears.empty()) return out;
    // Spliced in one pass: replacing each in place would move the rest of
    // the text once per date.
    std::string said;
    said.reserve(out.size() + 16 * shortYears.size());
    std::size_t from = 0;
    for (const Written& year : shortYears) {
        said.append(out, from, year.at - from);
        said += year.words;
        from = year.at + year.length;
    }
    said.append(out, from);
    return said;
}

// "2020/21", "la temporada 2023/24": a year and the next one's last two
// digits are a season, the two said side by side (never a fraction).
std::string seasonsApart(std::string_view text) {
    if (text.find('/') == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out(text);
    for (std::size_t k = 4; k + 2 < text.size(); ++k) {
        if (text[k] != '/' || !digit(k - 4) || !digit(k - 1) || !digit(k + 1) || !digit(k + 2) || digit(k + 3) ||
            (k >= 5 && (digit(k - 5) || text[k - 5] == '/' || text[k - 5] == '.' || text[k - 5] == '-')) ||
            (k + 3 < text.size() && (text[k + 3] == '/' || std::isalpha(static_cast<unsigned char>(text[k + 3])))))
            continue;
        if (!digit(k - 2) || !digit(k - 3)) continue;
        const unsigned long year = std::stoul(std::string(text.substr(k - 4, 4)));
        const unsigned long next = std::stoul(std::string(text.substr(k + 1, 2)));
        if (year >= 1000 && year <= 2999 && (year + 1) % 100 == next) out[k] = ' ';
    }
    return out;
}

// "$350 MXN": a dollar sign with a currency's code after the amount is only
// the sign of a peso or a dollar; the code says which, so the sign goes.
std::string dollarSignBeforeCode(std::string_view text) {
    if (text.find('$') == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // "US$ 1.200": the dollar named by its country is the dollar sign.
        if (text[k] == 'U' && text.substr(k).starts_with("US$") && (k == 0 || !std::isalnum(static_cast<unsigned char>(text[k - 1])))) {
            ++k;
            continue;
        }
        // "$ 15.000 ARS": a blank may stand between the sign and its amount.
        const std::size_t amount = k + (k + 1 < text.size() && text[k + 1] == ' ' ? 2 : 1);
        if (text[k] == '$' && digit(amount)) {
            std::size_t end = amount;
            while (digit(end) || (end < text.size() && (text[end] == ',' || text[end] == '.') && digit(end + 1))) ++end;
            if (end + 4 <= text.size() && text[end] == ' ' && isCurrencyCode(text.substr(end + 1, 3)) &&
                (end + 4 == text.size() || !std::isalnum(static_cast<unsigned char>(text[end + 4])))) {
                k = amount - 1;
                continue;
            }
        }
        out += text[k];
    }
    return out;
}

// "S/ 250", "S/. 250", "S/250": the Peruvian sol's sign, written as its code
// (PEN 250), which is said after the amount.
std::string solesSignAsCode(std::string_view text) {
    if (text.find("S/") == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == 'S' && k + 1 < text.size() && text[k + 1] == '/' &&
            (k == 0 || !std::isalnum(static_cast<unsigned char>(text[k - 1])))) {
            std::size_t at = k + 2;
            if (at < text.size() && text[at] == '.') ++at;
            if (at < text.size() && text[at] == ' ') ++at;
            if (digit(at)) {
                out += "PEN ";
                k = at - 1;
                continue;
            }
        }
        out += text[k];
    }
    return out;
}

// "(38,31,207)": numbers joined by two commas or more are no decimal: a list,
// a space after each comma saying so, or, every group of three digits, one
// number's thousands ("1,250,000"), written without them.
std::string numberListsApart(std::string_view text) {
    if (text.find(',') == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t k = 0; k < text.size();) {
        if (!digit(k) || (k > 0 && (digit(k - 1) || text[k - 1] == ',' || text[k - 1] == '.'))) {
            out += text[k++];
            continue;
        }
        std::size_t end = k;
        std::size_t commas = 0;
        std::size_t hyphens = 0;
        bool thousands = true;
        while (true) {
            const std::size_t start = end;
            while (digit(end)) ++end;
            if (start > k) thousands = thousands && end - start == 3;
            if (end < text.size() && text[end] == ',' && digit(end + 1)) {
                ++commas;
                ++end;
                continue;
            }
            // "1,3,5-7,9": pages to print, a range among them.
            if (end < text.size() && text[end] == '-' && digit(end + 1)) {
                ++hyphens;
                thousands = false;
                ++end;
                continue;
            }
            break;
        }
        // "1,5-2,5" is a range of decimals: a range joins a list only of four numbers or more.
        const bool list = commas >= (hyphens > 0 ? 3u : 2u) && !thousands &&
                          (end >= text.size() || text[end] != '.' || !digit(end + 1));
        const bool grouped = commas >= 2 && thousands && end - k - commas * 4 <= 3 &&
                             (end >= text.size() || text[end] != '.' || !digit(end + 1));
        for (std::size_t j = k; j < end; ++j) {
            if (grouped && text[j] == ',') continue;
            out += text[j];
            if (list && text[j] == ',') out += ' ';
        }
        k = end;
    }
    return out;
}

// Digits in the groups of a telephone number from `k` (none when they make
// no such number): three groups or more, seven to thirteen digits.
std::size_t telephoneEndAt(std::string_view text, std::size_t k) {
    const auto groups = telephoneGroupsAt(text, k);
    if (groups.size() < 3) return 0;
    std::size_t digits = 0;
    for (const auto& [from, to] : groups) digits += to - from;
    return digits >= 7 && digits <= 13 ? groups.back().second : 0;
}

// Marks that stand for words around numbers, written out before the rules
// below see them:
// - "912 345 678 / 912 345 679": a slash between two telephone numbers is
//   one or the other (o), not a fraction or a code's barra;
// - "Tel./Fax", "Tel/Fax": the number is both (teléfono y fax);
// - "15'", "15′ 30″": minutes and seconds by their units; after "minuto"
//   nothing more, after the article of a match's minute (el 89') that
//   minute. An apostrophe closing a quotation opened before the number
//   ('15') is no prime, nor one before a letter (los 80's);
// - "máx." and "mín." before a temperature agree with it (máxima, mínima),
//   its º a degree sign;
// - "2019 - 2020": years parted by a spaced hyphen are a span (a); in an
//   equation the hyphen is a minus ("2020 - 2019 = 1").
// Each looks at a window of a few dozen bytes around the mark.
std::string everydayMarksRead(std::string_view text) {
    if (text.find_first_of("/'-\xE2\xC3") == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const auto letter = [&](std::size_t k) {
        return k < text.size() && (std::isalpha(static_cast<unsigned char>(text[k])) || static_cast<unsigned char>(text[k]) >= 0x80);
    };
    const auto at = [&](std::size_t k, std::string_view what) { return text.substr(std::min(k, text.size())).starts_with(what); };
    const auto wordStart = [&](std::size_t k) { return k == 0 || !letter(k - 1); };
    // The word ending just before `k`, blanks skipped, in lower case.
    const auto wordBefore = [&](std::size_t k) {
        std::size_t end = k;
        while (end > 0 && text[end - 1] == ' ' && k - end < 4) --end;
        std::size_t from = end;
        while (from > 0 && letter(from - 1) && end - from < 12) --from;
        return kokoroText::lowercased(text.substr(from, end - from));
    };
    // An apostrophe in the 48 bytes before `k` opening a quotation not yet closed.
    const auto quoteOpenBefore = [&](std::size_t k) {
        for (std::size_t j = k; j > 0 && k - j < 48;) {
            --j;
            if (text[j] == '\n') return false;
            if (text[j] == '\'') return (j == 0 || text[j - 1] == ' ' || text[j - 1] == '(') && j + 1 < text.size() && text[j + 1] != ' ';
        }
        return false;
    };
    static constexpr std::string_view prime = "\xE2\x80\xB2", doublePrime = "\xE2\x80\xB3";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t k = 0; k < text.size();) {
        // Tel./Fax, Tel/Fax, Teléfono/Fax.
        if (wordStart(k) && (text[k] == 'T' || text[k] == 't')) {
            std::size_t e = k;
            while (letter(e) && e - k < 10) ++e;
            const std::string first = kokoroText::lowercased(text.substr(k, e - k));
            std::size_t slash = e + (at(e, ".") ? 1 : 0);
            if ((first == "tel" || first == "tfno" || first == "tlf" || first == "telf" || first == "teléfono") && at(slash, "/")) {
                std::size_t f = slash + 1;
                while (letter(f) && f - slash < 5) ++f;
                if (kokoroText::lowercased(text.substr(slash + 1, f - slash - 1)) == "fax" && !letter(f)) {
                    out += first == "teléfono" ? text.substr(k, e - k) : std::string_view("teléfono");
                    out += " y ";
                    out += text.substr(slash + 1, f - slash - 1);
                    k = f;
                    continue;
                }
            }
        }
        // máx. / mín. before a temperature.
        if (wordStart(k) && (at(k, "máx") || at(k, "Máx") || at(k, "mín") || at(k, "Mín"))) {
            const std::size_t e = k + std::string_view("máx").size();
            const std::size_t dot = e + (at(e, ".") ? 1 : 0);
            std::size_t n = dot;
            if (!letter(e)) {
                if (at(n, ":")) ++n;
                while (at(n, " ") && n - e < 4) ++n;
                if (at(n, "-")) ++n;
                else if (at(n, "−")) n += std::string_view("−").size();
                std::size_t d = n;
                while (digit(d) && d - n < 4) ++d;
                if (at(d, ",") && digit(d + 1)) d += 2;
                while (digit(d) && d - n < 6) ++d;
                const std::size_t mark = d + (at(d, " ") ? 1 : 0);
                if (d > n && (at(mark, "°") || at(mark, "º"))) {
                    const bool most = at(k + 1, "á");
                    out += text[k] == 'M' ? (most ? "Máxima" : "Mínima") : (most ? "máxima" : "mínima");
                    out += text.substr(dot, mark - dot);
                    out += "°";
                    k = mark + std::string_view("°").size();
                    continue;
                }
            }
        }
        if (!digit(k) || (k > 0 && (digit(k - 1) || text[k - 1] == '.' || text[k - 1] == ','))) {
            out += text[k++];
            continue;
        }
        // Two telephone numbers and a slash between them.
        if (const std::size_t end = telephoneEndAt(text, k); end > 0) {
            std::size_t next = end + (at(end, " ") ? 1 : 0);
            if (at(next, "/")) {
                ++next;
                if (at(next, " ")) ++next;
                const std::size_t second = next + (at(next, "+") ? 1 : 0);
                if (digit(second) && telephoneEndAt(text, second) > 0) {
                    out += text.substr(k, end - k);
                    out += " o ";
                    k = next;
                    continue;
                }
            }
        }
        std::size_t e = k;
        while (digit(e)) ++e;
        // "2019 - 2020", "(1733 - 1813)": years parted by a spaced hyphen, the
        // first the earlier, are a span, as without the blanks (not in an
        // equation: "2020 - 2019 = 1").
        if (e - k == 4 && text[k] != '0' && at(e, " - ") && digit(e + 3) && digit(e + 4) && digit(e + 5) && digit(e + 6) && !digit(e + 7) &&
            !(k >= 2 && at(k - 2, "= ")) && !at(e + 7, " =") && !at(e + 7, "=") && !at(e + 7, "-") && !at(e + 7, "/") &&
            text.substr(k, 4) < text.substr(e + 3, 4) && text.substr(e + 3, 4) <= "2100") {
            out += text.substr(k, 4);
            out += " a ";
            k = e + 3;
            continue;
        }
        // "2020 - 2019 = 1": in an equation the spaced hyphen is a minus,
        // whatever the numbers' size.
        if (e - k <= 9 && at(e, " - ") && digit(e + 3)) {
            std::size_t f = e + 3;
            while (digit(f) && f - e < 12) ++f;
            if (!digit(f) && (at(f, " =") || at(f, "=") || (k >= 2 && at(k - 2, "= ")))) {
                out += text.substr(k, e - k);
                out += " menos ";
                k = e + 3;
                continue;
            }
        }
        // A number of minutes or seconds written with primes.
        const bool minutes = e - k <= 3 && ((at(e, "'") && !letter(e + 1) && !quoteOpenBefore(k)) || at(e, prime));
        const bool seconds = e - k <= 2 && at(e, doublePrime);
        if (!minutes && !seconds) {
            out += text.substr(k, e - k);
            k = e;
            continue;
        }
        std::size_t after = e + (at(e, "'") ? 1 : 3);
        if (seconds) {
            out += text.substr(k, e - k);
            out += " seg";
        } else {
            const std::string before = wordBefore(k);
            if (before == "el" || before == "al" || before == "del") out += "minuto ";
            out += text.substr(k, e - k);
            if (before != "minuto" && before != "minutos" && before != "el" && before != "al" && before != "del") out += " min";
            // "1' 20\"": the seconds after the minutes, written with a quotation mark.
            std::size_t s = after + (at(after, " ") ? 1 : 0), t = s;
            while (digit(t) && t - s < 2) ++t;
            if (t > s && !digit(t) && (at(t, "\"") || at(t, doublePrime))) {
                out += text.substr(after, t - after);
                out += " seg";
                after = t + (at(t, "\"") ? 1 : 3);
            }
        }
        k = after;
    }
    return out;
}

// "v2.3", "la v2.3.1": a v glued to a version's numbers is versión; "lun.-vie.",
// "lun.–vie.": a dash between two weekdays written short is "a"; "UTC+01:00",
// "GMT-05:30": a zone's offset is a length of hours (más una hora), not a
// clock's time.
std::string scheduleForms(std::string_view text) {
    if (text.find_first_of(".:") == std::string_view::npos) return std::string(text);
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    const auto letter = [&](std::size_t k) {
        return std::isalnum(static_cast<unsigned char>(text[k])) || static_cast<unsigned char>(text[k]) >= 0x80;
    };
    const auto weekdayEndingAt = [&](std::size_t dot) {
        // "lun." … "sáb.": three letters (one of two bytes) before the dot.
        for (std::size_t length : {3u, 4u}) {
            if (dot < length) continue;
            const std::size_t from = dot - length;
            if ((from == 0 || !letter(from - 1)) && weekdayWord(text.substr(from, length))) return true;
        }
        return false;
    };
    const auto weekdayStartingAt = [&](std::size_t from) {
        for (std::size_t length : {3u, 4u}) {
            if (from + length < text.size() && text[from + length] == '.' && weekdayWord(text.substr(from, length))) return true;
        }
        return false;
    };
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t k = 0; k < text.size();) {
        if ((text[k] == 'v' || text[k] == 'V') && (k == 0 || !letter(k - 1)) && digit(k + 1)) {
            std::size_t end = k + 1;
            while (digit(end)) ++end;
            if (end + 1 < text.size() && text[end] == '.' && digit(end + 1)) {
                out += "versión ";
                ++k;
                continue;
            }
        }
        if ((text[k] == '+' || text[k] == '-') && k >= 3 && (text.substr(k - 3, 3) == "UTC" || text.substr(k - 3, 3) == "GMT") &&
            digit(k + 1) && digit(k + 2) && k + 5 < text.size() && text[k + 3] == ':' && digit(k + 4) && digit(k + 5) &&
            !digit(k + 6)) {
            out += text[k];
            out += text.substr(text[k + 1] == '0' ? k + 2 : k + 1, text[k + 1] == '0' ? 1 : 2);
            out += " h";
            if (text.substr(k + 4, 2) != "00") {
                out += ' ';
                out += text.substr(k + 4, 2);
            }
            k += 6;
            continue;
        }
        const std::size_t dash = text.substr(k, 3) == "–" ? 3 : text[k] == '-' ? 1 : 0;
        if (dash != 0 && k > 0 && text[k - 1] == '.' && weekdayEndingAt(k - 1) && weekdayStartingAt(k + dash)) {
            out += " a ";
            k += dash;
            continue;
        }
        out += text[k++];
    }
    return out;
}

}  // namespace

std::string forNormalizer(std::string_view input) {
    const std::string text = degreesSetApart(
        joiningDigitGroups(dottedTelephones(dollarSignBeforeCode(solesSignAsCode(commaGroupedAmounts(numberListsApart(hyphenatedDates(seasonsApart(ordinalMarksRead(codesReadBack(everydayMarksRead(scheduleForms(input)))))))))))));
    std::string out;
    out.reserve(text.size());
    const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    for (std::size_t k = 0; k < text.size();) {
        // "los 1.os puestos", "las 2.as jornadas": a plural ordinal up to ten.
        if (digit(k) && (k == 0 || (!digit(k - 1) && text[k - 1] != '.' && text[k - 1] != ',')) && text[k] != '0') {
            std::size_t end = k + 1;
            if (digit(end) && text[k] == '1' && text[end] == '0') ++end;
            if (end + 3 <= text.size() && text[end] == '.' && (text[end + 1] == 'o' || text[end + 1] == 'a') &&
                text[end + 2] == 's' &&
                !(end + 3 < text.size() && (std::isalnum(static_cast<unsigned char>(text[end + 3])) ||
                                            static_cast<unsigned char>(text[end + 3]) >= 0x80))) {
                const std::vector<NumberPiece> word = readDigits(text.substr(k, end - k) + text[end + 1]);
                if (word.size() == 1) {
                    out += word.front().text + "s";
                    k = end + 3;
                    continue;
                }
            }
        }
        // A lone 1 or 3 with an ordinal mark: "1.º", "1º", "3.er", "3er".
        const bool starts = (text[k] == '1' || text[k] == '3') && !digit(k + 1) &&
                            (k == 0 || (!digit(k - 1) && text[k - 1] != '.' && text[k - 1] != ','));
        if (!starts) {
            out += text[k++];
            continue;
        }
        std::size_t mark = k + 1;
        if (mark < text.size() && text[mark] == '.') ++mark;
        const std::string_view rest = std::string_view(text).substr(mark);
        const std::size_t suffix = rest.starts_with("º") ? std::string_view("º").size() : rest.starts_with("er") ? 2 : 0;
        std::size_t end = mark + suffix;
        const bool letterAfter = end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) ||
                                                       static_cast<unsigned char>(text[end]) >= 0x80);
        if (suffix == 0 || letterAfter) {
            out += text[k++];
            continue;
        }
        // The word after it, in lower case: a masculine noun takes the short form.
        std::size_t wordStart = end;
        while (wordStart < text.size() && text[wordStart] == ' ') ++wordStart;
        std::size_t wordEnd = wordStart;
        while (wordEnd < text.size() && text[wordEnd] != ' ' && std::string_view(".,;:!?)").find(text[wordEnd]) == std::string_view::npos)
            ++wordEnd;
        const std::string noun = kokoroText::lowercased(text.substr(wordStart, wordEnd - wordStart));
        const bool shortForm = rest.starts_with("er") ||
                               (wordStart > end && !noun.empty() && noun == text.substr(wordStart, wordEnd - wordStart) &&
                                isNounAfterNumber(noun) && !isFeminineNoun(noun));
        if (!shortForm) {
            out += text[k++];
            continue;
        }
        out += text[k] == '1' ? "primer" : "tercer";
        k = end;
    }
    return out;
}

}  // namespace nimbrel::SpanishG2P
