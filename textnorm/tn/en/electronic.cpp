/*
 * Turns e-mail addresses, web addresses, bare domains, IPv4 addresses and slash-joined words into
 * spoken words, and returns nothing for other text. parse tries the forms in a fixed order; the
 * address forms then go to render_domain_path, which reads host labels and a path, or to
 * render_remainder, which reads a run of text with its separators. Both cut the text into labels
 * for render_label, which passes letter runs to case_word for the choice of case. The
 * explicit_address flag travels down this chain unchanged, and nothing is kept between calls.
 */
#include "tn/en/electronic.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::electronic {
namespace {

// The word lists are compared by exact match with text that was lowered first, so a new entry in
// any of them must be in lower case.
constexpr std::array<std::string_view, 4> PROTOCOL_UPPER = {"http", "https", "www", "ftp"};
constexpr std::array<std::string_view, 10> GTLD = {"com", "org", "net", "edu", "gov",
                                                   "mil", "int", "info", "biz", "io"};
constexpr std::array<std::string_view, 36> CCTLD = {
    "de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
    "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
    "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
constexpr std::array<std::string_view, 5> BRAND = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
constexpr std::array<std::string_view, 8> EXT_UPPER = {"html", "htm", "xml", "css",
                                                       "json", "php", "asp", "sql"};
constexpr std::array<std::string_view, 16> WORDS = {
    "drive",     "sim",        "early",    "access", "program", "rtx",
    "developer", "basepod",    "cuda",     "cv",     "enterprise", "services",
    "nvidia",    "dgx",        "pro",      "help"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

std::string_view symbol_word(char c) {
    switch (c) {
    case '-': return "dash";
    case '_': return "underscore";
    case '&': return "ampersand";
    case '+': return "plus";
    case '~': return "tilde";
    // An empty view means the character has no spoken form; render_label then drops it.
    default: return {};
    }
}

// Longest-prefix split of a run-together word into dictionary words.
std::optional<std::vector<std::string_view>> split_words(std::string_view word) {
    // The pieces are views into word, so the caller's string must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos < word.size()) {
        std::size_t best = 0;
        for (std::string_view entry : WORDS) {
            if (entry.size() > best && word.substr(pos).starts_with(entry)) best = entry.size();
        }
        // One unknown stretch fails the whole split, and an earlier choice is not revisited. The
        // longest entry wins at each position, so "programhelp" gives "program" and "help",
        // although "pro" also matches.
        if (best == 0) return std::nullopt;
        pieces.push_back(word.substr(pos, best));
        pos += best;
    }
    return pieces;
}

std::string join_pieces(const std::vector<std::string>& pieces) { return util::join(pieces, " "); }

}  // namespace

std::string_view digit_word(char c) {
    static constexpr std::array<std::string_view, 10> DIGITS = {
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    if (!util::is_digit(c)) return {};
    return DIGITS[static_cast<std::size_t>(c - '0')];
}

// Works on a lowered copy, so the case as written is lost. The first rule that matches decides,
// which makes the order of the tests matter.
std::string case_word(std::string_view word, bool explicit_address, bool top_level_label) {
    const std::string w = util::to_lower(word);
    // The last host label is kept whole. Elsewhere in an explicit address "earlyaccess" becomes
    // "early access", while a word that is a single entry goes on to the lists below.
    if (explicit_address && !top_level_label) {
        if (const auto pieces = split_words(w); pieces && pieces->size() >= 2) {
            std::vector<std::string> spoken;
            for (std::string_view piece : *pieces) {
                spoken.push_back(contains(BRAND, piece) ? util::to_upper(piece) : std::string(piece));
            }
            return join_pieces(spoken);
        }
    }
    if (w == "jpg") return "jpeg";
    if (contains(PROTOCOL_UPPER, w)) return util::to_upper(w);
    if (explicit_address && contains(BRAND, w)) return util::to_upper(w);
    // Some country codes are also plain words, such as "in", "it" or "no". They are raised only in
    // an explicit address or as the last host label; in the path of a bare domain "in" stays "in".
    if (contains(CCTLD, w)) return explicit_address || top_level_label ? util::to_upper(w) : w;
    if (!top_level_label) return w;
    // Only last labels get this far. Listed endings stay lower case; another one such as "dev"
    // becomes "DEV" in an explicit address and stays "dev" in a bare domain.
    if (contains(GTLD, w)) return w;
    return explicit_address ? util::to_upper(w) : w;
}

std::string render_label(std::string_view label, bool explicit_address, bool top_level_label) {
    if (label.empty()) return {};
    if (util::all_letters(label)) return case_word(label, explicit_address, top_level_label);
    // A mixed label is read run by run: letters as words, digits one at a time, symbols by name.
    // "rev2-b" gives "rev two dash b".
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < label.size()) {
        const char c = label[i];
        if (util::is_letter(c)) {
            std::size_t end = i;
            while (end < label.size() && util::is_letter(label[end])) ++end;
            // The last flag is false because a run of letters inside a mixed label is not a whole
            // host ending.
            pieces.push_back(case_word(label.substr(i, end - i), explicit_address, false));
            i = end;
            continue;
        }
        if (util::is_digit(c)) {
            pieces.emplace_back(digit_word(c));
        } else if (const std::string_view word = symbol_word(c); !word.empty()) {
            pieces.emplace_back(word);
        }
        ++i;
    }
    return join_pieces(pieces);
}

std::string render_remainder(std::string_view text, bool explicit_address) {
    std::vector<std::string> pieces;
    std::string buffer;
    // Emits the label gathered so far. An empty buffer adds no piece, so "//" gives just "slash
    // slash".
    auto flush = [&] {
        if (buffer.empty()) return;
        pieces.push_back(render_label(buffer, explicit_address, false));
        buffer.clear();
    };
    for (char c : text) {
        if (c == '.' || c == '/' || c == ':') {
            flush();
            pieces.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        } else {
            buffer.push_back(c);
        }
    }
    flush();
    // Only the final piece after a dot counts as a file extension: "index.html" gives "index dot
    // HTML". The size test comes first because size() - 2 would wrap around with fewer than two
    // pieces.
    if (pieces.size() >= 2 && pieces[pieces.size() - 2] == "dot" &&
        contains(EXT_UPPER, util::to_lower(pieces.back()))) {
        pieces.back() = util::to_upper(pieces.back());
    }
    return join_pieces(pieces);
}

std::string render_domain_path(std::string_view text, bool explicit_address) {
    const std::size_t slash = text.find('/');
    // Without a slash, find returns npos and substr takes the whole text as the host.
    const std::string_view host = text.substr(0, slash);
    const auto labels = util::split(host, '.');
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        spoken.push_back(render_label(labels[i], explicit_address, i + 1 == labels.size()));
    }
    std::string out = util::join(spoken, " dot ");
    if (slash != std::string_view::npos) {
        out += " slash " + render_remainder(text.substr(slash + 1), explicit_address);
    }
    return out;
}

