#include "nimbrel/TTS/Shared/EnglishWordForms.hpp"

#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"
#include "nimbrel/TTS/Shared/EnglishTokens.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace nimbrel::EnglishWordForms {

namespace {

using orvanta::platform::asciiLowercased;

// Words after which a roman numeral counts what follows: "World War II" is
// war two, "Chapter IV" chapter four.
constexpr std::array<std::string_view, 21> kNumberingWords{
    "war",   "chapter", "part",  "volume", "vol",   "book",  "act",     "scene",   "section", "article", "appendix",
    "phase", "stage",   "level", "type",   "class", "grade", "episode", "season",  "title",   "psalm"};

// Numbering words that name a kind, after which a lone X is a label.
constexpr std::array<std::string_view, 5> kKindWords{"type", "class", "grade", "level", "appendix"};

// Numbering words written short, with their full stop: "Vol. II", "Ch. IV".
constexpr std::array<std::string_view, 5> kShortNumberingWords{"vol", "ch", "sec", "pt", "bk"};

// Words that follow the pronoun I and hardly ever a ruler's numeral: "Mary I
// love you" is no queen, "Mary I was queen" is.
constexpr std::array<std::string_view, 19> kAfterPronounI{
    "am",   "think", "guess", "know", "believe", "hope",  "mean",   "love",   "need", "said",
    "want", "feel",  "wish",  "bet",  "promise", "swear", "can't", "don't", "didn't"};

// Capitalised words that open a sentence far more often than they name a
// ruler: "Not I." is no king.
constexpr std::array<std::string_view, 40> kNotNames{
    "The",  "A",    "An",   "And",  "But",   "Or",    "So",     "Then",  "When",  "If",
    "Not",  "Yes",  "No",   "What", "Who",   "Where", "Why",    "How",   "Now",   "As",
    "At",   "In",   "On",   "Of",   "To",    "For",   "With",   "By",    "From",  "Me",
    "It",   "Than", "Did",  "Do",   "Am",    "Was",   "Were",   "Is",    "Are",   "Said"};

// Names rulers and popes took, for the numerals that are also letters: the
// regnal names of Europe's, the Near East's and Asia's numbered dynasties as
// English text writes them, and their native forms where those are usual.
constexpr auto kRulerNames = std::to_array<std::string_view>({
    // Britain and Ireland
    "Henry", "Edward", "George", "William", "Elizabeth", "Charles", "James", "Richard", "John", "Mary", "Anne",
    "Victoria", "Stephen", "Malcolm", "David", "Robert", "Alexander", "Kenneth", "Duncan", "Donald", "Edmund",
    "Edgar", "Ethelred", "Harold", "Canute", "Cnut", "Matilda", "Llywelyn",
    // France, the Low Countries, Monaco, Luxembourg
    "Louis", "Philip", "Philippe", "Henri", "Jean", "Napoleon", "Clovis", "Childeric", "Dagobert", "Pepin",
    "Lothair", "Hugh", "Baudouin", "Rainier", "Willem", "Guillaume", "Leopold", "Albert", "Margaret",
    // The German lands, Austria, Hungary, Bohemia, Poland
    "Frederick", "Friedrich", "Wilhelm", "Otto", "Rudolf", "Rudolph", "Ferdinand", "Francis", "Franz", "Joseph",
    "Karl", "Ludwig", "Maximilian", "Heinrich", "Konrad", "Conrad", "Sigismund", "Matthias", "Lothar", "Albrecht",
    "Bela", "Béla", "Ladislaus", "Andrew", "Casimir", "Kazimierz", "Wladyslaw", "Władysław", "Boleslaw",
    "Bolesław", "Stanislaw", "Stanisław", "Mieszko", "Ottokar", "Wenceslaus", "Vladislaus",
    // Iberia and Italy
    "Alfonso", "Afonso", "Carlos", "Juan", "Felipe", "Fernando", "Isabella", "Isabel", "Sancho", "Pedro",
    "Jaime", "Ramiro", "Joao", "João", "Manuel", "Sebastian", "Umberto", "Amadeus", "Emmanuel", "Roger",
    "Manfred", "Ferrante",
    // Scandinavia
    "Gustav", "Gustaf", "Gustavus", "Carl", "Christian", "Frederik", "Haakon", "Håkon", "Olaf", "Olav", "Harald",
    "Magnus", "Eric", "Erik", "Valdemar", "Waldemar", "Oscar", "Oskar", "Sverre", "Birger", "Knut", "Sweyn",
    "Margrethe",
    // Russia, the Balkans, Byzantium, Rome
    "Peter", "Catherine", "Nicholas", "Ivan", "Vasily", "Vasili", "Fyodor", "Feodor", "Dmitry", "Alexei",
    "Michael", "Mikhail", "Boris", "Simeon", "Carol", "Mihai", "Stefan", "Constantine", "Justinian",
    "Theodosius", "Valentinian", "Heraclius", "Basil", "Romanos", "Andronikos", "Alexios", "Leo",
    "Paul", "Pavlos", "Alexandros", "Otho",
    // Popes
    "Pius", "Gregory", "Clement", "Innocent", "Boniface", "Urban", "Sixtus", "Julius", "Benedict", "Celestine",
    "Honorius", "Adrian", "Hadrian", "Eugene", "Eugenius", "Callixtus", "Marcellus", "Felix", "Anastasius",
    "Sergius", "Lucius", "Martin", "Nicolas", "Pascal", "Paschal", "Sylvester", "Silvester", "Victor", "Urbain",
    // Egypt, the Near East, Persia, the Hellenistic kingdoms
    "Ramesses", "Ramses", "Rameses", "Thutmose", "Amenhotep", "Seti", "Ptolemy", "Cleopatra", "Antiochus",
    "Seleucus", "Darius", "Xerxes", "Artaxerxes", "Cyrus", "Shapur", "Khosrow", "Tiglath", "Shalmaneser",
    "Sargon", "Nebuchadnezzar", "Herod", "Mithridates", "Attalus", "Demetrius", "Philometor",
    // The Ottoman and Arab dynasties and modern monarchies
    "Mehmed", "Murad", "Selim", "Suleiman", "Bayezid", "Osman", "Mustafa", "Ahmed", "Mahmud", "Abdulhamid",
    "Mohammed", "Muhammad", "Hassan", "Abdullah", "Hussein", "Faisal", "Fuad", "Farouk", "Ghazi", "Reza",
    "Baldwin", "Bohemond", "Raymond", "Amalric", "Tancred",
    // South and East Asia, the Pacific
    "Rama", "Kamehameha", "Norodom", "Sisowath", "Tupou", "Jigme", "Mswati", "Letsie",
});

// Regnal names borne by a tenth ruler at least, after which a lone X is the
// tenth and not a letter ("Charles X", not "Malcolm X").
constexpr std::array<std::string_view, 24> kTenthRulerNames{
    "Louis",  "Charles",  "Christian", "Alfonso", "Rama",     "Ramesses", "Ramses",  "Ptolemy",
    "John",   "Leo",      "Pius",      "Benedict", "Gregory", "Clement",  "Innocent", "Boniface",
    "Stephen", "Alexander", "Urban",   "Carl",    "Frederick", "Heinrich", "Henry",   "Karl"};

// Titles before the name of a ruler, a saint or an heir: "Tsar Nicholas II",
// "Pharaoh Ramses II", "Mr. Howell III".
constexpr std::array<std::string_view, 26> kRulerTitles{
    "King",  "Queen",   "Pope",   "Emperor", "Empress", "Tsar",  "Czar", "Tsarina", "Kaiser", "Pharaoh", "Sultan", "Shah",
    "Prince", "Princess", "Duke", "Duchess", "Saint",   "St",    "Lord", "Lady",    "Mr",     "Mrs",     "Dr",     "Sir",
    "Ms",    "Prof"};

// Weekdays as written short: "Mon.", "Tues.", "Thurs.".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kWeekdays{{
    {"mon", "Monday"}, {"tue", "Tuesday"}, {"tues", "Tuesday"}, {"wed", "Wednesday"}, {"weds", "Wednesday"},
    {"thu", "Thursday"}, {"thur", "Thursday"}, {"thurs", "Thursday"}, {"fri", "Friday"}, {"sat", "Saturday"},
    {"sun", "Sunday"},
}};

// Months as written short ("May" never is).
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMonths{{
    {"jan", "January"}, {"feb", "February"}, {"mar", "March"},      {"apr", "April"},
    {"jun", "June"},    {"jul", "July"},     {"aug", "August"},     {"sep", "September"},
    {"sept", "September"}, {"oct", "October"}, {"nov", "November"}, {"dec", "December"},
}};

// Words before a month named alone: "since Feb.", "in Sept.".
constexpr std::array<std::string_view, 17> kMonthCues{"in",   "since", "until", "till",   "by",     "from",
                                                      "of",   "last",  "next",  "early",  "late",   "mid",
                                                      "during", "before", "after", "this", "every"};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A capitalised word: "Henry", "Elm", "O'Neill".
bool isNameLike(std::string_view word) {
    if (word.size() < 2 || !isUpper(word.front())) return false;
    bool lower = false;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (isLower(word[i])) {
            lower = true;
        } else if (word[i] != '\'' && !isUpper(word[i])) {
            return false;
        }
    }
    return lower;
}

// "Mr", or "MR." in a text written in capitals ("MR scan" is no title).
bool isCapitalisedForm(std::string_view word, std::string_view lower, bool dotted) {
    if (word.size() != lower.size() || word.empty() || !isUpper(word.front())) return false;
    const std::string folded = asciiLowercased(word);
    if (folded != lower) return false;
    const bool allCaps = std::none_of(word.begin(), word.end(), isLower);
    const bool titleCase = std::none_of(word.begin() + 1, word.end(), isUpper);
    return titleCase || (allCaps && dotted);
}

