#include "nimbrel/TTS/Shared/EnglishAddresses.hpp"

#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace nimbrel::EnglishAddresses {

namespace {

const TextRegex& addressRe() {
    static const TextRegex re(
        // e-mail, with the scheme a link writes before it
        R"re((?<![\w.@/:-])(?:(?:mailto:)?[A-Za-z0-9](?:[A-Za-z0-9._%+-]*[A-Za-z0-9])?@)re"
        R"re([A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+)re"
        // scheme or www
        R"re(|(?:(?:https?|ftp)://|www\.)[^\s"'<>()\[\]]*[A-Za-z0-9/])re"
        // host and path, from the start of a name only (a retry inside a
        // long word would cost time with the square of its length)
        R"re(|(?<![A-Za-z0-9])[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*)re"
        R"re(\.[A-Za-z]{2,6}/[^\s"'<>()\[\]]*[A-Za-z0-9/])re"
        // a file's path from the root, two names deep at least ("/etc/hosts",
        // "/usr/local/"); "and/or" or "km/h" start inside a word
        R"re(|(?<![\w./:-])(?:/[A-Za-z0-9_][A-Za-z0-9_.+\-]*){2,}/?(?![\w/])))re");
    return re;
}

// "local" names a device on the home network, as manuals of home servers and
// printers write it ("freedombox.local").
constexpr std::array<std::string_view, 22> kTopLevelDomains{"com", "net", "org", "io",  "co",  "uk",  "au",
                                                            "ca",  "in",  "de",  "nz",  "ie",  "us",  "biz",
                                                            "info", "app", "dev", "ai", "eu", "edu", "gov", "local"};

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Hosts alone, in lower case, under a common top-level domain
// ("status.example.net"); "node.js" or "notes.txt" are files. Found from
// each full stop that such a domain follows, walking back over the host
// (at most the 253 characters a host may have), so text without one costs a
// single pass.
std::vector<Found> bareHosts(std::string_view text) {
    std::vector<Found> found;
    std::size_t claimed = 0;
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        std::size_t end = dot + 1;
        while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
        const std::string_view label = text.substr(dot + 1, end - dot - 1);
        if (label.empty() || (end < text.size() && (isAlnum(text[end]) || text[end] == '-'))) continue;
        if (end + 1 < text.size() && text[end] == '.' && isAlnum(text[end + 1])) continue;
        if (std::find(kTopLevelDomains.begin(), kTopLevelDomains.end(), label) == kTopLevelDomains.end()) continue;
        std::size_t begin = dot;
        while (begin > 0 && dot - begin < 253 && isHostChar(text[begin - 1])) --begin;
        if (begin < claimed || begin == dot || (begin > 0 && (isHostChar(text[begin - 1]) || text[begin - 1] == '@' ||
                                                              text[begin - 1] == '/' || isAlnum(text[begin - 1])))) {
            continue;
        }
        // Labels start and end with a letter or a digit: no "..", "-x" or "x-".
        // A domain and all below it is written with a full stop before it
        // (".example.com", as cookies name one), after a blank or a quote.
        std::string_view host = text.substr(begin, dot - begin);
        if (host.size() > 1 && host.front() == '.' && (begin == 0 || text[begin - 1] == ' ' || text[begin - 1] == '"')) {
            host.remove_prefix(1);
        }
        if (!isAlnum(host.front()) || !isAlnum(host.back()) || host.find("..") != std::string_view::npos ||
            host.find("-.") != std::string_view::npos || host.find(".-") != std::string_view::npos ||
            std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
            continue;
        }
        found.push_back({begin, end});
        claimed = end;
    }
    return found;
}

}  // namespace

namespace {

std::string digitRun(std::string_view run) {
    std::string words = SayAsInterpreter::interpret(run, run.size() > 1 && run.front() == '0' ? "digits" : "cardinal");
    for (char& c : words) {
        if (c == '-') c = ' ';
    }
    if (words.empty() || words.find_first_of("0123456789") != std::string::npos) return std::string(run);
    return words;
}

}  // namespace