bool is_bare_domain(std::string_view text) {
    const auto labels = util::split(text.substr(0, text.find('/')), '.');
    if (labels.size() < 2) return false;
    for (std::string_view label : labels) {
        if (label.empty()) return false;
    }
    const std::string_view top = labels.back();
    // The ending must be two to four letters, so "3.14" is no domain.
    if (top.size() < 2 || top.size() > 4 || !util::all_letters(top)) return false;
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        // One label before the ending needs a letter; this keeps a number followed by a unit, such
        // as "12.km", from being read as a host.
        if (std::any_of(labels[i].begin(), labels[i].end(), util::is_letter)) return true;
    }
    return false;
}

std::optional<std::string> parse_email(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view user = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    // The search stopped at the first "@", so a second one can only be in the domain part, and it
    // rejects the text.
    if (user.empty() || domain.empty() || domain.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> user_parts;
    for (std::string_view part : util::split(user, '.')) {
        // A user part has no host ending, so the last flag is false here, while render_domain_path
        // sets it for the last label of the domain.
        user_parts.push_back(render_label(part, true, false));
    }
    return util::join(user_parts, " dot ") + " at " + render_domain_path(domain, true);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;
    if (!util::is_alnum(text.front())) return std::nullopt;
    // A closing "/" is allowed because a web address may end with one; other punctuation at either
    // edge rejects the text.
    if (!util::is_alnum(text.back()) && text.back() != '/') return std::nullopt;

    // "yes/no", "input / output".
    if (text.find('/') != std::string_view::npos && text.find('.') == std::string_view::npos &&
        text.find('@') == std::string_view::npos && !util::equals_ignore_case(text, "and/or")) {
        std::vector<std::string> parts;
        bool words = true;
        for (std::string_view part : util::split(text, '/')) {
            const std::string_view trimmed = util::trim(part);
            if (!util::all_letters(trimmed)) {
                words = false;
                // A part that is not all letters, as in "1/2", drops the slash reading but not the
                // text, which goes on to the tests below.
                break;
            }
            parts.push_back(util::to_lower(trimmed));
        }
        if (words) return util::join(parts, " slash ");
    }

    // This must follow the slash reading, which accepts spaces around "/". None of the forms below
    // may hold white space.
    if (util::contains_white_space(text)) return std::nullopt;

    // IPv4: four groups of one to three digits, read digit by digit.
    if (const auto groups = util::split(text, '.'); groups.size() == 4 &&
        std::all_of(groups.begin(), groups.end(),
                    [](std::string_view g) { return g.size() <= 3 && util::all_digits(g); })) {
        // A group keeps its digits as written: "192" gives "one nine two".
        std::vector<std::string> spoken;
        for (std::string_view group : groups) spoken.push_back(spell_digits(group));
        return util::join(spoken, " dot ");
    }

    // Text with "@" ends here whatever parse_email returns, so it never reaches the protocol
    // tests.
    if (text.find('@') != std::string_view::npos) return parse_email(text);

    const std::string lower = util::to_lower(text);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PROTOCOLS = {{
        {"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}}};
    for (const auto& [name, spoken] : PROTOCOLS) {
        if (lower.size() > name.size() && lower.starts_with(name) && lower[name.size()] == ':') {
            return std::string(spoken) + " " + render_remainder(text.substr(name.size()), true);
        }
    }
    if (lower.starts_with("www.")) return render_remainder(text, true);
    if (is_bare_domain(text)) return render_domain_path(text, false);
    return std::nullopt;
}

}  // namespace textnorm::tn::en::electronic