// Words written short with their full stop wherever they stand: "Acme
// Corp.", "Apt. 5C", "approx. 30", "the Sales Dept.".
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kDottedWords{{
    {"approx", "approximately"}, {"dept", "department"}, {"corp", "corporation"}, {"inc", "incorporated"},
    {"ltd", "limited"},          {"bros", "brothers"},   {"apt", "apartment"},    {"bldg", "building"},
    {"govt", "government"},      {"intl", "international"}, {"assn", "association"}, {"univ", "university"},
    {"ave", "avenue"},           {"ln", "lane"},         {"est", "estimated"},    {"excl", "excluding"},
    {"incl", "including"},       {"max", "maximum"},     {"min", "minimum"},      {"ref", "reference"},
    {"mgr", "manager"},          {"qty", "quantity"},    {"avg", "average"},      {"mgmt", "management"},
    {"dir", "director"},          {"ret", "retired"},     {"asst", "assistant"},
}};

// Units of time written short, never words: "wk 48", "a 3-yr term", "7+
// yrs", "3 mo. free". "mo" only after a number or with its full stop; "min"
// and "sec", words too ("the min value"), only joined to their number ("a
// 30-min call").
struct ShortTime {
    std::string_view written;
    std::string_view one;
    std::string_view many;
};
constexpr std::array<ShortTime, 18> kShortTimes{{
    {"wk", "week", "weeks"},   {"wks", "weeks", "weeks"},   {"yr", "year", "years"},  {"yrs", "years", "years"},
    {"hr", "hour", "hours"},   {"hrs", "hours", "hours"},   {"mo", "month", "months"}, {"mos", "months", "months"},
    {"mth", "month", "months"}, {"mths", "months", "months"}, {"qtr", "quarter", "quarters"},
    {"min", "minute", "minutes"}, {"mins", "minutes", "minutes"}, {"sec", "second", "seconds"}, {"secs", "seconds", "seconds"},
    // Lengths joined to their number the same way: "a 30-mi. drive", "a 6-ft fence".
    {"mi", "mile", "miles"}, {"ft", "foot", "feet"},
    // Points of a score or a share, only after their number: "up 3.5 pts.".
    {"pts", "points", "points"},
}};

// Roles after "Jr." or "Sr." in a job title: "Sr. Director", "Jr. Developer".
constexpr std::array<std::string_view, 18> kRoles{
    "mgr",     "manager",  "director", "vp",        "engineer", "analyst",   "associate", "developer", "designer",
    "consultant", "partner", "executive", "architect", "accountant", "counsel", "editor",   "officer",   "scientist"};

// Short forms of mail and chat, written in lower case: "pls", "w/ Sam".
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kChatWords{{
    {"pls", "please"}, {"plz", "please"}, {"thx", "thanks"}, {"tmrw", "tomorrow"},
    {"w/", "with"},    {"w/o", "without"}, {"@", "at"},      {"approx", "approximately"},
    {"qty", "quantity"}, {"mtg", "meeting"}, {"mgr", "manager"}, {"\xE2\x86\x92", "to"},  // →
    {"p/m", "per month"}, {"p/a", "per annum"}, {"pcm", "per calendar month"}, {"attn", "attention"},
    {"fwd", "forward"}, {"tbd", "to be determined"}, {"n/a", "not applicable"}, {"w/c", "week commencing"},
    {"y/y", "year over year"}, {"q/q", "quarter over quarter"}, {"m/m", "month over month"}, {"c/o", "care of"},
}};

// Signs before a number said as words: "≈ 14", "< 12 months".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSignsBeforeNumbers{{
    {"~", "about"}, {"\xE2\x89\x88", "about"}, {"<", "less than"}, {">", "more than"},
    {"\xE2\x89\xA4", "at most"}, {"\xE2\x89\xA5", "at least"},
}};

// Rates of change in business notes, said in full.
// Keys named in a combination joined by plus signs, and what is said for
// each; the first eight hold the combination down. "F2" and single letters
// are keys too, read later as written.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kKeyNames{{
    {"Ctrl", "control"}, {"Control", "control"}, {"Alt", "alt"}, {"Shift", "shift"}, {"Cmd", "command"},
    {"Command", "command"}, {"Super", "super"}, {"Option", "option"},
    {"Del", "delete"}, {"Delete", "delete"}, {"Esc", "escape"}, {"Escape", "escape"}, {"Tab", "tab"},
    {"Enter", "enter"}, {"Return", "return"}, {"Space", "space"}, {"Backspace", "backspace"}, {"Insert", "insert"},
    {"Home", "home"}, {"End", "end"}, {"PgUp", "page up"}, {"PgDn", "page down"}, {"Up", "up"}, {"Down", "down"},
    {"SysRq", "sys rq"},
}};

// Keys bearing a sign, named after a held key: "Ctrl+>", "Ctrl+-".
constexpr std::array<std::pair<char, std::string_view>, 11> kSignKeys{{
    {'>', "greater than"}, {'<', "less than"}, {'=', "equals"},    {'-', "minus"},       {'`', "backtick"},
    {',', "comma"},        {';', "semicolon"}, {'/', "slash"},     {'\\', "backslash"}, {'[', "left bracket"},
    {']', "right bracket"},
}};

// Arrows naming the keys that bear them: "the → or ← keys", "Super←".
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kArrowKeys{{
    {"\xE2\x86\x90", "left arrow"}, {"\xE2\x86\x91", "up arrow"},
    {"\xE2\x86\x92", "right arrow"}, {"\xE2\x86\x93", "down arrow"},
}};

// Words before a range of letters: "columns C-F".
constexpr std::array<std::string_view, 5> kLetterRangeCues{"letters", "columns", "rows", "grades", "keys"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPeriodChanges{{
    {"YoY", "year over year"}, {"QoQ", "quarter over quarter"}, {"MoM", "month over month"},
}};

// Ranks and offices written before a name: "Lt. Dan", "Gov. Brown".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kRanks{{
    {"lt", "lieutenant"}, {"sgt", "sergeant"}, {"capt", "captain"}, {"col", "colonel"},
    {"gen", "general"},   {"maj", "major"},    {"rev", "reverend"}, {"gov", "governor"},
    {"sen", "senator"},   {"rep", "representative"}, {"cpl", "corporal"},
}};

std::optional<std::string> sayAs(int value, std::string_view interpretAs) {
    std::string words = SayAsInterpreter::interpret(std::to_string(value), interpretAs);
    for (char& c : words) {
        if (c == '-') c = ' ';
    }
    if (words.empty() || std::any_of(words.begin(), words.end(), isDigit)) return std::nullopt;
    return words;
}

// Words standing for text[from, to).
struct Reading {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string words;
};

class Reader : englishTokens::TokenizedText {
public:
    explicit Reader(std::string_view text) : TokenizedText(text) {}

    std::string run() const {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            std::optional<Reading> reading = hashtag(i);
            if (!reading) reading = dayRange(i);
            if (!reading) reading = dayList(i);
            if (!reading) reading = worldWar(i);
            if (!reading) reading = numeral(i);
            if (!reading) reading = marks(i);
            if (!reading) reading = abbreviation(i);
            if (!reading) continue;
            out.append(text_, copied, reading->from - copied);
            out += reading->words;
            copied = reading->to;
        }
        out.append(text_, copied, std::string_view::npos);
        return out;
    }

