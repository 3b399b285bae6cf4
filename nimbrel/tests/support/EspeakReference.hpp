#pragma once

// The Debian package espeak-ng as a sanity reference for the French and
// Spanish front ends: its IPA for lines of text, and a phoneme agreement
// figure. The program is run directly (no shell) on a file in a fresh
// temporary folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace nimbrel::testing {

inline constexpr const char* espeakProgram = "/usr/bin/espeak-ng";

inline bool espeakAvailable() { return ::access(espeakProgram, X_OK) == 0; }

// espeak-ng's IPA for the text of `input` (one clause per output line), or
// none when the program is missing or fails.
inline std::optional<std::vector<std::string>> espeakIpaLines(const std::string& voice, const std::string& input) {
    if (!espeakAvailable()) return std::nullopt;
    std::error_code noTemp;
    std::string pattern = (std::filesystem::temp_directory_path(noTemp) / "espeak-ref-XXXXXX").string();
    const char* folder = noTemp ? nullptr : ::mkdtemp(pattern.data());
    if (folder == nullptr) return std::nullopt;
    const std::filesystem::path dir(folder);
    const std::string inFile = (dir / "in.txt").string();
    const std::string outFile = (dir / "out.txt").string();
    std::ofstream(inFile, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{espeakProgram, "-q", "--ipa", "-v", voice, "-f", inFile};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, espeakProgram, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::vector<std::string> lines;
    if (ok) {
        std::ifstream out(outFile, std::ios::binary);
        for (std::string line; std::getline(out, line);) {
            const auto first = line.find_first_not_of(' ');
            lines.push_back(first == std::string::npos ? std::string() : line.substr(first));
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!ok) return std::nullopt;
    return lines;
}

// espeak-ng's IPA of each text, its clause lines joined by blanks: one run of
// the program, the texts parted by a marker sentence. None when the program
// is missing or the output cannot be parted.
inline std::optional<std::vector<std::string>> espeakIpaOfEach(const std::string& voice,
                                                               const std::vector<std::string>& texts) {
    constexpr std::string_view marker = "Marqueur.";
    const auto markerLines = espeakIpaLines(voice, std::string(marker) + "\n");
    if (!markerLines || markerLines->size() != 1) return std::nullopt;
    std::string input;
    for (const auto& text : texts) {
        input += text;
        if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') input += '.';
        input += "\n";
        input += marker;
        input += "\n";
    }
    const auto lines = espeakIpaLines(voice, input);
    if (!lines) return std::nullopt;
    std::vector<std::string> out;
    std::string current;
    for (const auto& line : *lines) {
        if (line == markerLines->front()) {
            out.push_back(current);
            current.clear();
        } else if (!line.empty()) {
            if (!current.empty()) current += ' ';
            current += line;
        }
    }
    if (out.size() != texts.size()) return std::nullopt;
    return out;
}

// The text without espeak-ng's language switches such as "(en)" and "(fr)".
inline std::string withoutLanguageSwitches(std::string_view ipa) {
    std::string out;
    for (std::size_t i = 0; i < ipa.size(); ++i) {
        if (ipa[i] == '(') {
            const auto close = ipa.find(')', i);
            if (close != std::string_view::npos && close - i <= 8) {
                i = close;
                continue;
            }
        }
        out += ipa[i];
    }
    return out;
}

// Phoneme letters of an IPA string for comparison: stress and length marks,
// blanks, punctuation and linking hyphens removed (language switches are
// removed first with withoutLanguageSwitches).
inline std::u32string comparablePhonemes(std::u32string_view ipa) {
    std::u32string out;
    for (const char32_t c : ipa) {
        const bool ascii = c < 0x80;
        if (ascii && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
        if (c == U'ˈ' || c == U'ˌ' || c == U'ː' || c == U'“' || c == U'”' || c == U'«' || c == U'»' || c == U'—' ||
            c == U'…' || c == U'’' || c == U'¿' || c == U'¡' || c == U'‿') {
            continue;
        }
        out += c;
    }
    return out;
}

// English phonemes folded to broad ones, where two transcriptions of one
// sound part by habit alone: flaps as t, the reduced vowels as ɪ or ə, ɚ as
// əɹ, the open back vowels as ɑ, oʊ as o (and, with `oBeforeR`, the o of
// "four" as the ɑ of "forty"), glottal stops and syllabic marks left out;
// then as comparablePhonemes.
inline std::u32string broadEnglishPhonemes(std::u32string_view phonemes, bool oBeforeR = false) {
    std::u32string out;
    for (std::size_t i = 0; i < phonemes.size(); ++i) {
        const char32_t c = phonemes[i];
        switch (c) {
            case U'ɾ': out += U't'; break;
            case U'ᵻ': out += U'ɪ'; break;
            case U'ɐ':
            case U'ʌ':
            case U'ɜ': out += U'ə'; break;
            case U'ɚ': out += U"əɹ"; break;
            case U'ɔ':
            case U'ɒ': out += U'ɑ'; break;
            case U'g': out += U'ɡ'; break;
            case U'ʔ':
            case U'\u0329': break;
            case U'o':
                if (oBeforeR && i + 1 < phonemes.size() && phonemes[i + 1] == U'ɹ') {
                    out += U'ɑ';
                } else {
                    out += U'o';
                    if (i + 1 < phonemes.size() && phonemes[i + 1] == U'ʊ') ++i;
                }
                break;
            default: out += c;
        }
    }
    return comparablePhonemes(out);
}

// Kokoro's Spanish phonemes in the reference's letters (its diphthongs and
// affricate written out, its lax vowels as plain ones), then as
// comparablePhonemes.
inline std::u32string comparableSpanishPhonemes(std::u32string_view phonemes) {
    std::u32string out;
    for (const char32_t c : phonemes) {
        switch (c) {
            case U'I': out += U"ai"; break;
            case U'W': out += U"au"; break;
            case U'A': out += U"ei"; break;
            case U'ɪ': out += U'i'; break;
            case U'ʊ': out += U'u'; break;
            case U'ɛ': out += U'e'; break;
            case U'ʧ': out += U"tʃ"; break;
            default: out += c;
        }
    }
    return comparablePhonemes(out);
}

// Edit distance over scalars.
inline std::size_t scalarDistance(std::u32string_view a, std::u32string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace nimbrel::testing