std::string numberPart(std::string_view part) {
    // "sam99": the letters as they are, then the number.
    std::string out;
    for (std::size_t at = 0; at < part.size();) {
        const bool digit = part[at] >= '0' && part[at] <= '9';
        std::size_t end = at;
        while (end < part.size() && (part[end] >= '0' && part[end] <= '9') == digit) ++end;
        if (!out.empty()) out += ' ';
        out += digit ? digitRun(part.substr(at, end - at)) : std::string(part.substr(at, end - at));
        at = end;
    }
    return out;
}

namespace {

// Copyright and changelog lines write an address inside angle brackets
// ("<jane@example.org>"): the brackets go with it and are not said.
std::vector<Found> withBrackets(std::string_view text, std::vector<Found> found) {
    for (Found& f : found) {
        if (f.begin > 0 && text[f.begin - 1] == '<' && f.end < text.size() && text[f.end] == '>') {
            --f.begin;
            ++f.end;
        }
    }
    return found;
}

}  // namespace

std::vector<Found> find(std::string_view text) {
    std::vector<Found> found;
    for (const auto& match : addressRe().findAll(text)) found.push_back({match.begin, match.end});
    const auto hosts = bareHosts(text);
    if (hosts.empty()) return withBrackets(text, std::move(found));
    std::vector<Found> all;
    std::size_t next = 0;
    for (const auto& match : hosts) {
        while (next < found.size() && found[next].end <= match.begin) all.push_back(found[next++]);
        if (next < found.size() && found[next].begin < match.end) continue;  // inside another address
        all.push_back({match.begin, match.end});
    }
    all.insert(all.end(), found.begin() + static_cast<std::ptrdiff_t>(next), found.end());
    return withBrackets(text, std::move(all));
}

std::string spoken(std::string_view address, const std::function<std::string(std::string_view)>& digits) {
    static constexpr std::array<std::pair<char, std::string_view>, 13> marks{{
        {'@', "at"}, {'.', "dot"}, {'/', "slash"}, {':', "colon"}, {'_', "underscore"}, {'-', "dash"},
        {'?', "question mark"}, {'=', "equals"}, {'&', "and"}, {'#', "hash"}, {'%', "percent"}, {'+', "plus"},
        {'~', "tilde"},
    }};
    std::string out = " ";
    std::size_t at = 0;
    // "mailto:" only marks a link: the address is what is said.
    if (address.starts_with("mailto:")) at = 7;
    while (at < address.size()) {
        std::size_t end = at;
        while (end < address.size() && isAlnum(address[end])) ++end;
        if (end > at) {
            std::string folded(address.substr(at, end - at));
            for (char& c : folded) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            const std::size_t schemeAt = address.starts_with('<') ? 1 : 0;
            const bool spelled = (at == schemeAt && (folded == "http" || folded == "https" || folded == "ftp")) ||
                                 folded == "www";
            if (spelled) {
                for (const char c : folded) (out += c) += ' ';
            } else {
                const std::string_view run = address.substr(at, end - at);
                const bool hasDigit = run.find_first_of("0123456789") != std::string_view::npos;
                // A port of three digits or more is said digit by digit
                // ("colon eight four four three"), never as a quantity.
                const bool port = at > 0 && address[at - 1] == ':' && run.size() >= 3 &&
                                  std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (port) {
                    out += SayAsInterpreter::interpret(run, "digits");
                } else {
                    out += hasDigit ? digits(run) : std::string(run);
                }
                out += ' ';
            }
            at = end;
            continue;
        }
        for (const auto& [mark, word] : marks) {
            if (address[at] == mark) (out += word) += ' ';
        }
        ++at;
    }
    return out;
}

std::string read(std::string_view text) {
    const auto found = find(text);
    if (found.empty()) return std::string(text);
    std::string out;
    std::size_t copied = 0;
    for (const Found& f : found) {
        out.append(text.substr(copied, f.begin - copied));
        out += spoken(text.substr(f.begin, f.end - f.begin), numberPart);
        copied = f.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace nimbrel::EnglishAddresses