private:
    // Token i's core runs into a full stop.
    bool dotted(std::size_t i) const { return !bare(i) && text_[tokens_[i].coreEnd] == '.'; }
    bool opensPlainly(std::size_t i) const { return tokens_[i].coreBegin == tokens_[i].begin; }
    // The token after i starts a name: a capitalised word with no mark between.
    bool nameFollows(std::size_t i) const {
        const std::string_view between = text_.substr(tokens_[i].coreEnd, tokens_[i].end - tokens_[i].coreEnd);
        return (between.empty() || between == ".") && has(i + 1) && opensPlainly(i + 1) && isNameLike(core(i + 1)) &&
               !isOneOf(core(i + 1), kNotNames);
    }
    bool ends(std::size_t i) const { return !has(i + 1) || !bare(i); }

    // --- Roman numerals ---------------------------------------------------

    std::optional<Reading> numeral(std::size_t i) const {
        if (auto r = century(i)) return r;
        if (i == 0 || !opensPlainly(i)) return std::nullopt;
        // The name may open a bracket or a quotation: "(Pentium II, Pentium
        // Pro)", "(Paris VI)", "“Rocky II”".
        const std::string_view opening = text_.substr(tokens_[i - 1].begin, tokens_[i - 1].coreBegin - tokens_[i - 1].begin);
        const bool nameOpens = opening.empty() || opening == "(" || opening == "[" || opening == "\"" ||
                               opening == "\xE2\x80\x9C";
        if (!nameOpens) return std::nullopt;
        std::string_view c = core(i);
        // "Henry VIII's wives": the possessive stays on the words.
        std::string_view possessive;
        for (const std::string_view s : {std::string_view("'s"), std::string_view("\xE2\x80\x99s")}) {
            if (c.size() > s.size() && c.ends_with(s)) {
                possessive = c.substr(c.size() - s.size());
                c.remove_suffix(s.size());
            }
        }
        if (c.empty() || c.find_first_not_of("IVXLCDMivxlcdm") != std::string_view::npos) return std::nullopt;
        const std::string_view before = core(i - 1);
        const std::string beforeFolded = asciiLowercased(before);
        // "Copyright MCMXCIX", "© MMXXVI": a year, as films and buildings
        // date themselves.
        const bool copyright = beforeFolded == "copyright" || before == "\xC2\xA9";
        if (copyright && bare(i - 1) && c.front() == 'M' && std::all_of(c.begin(), c.end(), isUpper)) {
            if (const auto year = englishTokens::romanValue(c); year && *year >= 1000) {
                if (auto words = sayAs(*year, "year")) return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + c.size(), *words};
            }
        }
        // After a numbering word "CCC" is a chapter's number like any other;
        // elsewhere numerals people write in running text hold an I, V or X,
        // and "CD", "MD" or "DC" are initials.
        const bool numbered = bare(i - 1) && isOneOf(beforeFolded, kNumberingWords);
        if (c.find_first_of("IVXivx") == std::string_view::npos &&
            !(numbered && c.size() > 1 && std::all_of(c.begin(), c.end(), isUpper))) {
            return std::nullopt;
        }
        const bool upper = std::all_of(c.begin(), c.end(), isUpper);
        const bool lower = std::all_of(c.begin(), c.end(), isLower);
        const auto value = englishTokens::romanValue(c);
        if (!value || (!upper && !lower)) return std::nullopt;
        // "I" is far more often the pronoun: a number only when nothing but
        // punctuation or "of" follows it ("Charles I of England", "war I.").
        const bool pronounLike = c == "I" || c == "i";
        const bool closes = ends(i) || core(i + 1) == "of" || !possessive.empty();
        // "Vol. II", "Ch. IV", "Pt. 3": a numbering word written short.
        const bool shortNumbering = isOneOf(beforeFolded, kShortNumberingWords) && dotted(i - 1) &&
                                    tokens_[i - 1].coreEnd + 1 == tokens_[i - 1].end;
        std::optional<std::string> words;
        if ((bare(i - 1) && isOneOf(beforeFolded, kNumberingWords)) || shortNumbering) {
            // Lower-case numerals only where no word looks the same ("part ii",
            // not "type mix"); a lone letter other than I or V is a label
            // ("Type C", "Part D", "Generation X").
            if (lower && (c.size() < 2 || *value > 39 || c.find_first_not_of("ivx") != std::string_view::npos)) {
                return std::nullopt;
            }
            // X is ten after the parts of a work ("Act X", "Chapter X") but a
            // label after a word naming a kind ("Type X", "Class X").
            const bool kind = isOneOf(beforeFolded, kKindWords);
            if (c.size() == 1 && c != "I" && c != "V" && (c != "X" || kind)) return std::nullopt;
            if (*value > 399 || (pronounLike && !closes && !isUpper(before.front()))) return std::nullopt;
            words = sayAs(*value, "cardinal");
        } else if (bare(i - 1) && upper && isNameLike(before) && !isOneOf(before, kNotNames)) {
            // After a ruler's name, or a name after a title or a ruler's
            // given name ("John Smith III"), the numeral is an ordinal; after
            // any other name it counts the work ("Rocky II", "Super Bowl
            // LVIII"). Only I, V, X and L: "MIX" or "CIVIC" are words.
            const bool ruler = isOneOf(before, kRulerNames) || isOneOf(before, kRulerTitles) || rulerTwoBack(i);
            if (*value > 89) return std::nullopt;
            // "George I spoke", "King John I sealed": a ruler's I goes on into
            // a sentence when the name opens it or follows a title; "Tell
            // Charles I said" keeps the pronoun.
            const bool regnalI = ruler && has(i + 1) && bare(i) && opensPlainly(i + 1) && !core(i + 1).empty() &&
                                 isLower(core(i + 1).front()) && !isOneOf(asciiLowercased(core(i + 1)), kAfterPronounI) &&
                                 (rulerTwoBack(i) || opensSentenceAt(i - 1) || rulerListed(i - 1));
            // A lone X is a letter ("Malcolm X", "Model X") but after a name
            // ten rulers took the tenth ("Louis X", "Pope Pius X").
            if ((c == "X" && !isOneOf(before, kTenthRulerNames)) || (pronounLike && (!ruler || !(closes || regnalI)))) return std::nullopt;
            // "Andrey V. Sorokin": a capital and its full stop before a
            // surname is an initial; after a ruler ("King George V. He
            // died") it is the numeral ending a sentence.
            if (c.size() == 1 && possessive.empty() && !ruler && dotted(i) && tokens_[i].coreEnd + 1 == tokens_[i].end &&
                nameFollows(i) && !englishTokens::opensSentence(core(i + 1))) {
                return std::nullopt;
            }
            if (beforeFolded == "size" || beforeFolded == "sizes") return std::nullopt;  // "Size XL" 
            words = sayAs(*value, ruler ? "ordinal" : "cardinal");
            if (words && ruler) words = "the " + *words;
        }
        if (!words) return std::nullopt;
        return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + c.size(), *words};
    }

    // The name at token i follows another ruler's numeral in a list:
    // "Edward VI and Mary I", "Henry VIII, Mary I".
    bool rulerListed(std::size_t i) const {
        const auto numeral = [&](std::size_t k) {
            const std::string_view w = core(k);
            return w.size() > 1 && std::all_of(w.begin(), w.end(), isUpper) && englishTokens::romanValue(w).has_value();
        };
        if (i < 2) return false;
        if (core(i - 1) == "and" && bare(i - 1) && i >= 3 && bare(i - 2)) return numeral(i - 2);
        return numeral(i - 1) && text_.substr(tokens_[i - 1].coreEnd, tokens_[i - 1].end - tokens_[i - 1].coreEnd) == ",";
    }

    // Token i is the first word of a sentence.
    bool opensSentenceAt(std::size_t i) const {
        if (i == 0) return true;
        if (bare(i - 1)) return false;
        const std::string_view after = text_.substr(tokens_[i - 1].coreEnd, tokens_[i - 1].end - tokens_[i - 1].coreEnd);
        return after.find_first_of(".!?") != std::string_view::npos && !isAbbreviated(i - 1);
    }

    // Token i is a title or short form whose full stop ends no sentence.
    bool isAbbreviated(std::size_t i) const {
        const std::string folded = asciiLowercased(core(i));
        return isOneOf(core(i), kRulerTitles) || folded == "mr" || folded == "mrs" || folded == "ms" || folded == "dr" ||
               folded == "st" || core(i).size() == 1;
    }

    // "the XII century", "XIX-century": the century's ordinal.
    std::optional<Reading> century(std::size_t i) const {
        const std::string_view c = core(i);
        if (!opensPlainly(i) || c.empty()) return std::nullopt;
        std::string_view numeral = c;
        std::string_view rest;
        if (const std::size_t hyphen = c.find('-'); hyphen != std::string_view::npos) {
            numeral = c.substr(0, hyphen);
            rest = c.substr(hyphen);
        }
        const auto value = englishTokens::romanValue(numeral);
        if (!value || *value > 30 || !std::all_of(numeral.begin(), numeral.end(), isUpper) || numeral.find_first_of("IVX") == std::string_view::npos) return std::nullopt;
        std::string_view next = rest.empty() ? std::string_view() : rest.substr(1);
        if (rest.empty() && bare(i) && has(i + 1)) next = core(i + 1);
        const std::string folded = asciiLowercased(next);
        if (folded != "century" && folded != "centuries") return std::nullopt;
        auto words = sayAs(*value, "ordinal");
        if (!words) return std::nullopt;
        return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + numeral.size(), *words};
    }

    // "#summer2024", "#MondayMotivation": "hash tag", then the tag cut where
    // its case or its kind of character changes. "#1" is number one. Two
    // plain words, as "hashtag" is missing from older lexicons.
    std::optional<Reading> hashtag(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() < 2 || c.front() != '#' || tokens_[i].coreBegin != tokens_[i].begin) return std::nullopt;
        const std::string_view tag = c.substr(1);
        const auto alnum = [](char ch) { return isUpper(ch) || isLower(ch) || isDigit(ch); };
        if (!std::all_of(tag.begin(), tag.end(), [&](char ch) { return alnum(ch) || ch == '_'; }) || !alnum(tag.front())) {
            return std::nullopt;
        }
        // "#1", "Booth #B12": a number or a code of capitals and digits.
        const std::size_t letters = std::min(tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), tag.size());
        if (letters <= 2 && letters < tag.size() && std::all_of(tag.begin() + static_cast<std::ptrdiff_t>(letters), tag.end(), isDigit)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "number " + std::string(tag)};
        }
        std::string words = "hash tag ";
        for (std::size_t k = 0; k < tag.size(); ++k) {
            const char ch = tag[k];
            if (ch == '_') {
                words += ' ';
                continue;
            }
            if (k > 0 && tag[k - 1] != '_') {
                const char prev = tag[k - 1];
                const bool kindChanges = isDigit(ch) != isDigit(prev);
                // "MondayMotivation" at the capital; "NASAHistory" before the
                // capital that opens a lower-case run.
                const bool wordStarts = isUpper(ch) && (isLower(prev) || (isUpper(prev) && k + 1 < tag.size() &&
                                                                          isLower(tag[k + 1])));
                if (kindChanges || wordStarts) words += ' ';
            }
            words += ch;
        }
        return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, words};
    }

    // "Tue/Thu", "M/W/F", "T/Th": weekdays joined by slashes, as a schedule
    // lists them, each said in turn. Single letters only in the week's
    // order, three of them or one of two letters ("M/F" is male or female).
    std::optional<Reading> dayList(std::size_t i) const {
        const std::string_view c = core(i);
        if (c.size() < 3 || c.size() > 24 || c.find('/') == std::string_view::npos) return std::nullopt;
        static constexpr std::array<std::pair<std::string_view, int>, 8> kLetters{
            {{"M", 0}, {"T", 1}, {"Tu", 1}, {"W", 2}, {"Th", 3}, {"F", 4}, {"Sa", 5}, {"Su", 6}}};
        static constexpr std::array<std::string_view, 7> kNames{"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        std::string words;
        std::size_t parts = 0;
        bool allLetters = true, twoLetters = false;
        int lastDay = -1;
        for (std::size_t start = 0; start <= c.size();) {
            std::size_t slash = c.find('/', start);
            if (slash == std::string_view::npos) slash = c.size();
            const std::string_view part = c.substr(start, slash - start);
            std::optional<int> day;
            for (const auto& [letters, d] : kLetters) {
                if (part == letters) day = d;
            }
            if (day) {
                twoLetters = twoLetters || part.size() == 2;
            } else {
                allLetters = false;
                const std::string folded = asciiLowercased(part);
                for (std::size_t d = 0; d < kNames.size() && part.size() >= 3 && isUpper(part.front()); ++d) {
                    for (const auto& [written, name] : kWeekdays) {
                        if (folded == written && name == kNames[d]) day = static_cast<int>(d);
                    }
                }
            }
            if (!day || *day <= lastDay) return std::nullopt;
            lastDay = *day;
            words += (words.empty() ? "" : ", ") + std::string(kNames[static_cast<std::size_t>(*day)]);
            ++parts;
            start = slash + 1;
        }
        if (parts < 2 || (allLetters && parts < 3 && !twoLetters)) return std::nullopt;
        return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::move(words)};
    }

    // "Mon.-Fri.", "Tue-Thu", "Mon.–Sat.": from one weekday to another.
    std::optional<Reading> dayRange(std::size_t i) const {
        const std::string_view c = core(i);
        std::size_t dash = c.find('-');
        std::size_t dashSize = 1;
        if (dash == std::string_view::npos) {
            dash = c.find("\xE2\x80\x93");  // en dash
            dashSize = 3;
        }
        if (dash == std::string_view::npos) return std::nullopt;
        const auto weekday = [](std::string_view part) -> std::optional<std::string_view> {
            if (part.ends_with('.')) part.remove_suffix(1);
            if (part.empty() || !isUpper(part.front())) return std::nullopt;
            const std::string folded = asciiLowercased(part);
            for (const auto& [day, name] : kWeekdays) {
                if (folded == day) return name;
            }
            return std::nullopt;
        };
        const std::string_view first = c.substr(0, dash);
        const std::string_view second = c.substr(dash + dashSize);
        // "Apr–Jun", "Jan-Mar": from one month to another.
        const auto month = [](std::string_view part) -> std::optional<std::string_view> {
            if (part.ends_with('.')) part.remove_suffix(1);
            if (part.size() < 3 || !isUpper(part.front())) return std::nullopt;
            const std::string folded = asciiLowercased(part);
            for (const auto& [written, name] : kMonths) {
                if (folded == written || folded == asciiLowercased(name)) return name;
            }
            if (folded == "may") return "May";
            return std::nullopt;
        };
        std::string words;
        if (const auto fromMonth = month(first), toMonth = month(second); fromMonth && toMonth) {
            words = std::string(*fromMonth) + " to " + std::string(*toMonth);
        } else if (first == "M" && second == "F") {
            // "M–F": the working week, as office hours are written.
            return Reading{tokens_[i].coreBegin, endBeforeMark(i), "Monday to Friday"};
        } else {
            const auto from = weekday(first);
            const auto to = weekday(second);
            if (!from || !to) return std::nullopt;
            words = std::string(*from) + " to " + std::string(*to);
        }
        Reading r{tokens_[i].coreBegin, endBeforeMark(i), std::move(words)};
        // Its own full stop goes with it while the sentence goes on
        // ("Jan.–Jun. 2027 was", "Mon.–Fri. we").
        if (!bare(i) && text_[tokens_[i].coreEnd] == '.' && tokens_[i].coreEnd + 1 == tokens_[i].end &&
            goesOn(i)) {
            ++r.to;
        }
        return r;
    }

    // "WWII", "WW2": World War two.
    std::optional<Reading> worldWar(std::size_t i) const {
        std::string_view c = core(i);
        if (!opensPlainly(i)) return std::nullopt;
        if (c.ends_with("'s")) c.remove_suffix(2);
        if (c.size() < 3 || !c.starts_with("WW")) return std::nullopt;
        const std::string_view number = c.substr(2);
        int value = 0;
        if (number == "1" || number == "I") value = 1;
        if (number == "2" || number == "II") value = 2;
        if (value == 0) return std::nullopt;
        return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + c.size(), value == 1 ? "World War one" : "World War two"};
    }

    // The name before token i follows a title or a ruler's given name.
    bool rulerTwoBack(std::size_t i) const {
        if (i < 2 || !opensPlainly(i - 1)) return false;
        const std::string_view two = core(i - 2);
        const bool joined = bare(i - 2) || (dotted(i - 2) && tokens_[i - 2].coreEnd + 1 == tokens_[i - 2].end);
        if (joined && (isOneOf(two, kRulerTitles) || isOneOf(two, kRulerNames))) return true;
        // "Mr. Daniel Ortiz III": a title, a given name and a surname.
        if (i >= 3 && bare(i - 2) && opensPlainly(i - 2) && isNameLike(two) && !isOneOf(two, kNotNames)) {
            const std::string_view three = core(i - 3);
            const bool titled = bare(i - 3) || (dotted(i - 3) && tokens_[i - 3].coreEnd + 1 == tokens_[i - 3].end);
            if (titled && isOneOf(three, kRulerTitles)) return true;
        }
        // "Joel N. Weber II": a given name, an initial and a surname are a
        // person's, whose numeral is the generation's.
        return i >= 3 && two.size() == 1 && isUpper(two.front()) && dotted(i - 2) &&
               tokens_[i - 2].coreEnd + 1 == tokens_[i - 2].end && bare(i - 3) && opensPlainly(i - 3) &&
               isNameLike(core(i - 3)) && !isOneOf(core(i - 3), kNotNames);
    }

    // --- Marks and initials ------------------------------------------------

    std::optional<Reading> marks(std::size_t i) const {
        const std::string_view c = core(i);
        const std::size_t from = tokens_[i].coreBegin;
        const std::size_t to = tokens_[i].coreEnd;
        if (c.empty()) return std::nullopt;
        // "the → or ← keys", "Super←": an arrow is the key that bears it
        // before "key" or "keys", alone or paired with another arrow, or
        // glued to a key held down.
        if (auto keys = arrowKey(i)) return Reading{from, to, *keys};
        // "→ https://…" opening a line points at what follows; between two
        // words it is read "to" with the short forms.
        if (c == "\xE2\x86\x92" && (i == 0 || text_.substr(tokens_[i - 1].end, from - tokens_[i - 1].end).find('\n') != std::string_view::npos)) {
            return Reading{from, to, ""};
        }
        // "*down*", "_very_": emphasis; "*" or "***" alone before a
        // capitalised word a bullet or a heading's rule. Not said. A glob
        // ("fonts-noto*", "\" * \"") and "3 * 4" keep their sign.
        const std::size_t inner = c.find_first_not_of("*_");
        if (inner == std::string_view::npos) {
            const bool bullet = c.find_first_not_of('*') == std::string_view::npos && opensPlainly(i) && bare(i) &&
                                has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() && isUpper(core(i + 1).front());
            if (bullet) return Reading{from, to, ""};
        } else if (c.size() > 2 && c.front() == c.back() && (c.front() == '*' || c.front() == '_')) {
            const std::size_t last = c.find_last_not_of("*_");
            const std::string_view word = c.substr(inner, last - inner + 1);
            const bool wrapped = std::all_of(word.begin(), word.end(), [](char ch) {
                return isUpper(ch) || isLower(ch) || ch == '\'' || ch == '-' || static_cast<unsigned char>(ch) >= 0x80;
            });
            if (wrapped) return Reading{from, to, std::string(word)};
        }
        // "Ctrl+Alt+Delete", "Alt+F2", "Ctrl+C": keys pressed together, said
        // one after the other, a key held down among them.
        if (c.find('+') != std::string_view::npos && c.front() != '+' && c.back() != '+') {
            std::string out;
            bool keys = true;
            bool held = false;
            for (std::size_t start = 0; start <= c.size() && keys;) {
                const std::size_t plus = std::min(c.find('+', start), c.size());
                const std::string_view part = c.substr(start, plus - start);
                std::string said;
                for (std::size_t k = 0; k < kKeyNames.size(); ++k) {
                    if (asciiLowercased(part) != asciiLowercased(kKeyNames[k].first)) continue;
                    said = kKeyNames[k].second;
                    held = held || k < 8;
                }
                const bool letter = part.size() == 1 && (isUpper(part[0]) || isLower(part[0]) || isDigit(part[0]));
                const bool function = part.size() >= 2 && part.size() <= 3 && (part[0] == 'F' || part[0] == 'f') &&
                                      std::all_of(part.begin() + 1, part.end(), isDigit);
                if (said.empty() && (letter || function)) said = std::string(part);
                // "Ctrl+>", "Ctrl+=": a key bearing a sign, named.
                if (said.empty() && held && part.size() == 1) {
                    for (const auto& [sign, name] : kSignKeys) {
                        if (part[0] == sign) said = name;
                    }
                }
                keys = !said.empty();
                if (!out.empty()) out += ' ';
                out += said;
                start = plus + 1;
            }
            if (keys && held) return Reading{from, to, out};
        }
        // "S/390", "OS/2", "ext2/3": a name and a number after a slash; the
        // slash is said, or the two would run into one number.
        if (const std::size_t slash = c.find('/'); slash != std::string_view::npos && slash > 0 && slash + 1 < c.size() &&
                                                   (isUpper(c[0]) || isLower(c[0])) && c.size() - slash <= 5 &&
                                                   std::all_of(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(slash),
                                                               [](char ch) { return isUpper(ch) || isLower(ch) || isDigit(ch); }) &&
                                                   std::all_of(c.begin() + static_cast<std::ptrdiff_t>(slash) + 1, c.end(), isDigit)) {
            return Reading{from, to, std::string(c.substr(0, slash)) + " slash " + std::string(c.substr(slash + 1))};
        }
        // "I/O", "A/B": single capitals joined by a slash are spelled, as said.
        if (c.size() >= 3 && c.size() <= 5 && c.size() % 2 == 1 && !(i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).back()))) {
            bool letters = true;
            std::string spelled;
            for (std::size_t k = 0; k < c.size() && letters; ++k) {
                letters = k % 2 == 0 ? isUpper(c[k]) : c[k] == '/';
                if (k % 2 == 0) spelled += (spelled.empty() ? "" : " ") + std::string(1, c[k]);
            }
            if (letters) return Reading{from, to, spelled};
        }
        // "VAX/VMS", "time/chance", "TCP/IP": words joined by a slash are said
        // one after the other; "km/h" after a number is a unit, read later.
        if (c.find('/') != std::string_view::npos && !(i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).back()))) {
            std::string out;
            bool words = true;
            for (std::size_t start = 0; start <= c.size() && words;) {
                const std::size_t slash = std::min(c.find('/', start), c.size());
                const std::string_view part = c.substr(start, slash - start);
                words = part.size() >= 2 && std::all_of(part.begin(), part.end(), [](char ch) { return isUpper(ch) || isLower(ch); });
                if (!out.empty()) out += ' ';
                out += part;
                start = slash + 1;
            }
            if (words) return Reading{from, to, out};
        }
        // "the C.I.A. is": initials with full stops inside a sentence, each
        // letter said; the last full stop ends nothing. "A.M." and "P.M." are
        // times, read with their numbers.
        if (c.size() >= 3 && c.size() <= 9 && dotted(i) && has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            isLower(core(i + 1).front()) && c != "A.M" && c != "P.M") {
            std::string out;
            for (std::size_t k = 0; k < c.size(); k += 2) {
                if (!isUpper(c[k]) || (k + 1 < c.size() && c[k + 1] != '.')) return std::nullopt;
                if (!out.empty()) out += ' ';
                out += c[k];
            }
            return Reading{from, to + 1, out};
        }
        return std::nullopt;
    }

    static std::optional<std::string_view> arrowName(std::string_view c) {
        for (const auto& [arrow, name] : kArrowKeys) {
            if (c == arrow) return name;
        }
        return std::nullopt;
    }

    std::optional<std::string> arrowKey(std::size_t i) const {
        const std::string_view c = core(i);
        const auto keyWord = [&](std::size_t k) { return has(k) && (core(k) == "key" || core(k) == "keys"); };
        const auto joiner = [&](std::size_t k) { return has(k) && (core(k) == "or" || core(k) == "and") && bare(k); };
        if (auto name = arrowName(c); name && bare(i)) {
            const bool before = keyWord(i + 1) || (joiner(i + 1) && has(i + 2) && arrowName(core(i + 2)) && keyWord(i + 3));
            // "Press → to go on", "press ↑ or ↓": pressed, it is a key too.
            bool pressed = false;
            for (std::size_t k = i; k > 0 && k + 4 > i && !pressed; --k) {
                const std::string word = asciiLowercased(core(k - 1));
                if (word == "press" || word == "pressing" || word == "hit" || word == "tap") pressed = true;
                if (!arrowName(core(k - 1)) && word != "or" && word != "and" && word != "the") break;
            }
            if (before || pressed) return std::string(*name);
        }
        for (const auto& [arrow, name] : kArrowKeys) {
            if (c.size() <= arrow.size() || !c.ends_with(arrow)) continue;
            const std::string_view held = c.substr(0, c.size() - arrow.size());
            for (std::size_t k = 0; k < 8; ++k) {
                if (held == kKeyNames[k].first) return std::string(kKeyNames[k].second) + " " + std::string(name);
            }
        }
        return std::nullopt;
    }

    // --- Abbreviations -----------------------------------------------------

    std::optional<Reading> abbreviation(std::size_t i) const {
        const std::string_view c = core(i);
        const auto acronym = [](std::string_view w) { return w.size() >= 2 && w.size() <= 4 && std::all_of(w.begin(), w.end(), isUpper); };
        // "LTV:CAC": one set of initials to the other, as a ratio is said.
        if (const std::size_t colon = c.find(':'); colon != std::string_view::npos && c.size() <= 9 &&
                                                   acronym(c.substr(0, colon)) && acronym(c.substr(colon + 1))) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd,
                           std::string(c.substr(0, colon)) + " to " + std::string(c.substr(colon + 1))};
        }
        // "$95k + equity", "8 + 2": a plus sign standing between two words.
        const auto alnum = [](char ch) { return isUpper(ch) || isLower(ch) || isDigit(ch); };
        if (c == "+" && opensPlainly(i) && bare(i) && i > 0 && has(i + 1) && bare(i - 1) && !core(i - 1).empty() &&
            alnum(core(i - 1).back()) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (alnum(core(i + 1).front()) || core(i + 1).front() == '$')) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "plus"};
        }
        // "120 seats × $42": a count of things times a price or a number is a
        // product; between two numbers it is a size, read by the numbers.
        if (c == "\xC3\x97" && opensPlainly(i) && bare(i) && i > 0 && has(i + 1) && bare(i - 1) && !core(i - 1).empty() &&
            (isLower(core(i - 1).back()) || isUpper(core(i - 1).back())) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (isDigit(core(i + 1).front()) || std::string_view("$\xE2\xC2").find(core(i + 1).front()) != std::string_view::npos)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "times"};
        }
        // "letters a-f", "A–Z": a range of letters, from the first or after
        // a word that counts letters ("d-i" names an installer, "x-y" a
        // plane, "A-B" a test).
        const bool lettersCued = i > 0 && isOneOf(asciiLowercased(core(i - 1)), kLetterRangeCues);
        if (const std::size_t dash = c.size() == 3 ? 1 : (c.size() == 5 && c.substr(1, 3) == "\xE2\x80\x93" ? 1 : 0);
            dash == 1 && ((isLower(c.front()) && isLower(c.back())) || (isUpper(c.front()) && isUpper(c.back()))) &&
            (c.size() == 5 || c[1] == '-') && c.back() > c.front() + 1 && (c.front() == 'a' || c.front() == 'A' || lettersCued)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(1, c.front()) + " to " + std::string(1, c.back())};
        }
        // "decision maker = VP Ops", "x = 5": an equals sign between words.
        // A word written short may stand before it ("$3.20 ea. = $800").
        if (c == "=" && opensPlainly(i) && bare(i) && i > 0 && has(i + 1) && (bare(i - 1) || dotted(i - 1)) && !core(i - 1).empty() &&
            alnum(core(i - 1).back()) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (alnum(core(i + 1).front()) || std::string_view("$\xE2\xC2").find(core(i + 1).front()) != std::string_view::npos)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "equals"};
        }
        // "2.9% + 30¢", "Pro + Support": a plus sign standing apart between
        // two words or amounts.
        if (c == "+" && opensPlainly(i) && bare(i) && i > 0 && has(i + 1) && bare(i - 1) && !core(i - 1).empty() &&
            (alnum(core(i - 1).back()) || core(i - 1).back() == '%') && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (alnum(core(i + 1).front()) || std::string_view("$\xE2\xC2").find(core(i + 1).front()) != std::string_view::npos)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "plus"};
        }
        // "MSA & SOW", "Sales & Marketing": an ampersand between two words;
        // "R&D", "Q&A", "P&L": one between two letters. The voices say
        // nothing for the sign itself.
        if (c == "&" && opensPlainly(i) && bare(i) && i > 0 && has(i + 1) && bare(i - 1) && !core(i - 1).empty() &&
            alnum(core(i - 1).back()) && opensPlainly(i + 1) && !core(i + 1).empty() && alnum(core(i + 1).front())) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "and"};
        }
        if (c.size() == 3 && c[1] == '&' && isUpper(c[0]) && isUpper(c[2])) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(1, c[0]) + " and " + std::string(1, c[2])};
        }
        // "© 2013 Jane Roe": the sign is the word, said once after "Copyright".
        if (c == "\xC2\xA9") {
            const bool named = i > 0 && asciiLowercased(core(i - 1)) == "copyright";
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, named ? "" : "copyright"};
        }
        // "and/or": both words, no slash to name.
        if (c == "and/or") return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "and or"};
        // "vol. 27, no.4": the number sign run into its number.
        if (c.size() > 3 && (c.starts_with("no.") || c.starts_with("No.")) &&
            std::all_of(c.begin() + 3, c.end(), isDigit)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + 3, "number "};
        }
        // "St.Petersburg": the title run into the saint's name.
        if (c.size() > 4 && c.starts_with("St.") && isUpper(c[3]) && std::all_of(c.begin() + 4, c.end(), isLower)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + 3, "Saint "};
        }
        // "1600 Pennsylvania Ave. NW": the quarter of a city a street is in,
        // after the street's kind.
        if (quadrantAfterStreet(i) || quadrantBeforeStreet(i)) {
            constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kQuadrants{
                {{"NW", "Northwest"}, {"NE", "Northeast"}, {"SW", "Southwest"}, {"SE", "Southeast"}}};
            for (const auto& [letters, words] : kQuadrants) {
                if (c == letters) return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(words)};
            }
        }
        if (c.empty() || c.size() > 6) return std::nullopt;
        const bool dot = dotted(i);
        const bool digitFollows = has(i + 1) && opensPlainly(i + 1) && isDigit(core(i + 1).empty() ? ' ' : core(i + 1).front());
        const bool afterName = i > 0 && bare(i - 1) && opensPlainly(i - 1) &&
                               (isNameLike(core(i - 1)) || isPlaceNumber(core(i - 1))) && !isOneOf(core(i - 1), kNotNames);
        const auto form = [&](std::string_view lower) { return isCapitalisedForm(c, lower, dot); };

        // Titles before a name; St. and Dr. after one name a street or a drive.
        if (form("st") || form("dr")) {
            const bool street = form("st");
            if (nameFollows(i) && !(afterName && sentenceStart(i + 1))) return expand(i, street ? "saint" : "doctor", true);
            if (afterName) return expand(i, street ? "street" : "drive", quadrantAfterStreet(i + 1));
            if (!street) return expand(i, "doctor", true);
            return std::nullopt;
        }
        // A title never ends a sentence: its full stop always goes with it.
        if (form("mr")) return expand(i, "mister", true);
        // "the Drs. Khan": more than one doctor of a name.
        if (form("drs") && nameFollows(i)) return expand(i, "doctors", true);
        // Said "missus"; written as the plain word that sounds so, which every
        // lexicon has.
        if (form("mrs")) return expand(i, "misses", true);
        // "Ms. Gray": the word is left for the lexicons, which say it miz;
        // only its full stop goes ("MS." is a state's code).
        if (c == "Ms" && dot && nameFollows(i)) return expand(i, "Ms", true);
        if (form("prof")) return expand(i, "professor", true);
        if (form("attn")) return expand(i, "attention", true);
        for (const auto& [rank, words] : kRanks) {
            if (form(rank) && nameFollows(i)) return expand(i, words, true);
        }
        // "No. 4471", "Nos. 3 and 4": the number sign written short.
        if (dot && digitFollows && (form("no") || c == "no")) return expand(i, "number", true);
        if (dot && digitFollows && (form("nos") || c == "nos")) return expand(i, "numbers", true);
        // "ca. 3 weeks", "ca. $23": circa, only in lower case and before an
        // amount (CA. is a state).
        if (dot && c == "ca" && has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (isDigit(core(i + 1).front()) || std::string_view("$\xE2\xC2").find(core(i + 1).front()) != std::string_view::npos)) {
            return expand(i, "circa", true);
        }
        // "Vol. II", "Vol 3".
        // "print vol. followed by": before a word in lower case its full stop
        // ends no sentence.
        if ((form("vol") || (dot && c == "vol")) && has(i + 1) && opensPlainly(i + 1) &&
            (digitFollows || (!core(i + 1).empty() && core(i + 1).find_first_not_of("IVXLC") == std::string_view::npos) ||
             (dot && !core(i + 1).empty() && isLower(core(i + 1).front())))) {
            return expand(i, "volume", true);
        }
        if (form("mt") && nameFollows(i)) return expand(i, "mount", true);
        if (form("ft") && nameFollows(i)) return expand(i, "fort", true);
        if (form("ave")) return expand(i, "avenue", quadrantAfterStreet(i + 1));
        if (form("rd")) return expand(i, "road", quadrantAfterStreet(i + 1));
        // "14 Elm Ct.": a court after its street's name.
        if (form("ct") && dot && i > 0 && !core(i - 1).empty() && isUpper(core(i - 1).front()) && bare(i - 1)) {
            return expand(i, "court", quadrantAfterStreet(i + 1));
        }
        // "$3.20 ea.", "12 ea.": each, after a price or a count.
        if (dot && c == "ea" && i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).back())) return expand(i, "each", goesOn(i));
        if (form("blvd")) return expand(i, "boulevard", quadrantAfterStreet(i + 1));
        // "12 Oak Pl.", "4 Elm Cir.", "9 Bay Ter.": a place, a circle or a
        // terrace after a house's number and its street's name ("See Pl. 4"
        // is a plate).
        const auto housed = [&]() {
            for (std::size_t k = i; k-- > 0 && k + 3 >= i;) {
                if (!bare(k) || core(k).empty()) return false;
                if (isDigit(core(k).front())) return k + 1 < i;
                if (!isUpper(core(k).front()) || !isNameLike(core(k))) return false;
            }
            return false;
        };
        if (dot && housed()) {
            if (form("pl")) return expand(i, "place", quadrantAfterStreet(i + 1));
            if (form("cir")) return expand(i, "circle", quadrantAfterStreet(i + 1));
            if (form("ter") || form("terr")) return expand(i, "terrace", quadrantAfterStreet(i + 1));
        }
        if (form("pkwy")) return expand(i, "parkway", quadrantAfterStreet(i + 1));
        if (form("hwy")) return expand(i, "highway", false);
        // Inside a name ("King Jr. Day", "Davis Jr. sang") the full stop goes
        // with the abbreviation; before a plain sentence opener it ends the
        // sentence.
        if ((form("jr") || form("sr")) && i > 0 && isNameLike(core(i - 1)) && opensPlainly(i)) {
            return expand(i, form("jr") ? "junior" : "senior", goesOn(i));
        }
        // In a job title ("Jr. analyst", "Sr. Mgr. Kim") it says the rank.
        if ((form("jr") || form("sr")) && dot && has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (isLower(core(i + 1).front()) || isOneOf(asciiLowercased(core(i + 1)), kRoles) || acronym(core(i + 1)))) {
            return expand(i, form("jr") ? "junior" : "senior", true);
        }
        // "C++": the language's name, its signs said.
        if (c.size() > 2 && c.ends_with("++") && std::all_of(c.begin(), c.end() - 2, isUpper)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(c.substr(0, c.size() - 2)) + " plus plus"};
        }
        if (auto r = shortTime(i)) return r;
        // "≈ 14 months", "< 12 months", "~ $5": the sign said before a number or
        // an amount; alone elsewhere it is named as a character.
        // "within % Tolerance": a percent sign standing for its word, with no
        // number before it.
        if (c == "%" && opensPlainly(i) && bare(i) && has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
            (isUpper(core(i + 1).front()) || isLower(core(i + 1).front())) &&
            !(i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).back()))) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, "percent"};
        }
        // "Tools > Utilities > Relationship Calculator": a menu's path, a
        // pause between its items, as each opens with a capital; between
        // letters or numbers the sign still compares ("x > y").
        if (c == ">" && opensPlainly(i) && bare(i) && i > 0 && has(i + 1) && menuItem(i - 1) && menuItem(i + 1)) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, ","};
        }
        for (const auto& [sign, words] : kSignsBeforeNumbers) {
            if (c == sign && opensPlainly(i) && bare(i) && has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
                (isDigit(core(i + 1).front()) || std::string_view("$\xE2\xC2").find(core(i + 1).front()) != std::string_view::npos)) {
                return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(words)};
            }
        }
        // "2nd fl.", "Fl. 3": a floor, not fluid ounces.
        if (dot && (c == "fl" || c == "Fl") && !(has(i + 1) && core(i + 1) == "oz") &&
            ((i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).front())) || digitFollows)) {
            return expand(i, "floor", goesOn(i));
        }
        // Weekdays with their full stop: "Mon. to Fri.", "Sat. 8 am"; without
        // it before a date or a time ("Fri 7 Feb") or joined to another
        // ("Sat & Sun"), where the short form is no word ("Sun", "Wed").
        if (c.size() >= 3 && isUpper(c.front())) {
            for (const auto& [day, name] : kWeekdays) {
                if (!form(day)) continue;
                // "Tues", "Thurs", "Weds" are no words: read wherever they stand.
                const bool commaOnly = tokens_[i].coreEnd + 1 == tokens_[i].end && text_[tokens_[i].coreEnd] == ',';
                // "Sun." and "Wed." are words with a full stop too ("follow
                // the Sun."): a weekday only where a day is meant.
                const bool word = day == "sun" || day == "wed";
                if ((dot && (!word || dayMeant(i, digitFollows))) || c.size() >= 4 ||
                    ((bare(i) || commaOnly) && (digitFollows || monthFollows(i))) || (bare(i) && weekdayJoined(i)) ||
                    ordinalBefore(i) || dayCounted(i, !word) || (commaOnly && weekdayJoined(i) && (!word || !wordCueBefore(i)))) {
                    return expand(i, name, goesOn(i));
                }
                break;
            }
        }
        // Not in capitals: "APT." and "INC." are names as often.
        const bool titleCase = dot && !c.empty() && std::none_of(c.begin() + 1, c.end(), isUpper);
        const std::string folded = titleCase ? asciiLowercased(c) : std::string();
        const bool afterNumber = i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).back());
        for (const auto& [word, words] : kDottedWords) {
            if (!titleCase || folded != word) continue;
            // "20 min.": a unit after a number, read with it.
            if (word == "min" && afterNumber) continue;
            // "That was apt.": in lower case a word unless a number follows.
            if (word == "apt" && !isUpper(c.front()) && !digitFollows) continue;
            return expand(i, words, goesOn(i));
        }
        // "Smith & Co.", "Jones Co. will": a company after its name; the
        // full stop before a word in lower case ends no sentence.
        if (form("co") && dot && i > 0 && bare(i - 1) &&
            (core(i - 1) == "&" || isNameLike(core(i - 1))) && !isOneOf(core(i - 1), kNotNames)) {
            return expand(i, "company", goesOn(i));
        }
        // "Rm. 210", "ext. 4402": a room or a line before its number.
        if ((dot || bare(i)) && digitFollows && (form("rm") || c == "rm")) return expand(i, "room", true);
        // "Apt 5C", "Bldg 7", "Apt #12": without their full stop only before
        // a number.
        const bool numberFollows = digitFollows || (has(i + 1) && opensPlainly(i + 1) && core(i + 1).size() > 1 &&
                                                    core(i + 1).front() == '#' && isDigit(core(i + 1)[1]));
        if (bare(i) && numberFollows && (form("apt") || c == "apt")) return expand(i, "apartment", true);
        if (bare(i) && numberFollows && (form("bldg") || c == "bldg")) return expand(i, "building", true);
        // "per cl. 9.1": a contract's clause before its number; "75 cl." after
        // one is centilitres.
        const bool numberBefore = i > 0 && !core(i - 1).empty() && isDigit(core(i - 1).back());
        if (dot && digitFollows && !numberBefore && (form("cl") || c == "cl" || form("cls") || c == "cls")) {
            return expand(i, c.size() == 2 ? "clause" : "clauses", true);
        }
        // "Mk II", "Mk. 4": a model's mark.
        const bool romanNext = has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
                               core(i + 1).find_first_not_of("IVXL") == std::string_view::npos;
        if (form("mk") && (digitFollows || romanNext)) return expand(i, "mark", true);
        if ((dot || bare(i)) && digitFollows && (form("ext") || c == "ext")) return expand(i, "extension", true);
        // "555-0184 x207": an extension after the number it is dialled from
        // (a lone "x3" elsewhere is a multiple).
        if (c.size() >= 3 && c.size() <= 6 && (c.front() == 'x' || c.front() == 'X') &&
            std::all_of(c.begin() + 1, c.end(), isDigit) && i > 0 && opensPlainly(i) && core(i - 1).size() >= 4 &&
            std::all_of(core(i - 1).end() - 4, core(i - 1).end(), isDigit) &&
            ((core(i - 1).size() == 4 && i > 1 && core(i - 2).size() == 3 &&
              std::all_of(core(i - 2).begin(), core(i - 2).end(), isDigit)) ||
             (core(i - 1).size() > 4 && core(i - 1)[core(i - 1).size() - 5] == '-'))) {
            return Reading{tokens_[i].coreBegin, tokens_[i].coreBegin + 1, "extension "};
        }
        // "Ste. 1200": a suite before its number.
        if ((dot || bare(i)) && digitFollows && form("ste")) return expand(i, "suite", true);
        // "55 W. 46th St.", "12 N. Main St.": a point of the compass between a
        // house's number and its street ("12 E. Smith" is an initial).
        // "E 42nd St", "on W. 57th St.": before a numbered street and its kind
        // it is one too, with or without its full stop.
        const bool numberedStreet = has(i + 2) && opensPlainly(i + 1) && bare(i + 1) && core(i + 1).size() >= 3 &&
                                    isDigit(core(i + 1).front()) && !englishTokens::ordinalSuffix(core(i + 1).substr(0, core(i + 1).size() - 2)).empty() &&
                                    core(i + 1).substr(core(i + 1).size() - 2) == englishTokens::ordinalSuffix(core(i + 1).substr(0, core(i + 1).size() - 2)) &&
                                    englishTokens::isStreetKind(core(i + 2));
        if (c.size() == 1 && std::string_view("NSEW").find(c.front()) != std::string_view::npos && opensPlainly(i) &&
            ((dot && i > 0 && !core(i - 1).empty() && std::all_of(core(i - 1).begin(), core(i - 1).end(), isDigit) && has(i + 1) &&
              opensPlainly(i + 1) && !core(i + 1).empty() &&
              (isDigit(core(i + 1).front()) || (isUpper(core(i + 1).front()) && has(i + 2) && englishTokens::isStreetKind(core(i + 2))))) ||
             ((dot || bare(i)) && numberedStreet))) {
            constexpr std::array<std::pair<char, std::string_view>, 4> kPoints{{{'N', "North"}, {'S', "South"}, {'E', "East"}, {'W', "West"}}};
            for (const auto& [letter, point] : kPoints) {
                if (c.front() == letter) return expand(i, point, true);
            }
        }
        // "Roe v. Wade", "cats v. dogs".
        if (dot && c == "v" && i > 0 && bare(i - 1) && has(i + 1)) return expand(i, "versus", true);
        if (opensPlainly(i)) {
            for (const auto& [word, words] : kChatWords) {
                if (c == word) return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(words)};
            }
            // Capitalised, only opening a sentence ("Pls call").
            if (c.size() <= 6 && isUpper(c.front()) && std::none_of(c.begin() + 1, c.end(), isUpper)) {
                const std::string lower = asciiLowercased(c);
                for (const auto& [word, words] : kChatWords) {
                    if (lower != word || !opensSentenceAt(i)) continue;
                    std::string out(words);
                    out.front() = static_cast<char>(out.front() - 'a' + 'A');
                    return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, out};
                }
            }
            for (const auto& [word, words] : kPeriodChanges) {
                if (c == word) return Reading{tokens_[i].coreBegin, tokens_[i].coreEnd, std::string(words)};
            }
        }
        // Months with their full stop and no day: "in Sept. next year". Read
        // while the sentence goes on or a word naming a time stands before;
        // "Jan." ending a sentence alone is as often a name.
        if (dot) {
            const bool cued = i > 0 && opensPlainly(i - 1) && bare(i - 1) && isOneOf(asciiLowercased(core(i - 1)), kMonthCues);
            for (const auto& [month, name] : kMonths) {
                if (form(month) && (goesOn(i) || cued)) return expand(i, name, goesOn(i));
            }
        }
        // "(Sep 1989)", "Mar 2026": a month written short before a year, no
        // day between.
        if (!dot && bare(i) && has(i + 1) && opensPlainly(i + 1) && core(i + 1).size() == 4 &&
            std::all_of(core(i + 1).begin(), core(i + 1).end(), isDigit) &&
            (core(i + 1).starts_with("1") || core(i + 1).starts_with("20"))) {
            for (const auto& [month, name] : kMonths) {
                if (form(month) && !std::all_of(c.begin(), c.end(), isUpper)) return expand(i, name, true);
            }
        }
        // Chapters and sections before their number: "Ch. 3", "Sec. 4", "ch. IV".
        const bool romanFollows = has(i + 1) && opensPlainly(i + 1) && !core(i + 1).empty() &&
                                  core(i + 1).find_first_not_of("IVXLC") == std::string_view::npos;
        if ((digitFollows || romanFollows) && (form("ch") || (dot && c == "ch"))) return expand(i, "chapter", true);
        if ((digitFollows || romanFollows) && (form("sec") || (dot && c == "sec"))) return expand(i, "section", true);
        // A revision before its number: "TIFF Rev. 6.0", "rev. 2"; before a
        // name it is the rank.
        if (digitFollows && dot && (c == "Rev" || c == "rev")) return expand(i, "revision", true);
        // References before a number: "Fig. 3", "p. 42", "pp. 10-20".
        if (digitFollows && (form("fig") || c == "fig") && (dot || isUpper(c.front()))) return expand(i, "figure", true);
        if (digitFollows && (form("figs") || c == "figs") && (dot || isUpper(c.front()))) return expand(i, "figures", true);
        // "Art. 5", "Eq. 3", "eq. 3": an article or an equation, with the
        // full stop; "art." in lower case may end a sentence before a count.
        if (digitFollows && dot && form("art")) return expand(i, "article", true);
        if (digitFollows && dot && (form("eq") || c == "eq")) return expand(i, "equation", true);
        if (digitFollows && dot && c == "p") return expand(i, "page", true);
        if (digitFollows && dot && c == "pp") return expand(i, "pages", true);
        // "pg. 102", "pgs. 4-9": the page written short as notes and citations do.
        if (digitFollows && (dot || bare(i)) && (c == "pg" || c == "Pg")) return expand(i, "page", true);
        if (digitFollows && (dot || bare(i)) && (c == "pgs" || c == "Pgs")) return expand(i, "pages", true);
        // "ETC" and "VS" without a full stop are more often names ("VS Code").
        const std::string lower = asciiLowercased(c);
        // After "slash" it is a directory a spoken path names ("slash etc").
        const bool inPath = i > 0 && core(i - 1) == "slash";
        if ((c == "etc" && !inPath) || (dot && lower == "etc")) return expand(i, "et cetera", false);
        if (c == "vs" || (dot && lower == "vs")) return expand(i, "versus", true);
        // "eg." and "ie." with one full stop are as common in notes and manuals.
        const bool shortLatin = lower == "e.g" || lower == "i.e" || ((lower == "eg" || lower == "ie") && c != "EG" && c != "IE");
        if (dot && shortLatin) return expand(i, lower.front() == 'e' ? "for example" : "that is", false);
        // "£68k p.a.", "4% p.a.": yearly after an amount ("a P.A." is a person).
        if (dot && c == "p.a" && i > 0 && core(i - 1).find_first_of("0123456789") != std::string_view::npos) {
            return expand(i, "per annum", goesOn(i));
        }
        return std::nullopt;
    }

    // "wk 48", "3-yr", "2 hrs": a unit of time written short, in lower case.
    std::optional<Reading> shortTime(std::size_t i) const {
        const std::string_view c = core(i);
        std::size_t at = 0;
        // Joined to its number: "3-yr".
        if (const std::size_t hyphen = c.rfind('-'); hyphen != std::string_view::npos && hyphen > 0 && isDigit(c[hyphen - 1])) {
            at = hyphen + 1;
        }
        const std::string_view unit = c.substr(at);
        const bool counted = i > 0 && bare(i - 1) && !core(i - 1).empty() &&
                             (isDigit(core(i - 1).back()) || core(i - 1).back() == '+');
        for (const auto& [written, one, many] : kShortTimes) {
            if (unit != written) continue;
            if (written == "mo" && at == 0 && !counted && !dotted(i)) return std::nullopt;
            if (written == "pts" && (at != 0 || !counted)) return std::nullopt;
            // Apart from their number they are left to the number's unit rules ("20 min.").
            if ((written.starts_with("min") || written.starts_with("sec") || written == "mi" || written == "ft") && at == 0) {
                return std::nullopt;
            }
            // "3 mo." is months, "a 3-yr term" and "1 hr" one of it.
            const bool plural = at == 0 && counted && core(i - 1) != "1" && !measureBeforeNoun(i, true);
            std::string word(plural ? many : one);
            // A plural spelling stays plural alone ("wks 3-4"), not after one ("1 wks").
            if (!plural && at == 0 && counted && core(i - 1) == "1" && one == many) word.pop_back();
            Reading r{tokens_[i].coreBegin + at, tokens_[i].coreEnd, word};
            if (dotted(i) && tokens_[i].coreEnd + 1 == tokens_[i].end && goesOn(i)) ++r.to;
            return r;
        }
        return std::nullopt;
    }

    bool monthFollows(std::size_t i) const {
        if (!has(i + 1) || !opensPlainly(i + 1)) return false;
        std::string_view next = core(i + 1);
        if (next.ends_with('.')) next.remove_suffix(1);
        const std::string folded = asciiLowercased(next);
        for (const auto& [month, name] : kMonths) {
            if (folded == month || folded == asciiLowercased(name)) return true;
        }
        return folded == "may";
    }

    bool isWeekdayForm(std::size_t i) const {
        if (!has(i)) return false;
        const std::string_view c = core(i);
        for (const auto& [day, name] : kWeekdays) {
            if (isCapitalisedForm(c, day, dotted(i))) return true;
        }
        return false;
    }

    // A menu's item beside a ">": a word of two letters or more opening
    // with a capital.
    bool menuItem(std::size_t k) const {
        const std::string_view w = core(k);
        return w.size() >= 2 && isUpper(w.front()) && std::all_of(w.begin(), w.end(), [](char ch) {
                   return isUpper(ch) || isLower(ch) || ch == '-' || ch == '\'';
               });
    }

    // Whether "Sun." or "Wed." at token `i` names a day. A date or a time
    // after it or another weekday beside it ("Mon., Wed., Fri.", "Sat. and
    // Sun.") says so; after an article, a possessive or "with" ("follow the
    // Sun.", "conjunction with Sun.") it is the word, as a day takes none.
    static constexpr std::array<std::string_view, 10> kWordCues{"the", "a",   "our",   "your", "their",
                                                                "his", "her", "its", "with", "of"};
    bool wordCueBefore(std::size_t i) const { return i > 0 && isOneOf(asciiLowercased(core(i - 1)), kWordCues); }

    bool dayMeant(std::size_t i, bool digitFollows) const {
        if (digitFollows || monthFollows(i) || weekdayJoined(i)) return true;
        for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
            const std::string other = asciiLowercased(core(i - back));
            if (isWeekdayForm(i - back) && other != "sun" && other != "wed") return true;
        }
        return !wordCueBefore(i);
    }

    // "the 3rd Thu", "1st & 3rd Mon": a weekday's place in its month, so a
    // day is meant.
    bool ordinalBefore(std::size_t i) const {
        if (i == 0 || !bare(i - 1) || !opensPlainly(i)) return false;
        const std::string_view w = core(i - 1);
        std::size_t digits = 0;
        while (digits < w.size() && isDigit(w[digits])) ++digits;
        if (digits == 0 || digits > 2 || w.size() != digits + 2) return false;
        const std::string suffix = asciiLowercased(w.substr(digits));
        return suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th";
    }

    // "Sat & Sun", "Mon and Wed": two short weekdays joined.
    bool weekdayJoined(std::size_t i) const {
        const auto joiner = [&](std::size_t k) { return has(k) && plain(k) && (core(k) == "&" || core(k) == "and" || core(k) == "or"); };
        // "Tue, Thu", "Mon, Wed, Fri": a comma between them.
        const auto commaAfter = [&](std::size_t k) { return tokens_[k].coreEnd + 1 == tokens_[k].end && text_[tokens_[k].coreEnd] == ','; };
        return (joiner(i + 1) && isWeekdayForm(i + 2)) || (i >= 2 && joiner(i - 1) && isWeekdayForm(i - 2)) ||
               (commaAfter(i) && isWeekdayForm(i + 1)) || (i >= 1 && commaAfter(i - 1) && isWeekdayForm(i - 1));
    }

    // "every other Tue", "each Fri", "next Sat": a word that counts days
    // before it, or "at" and a time after it ("Tue at 10am"; "the Sun at 5"
    // is the word, so not for "Sun" and "Wed"; after an article neither is
    // a day in a list either).
    bool dayCounted(std::size_t i, bool timeMayFollow) const {
        static constexpr std::array<std::string_view, 4> kCounting{"every", "each", "next", "other"};
        if (i > 0 && bare(i - 1) && isOneOf(asciiLowercased(core(i - 1)), kCounting)) return true;
        return timeMayFollow && bare(i) && has(i + 2) && plain(i + 1) && core(i + 1) == "at" && opensPlainly(i + 2) && !core(i + 2).empty() &&
               isDigit(core(i + 2).front());
    }

    bool plain(std::size_t i) const { return bare(i) && opensPlainly(i); }

    // A house number or a numbered street: "42", "5th".
    static bool isPlaceNumber(std::string_view word) {
        std::size_t digits = 0;
        while (digits < word.size() && isDigit(word[digits])) ++digits;
        if (digits == 0 || digits > 5) return false;
        const std::string_view suffix = word.substr(digits);
        return suffix.empty() || suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th";
    }

    // A capitalised word after token i-1's full stop that opens a new
    // sentence ("Main St. Then we...") rather than a name.
    bool sentenceStart(std::size_t i) const {
        return i > 0 && dotted(i - 1) && englishTokens::opensSentence(core(i));
    }

    // Token i is a city's quarter ("NW") after the kind of a street, written
    // short or whole, with or without its full stop.
    bool quadrantAfterStreet(std::size_t i) const {
        if (!has(i) || i == 0 || !opensPlainly(i)) return false;
        const std::string_view c = core(i);
        if (c != "NW" && c != "NE" && c != "SW" && c != "SE") return false;
        const std::string_view street = core(i - 1);
        return !street.empty() && isUpper(street.front()) && englishTokens::isStreetKind(street);
    }

    // Token i is a city's quarter before a street's name or number and its
    // kind: "SW 8th St.", "NE Alberta St".
    bool quadrantBeforeStreet(std::size_t i) const {
        if (!has(i + 2) || !opensPlainly(i) || !bare(i)) return false;
        const std::string_view c = core(i);
        if (c != "NW" && c != "NE" && c != "SW" && c != "SE") return false;
        const std::string_view name = core(i + 1);
        if (name.empty() || !bare(i + 1) || !(isUpper(name.front()) || isDigit(name.front()))) return false;
        return englishTokens::isStreetKind(core(i + 2));
    }

    // The text goes on after token i: a word follows that does not plainly
    // open a new sentence.
    bool goesOn(std::size_t i) const { return has(i + 1) && !englishTokens::opensSentence(core(i + 1)); }

    // The abbreviation of token i read as `words`. Its full stop goes with it
    // when a name or number follows, or the sentence plainly goes on; it stays
    // as the sentence's own full stop at the end or before a capital.
    Reading expand(std::size_t i, std::string_view words, bool continues) const {
        std::size_t to = tokens_[i].coreEnd;
        if (dotted(i)) {
            const bool last = !has(i + 1);
            const bool followedByLower = has(i + 1) && !isUpper(core(i + 1).empty() ? ' ' : core(i + 1).front());
            const bool marksAfter = tokens_[i].coreEnd + 1 < tokens_[i].end &&
                                    std::string_view(",;:").find(text_[tokens_[i].coreEnd + 1]) != std::string_view::npos;
            if (!last && (continues || followedByLower || marksAfter)) ++to;
            to = std::max(to, endBeforeMark(i));
        }
        // "… Engineering. Vol. 15": the words open the sentence as the short
        // form did, so the full stop before them is no pause inside one.
        // After another short form ("Bros. Ltd.") the sentence goes on.
        std::string out(words);
        if (!out.empty() && out.front() >= 'a' && out.front() <= 'z' && !core(i).empty() && isUpper(core(i).front()) &&
            i > 0 && opensSentenceAt(i) && !abbreviation(i - 1)) {
            out.front() = static_cast<char>(out.front() - 'a' + 'A');
        }
        return {tokens_[i].coreBegin, to, std::move(out)};
    }
};

}  // namespace

std::string read(std::string_view text) { return Reader(text).run(); }

}  // namespace nimbrel::EnglishWordForms
