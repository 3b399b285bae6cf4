// Cost per byte of every text front end as its input grows: 1 KB, 100 KB and
// 1 MB in one call, for these kinds of input:
//
// - text: ordinary prose of the front end's language, the paragraphs of the
//   Debian Reference's pages in that language (markup stripped) one a line,
//   repeated when the pages hold less than the size;
// - token: one long token, the letters of that text without anything between
//   them (every scalar ICU calls alphabetic, so Han and kana too);
// - digits: one long run of ASCII digits (1234567891011...);
// - hostile shapes (`--kinds=hostile` for all, or by name): one unit repeated
//   to the size, e.g. spaces, newlines, "....", "@", "$", "%", "°", "(",
//   kanji, kana, hangul, emoji, lone combining accents, "1,000", "1.",
//   "12:34:", "XIV", "M", "Mr. ", "e.g. ", glued URLs and e-mails, "5kg",
//   "a-", "a一", bytes that are not UTF-8 (0xFF, a cut sequence, stray
//   continuation bytes, encoded surrogates, overlong forms), NULs and
//   control characters (see `shapes()`), and distinct words of another
//   script (`foreign-words`: each one unread).
//
// Goal: at every size the time per byte within 1.5 times the 1 KB figure
// (linear), and memory bounded.
//
// Front ends: the shared English normaliser as the front ends call it
// (`english-normalizer`), Orbenne's normaliser (`orbenne-normalizer`) and
// G2P (`orbenne-g2p`, called on the normaliser's text as the Orbenne manager
// calls it, with the CMU dictionary converted at start by
// nimbrel/tools/orbenne_g2p_data.py), the French Kokoro G2P with an empty
// lexicon and the spelling rules as its fallback (`french`), the Spanish one
// with the empty lexicon (`spanish`), the Japanese one on Debian's ipadic
// converted at start (`japanese`) and the Mandarin one on the full-size
// tables of bench/mandarin_bench_tables.py without a g2pW model (`mandarin`);
// also the Kokoro English phonemizer after the shared normaliser, without a
// lexicon or a model, so that every word is one it names as unread
// (`kokoro-english`, not in the default run).
//
// Each measurement runs in a child process forked once the front end is
// loaded and used on a short text: the child calls it once on the 1 KB input
// of the same kind when the measured one is larger (so that mapped
// dictionary pages are in), resets its peak, then calls it on the measured
// input until --min-time of processor time has gone (at least once) and
// reports the best call. The 1 KB figure is the front end called on each of
// the first hundred 1 KB pieces of the input in turn, until --min-time has
// gone: the cost of text fed 1 KB at a time, not of one piece kept hot in
// the caches. The parent kills the child
// past --limit seconds of wall time or --memory-limit MiB of resident
// memory and prints "over limit"; larger sizes of that front end and kind are
// then not run. Times are the child's processor time.
//
// Columns: time per byte (ns), its ratio to the 1 KB figure and the mark
// against 1.5; the child's peak resident memory, and what the measured calls
// added to its resident memory (peak less resident before them), also per
// input byte, with the mark "bounded" when that is at most 16 MiB plus 64
// bytes per input byte; "UTF-8" when every output was well-formed UTF-8.
// Every call is made with a list for the unread words, as the managers make it.
//
// Options: --front-ends=a,b (default all) --kinds=text,token,digits (or
// hostile, or shape names) --sizes=1000,4000,100000,1000000 --limit=20
// --memory-limit=4096 --min-time=0.3 --rounds=1 (each size measured that many
// times, the sizes in turn, the least time kept); --show=N prints what each front end
// gives for each kind's first N bytes, and its unread words, without timing.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPaths.hpp"
#include "bench/BenchSupport.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/DebianReference.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nimbrel;

// A folder made at start, removed when the process that made it ends (the
// children leave with _exit, so only the parent removes it).
struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string& stem) {
        std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
        path = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Returns what the front end gave back, checked to be UTF-8; the words it
// could not read go to the list, as the program's callers ask for them.
using Unread = std::vector<std::string>;
using Call = std::function<std::string(const std::string&, Unread*)>;

struct FrontEnd {
    const char* name;
    const char* language;  // the Debian Reference's page suffix
    std::function<Call()> load;
};

std::unique_ptr<TempFolder> orbenneFiles, japaneseFiles, mandarinFiles;

std::vector<FrontEnd> frontEnds() {
    return {
        {"english-normalizer", "en",
         [] { return Call([](const std::string& s, Unread* u) { return EnglishTextNormalizer::normalizeForFrontend(s, u); }); }},
        {"orbenne-normalizer", "en",
         [] { return Call([](const std::string& s, Unread* u) { return OrbenneEnglishNormalizer::normalize(s, u); }); }},
        {"orbenne-g2p", "en",
         [] {
             orbenneFiles = std::make_unique<TempFolder>("bytes-bench-orbenne");
             orvanta::bench::runProgram({"/usr/bin/python3", orvanta::bench::sourceDir() + "/nimbrel/tools/orbenne_g2p_data.py",
                                         orbenneFiles->path.string()});
             auto g2p = std::make_shared<OrbenneG2p>(orbenneFiles->path / OrbenneG2p::lexiconResource,
                                                     orbenneFiles->path / OrbenneG2p::auxResource);
             // As the Orbenne manager calls it: the normaliser, then the G2P on its text.
             return Call([g2p](const std::string& s, Unread* u) {
                 const std::string normalized = OrbenneEnglishNormalizer::normalize(s, u);
                 Unread words;
                 std::string phonemes = g2p->phonemizeNormalized(normalized, &words);
                 const auto fromNormalizer = static_cast<std::ptrdiff_t>(u->size());
                 for (std::string& word : words) {
                     if (std::find(u->begin(), u->begin() + fromNormalizer, word) == u->begin() + fromNormalizer)
                         u->push_back(std::move(word));
                 }
                 return phonemes;
             });
         }},
        {"french", "fr",
         [] {
             auto g2p = std::make_shared<FrenchG2P>(KokoroAneLexicon{}, [](const std::string& word) {
                 return FrenchPhonology::spellingIpa(word);
             });
             return Call([g2p](const std::string& s, Unread* u) { return g2p->phonemize(s, u); });
         }},
        {"spanish", "es",
         [] { return Call([](const std::string& s, Unread* u) { return SpanishG2P::phonemize(s, KokoroAneLexicon::empty, u); }); }},
        {"japanese", "ja",
         [] {
             japaneseFiles = std::make_unique<TempFolder>("bytes-bench-ja");
             orvanta::bench::runProgram({"/usr/bin/python3",
                                         orvanta::bench::sourceDir() + "/nimbrel/tests/support/japanese_dictionary_fixtures.py",
                                         "convert", "/var/lib/mecab/dic/ipadic-utf8", japaneseFiles->path.string(), "8", "7"});
             std::ofstream(japaneseFiles->path / "ja_words.txt") << "です\n";
             auto g2p = std::make_shared<JapaneseG2P>(japaneseFiles->path);
             return Call([g2p](const std::string& s, Unread* u) { return g2p->phonemize(s, u); });
         }},
        {"kokoro-english", "en",
         [] {
             // Without a lexicon or a model no word resolves: what is measured is the
             // shared normaliser and the phonemizer's walk over words it must name as unread.
             auto phonemizer = std::make_shared<KokoroAneEnglishPhonemizer>();
             phonemizer->allowedPunctuation = {".", ",", "!", "?"};
             return Call([phonemizer](const std::string& s, Unread* u) {
                 const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(s, u);
                 return phonemizer->phonemize(
                     normalized, [](const std::string&) { return std::optional<std::vector<std::string>>(); }, u);
             });
         }},
        {"mandarin", "zh-cn",
         [] {
             mandarinFiles = std::make_unique<TempFolder>("bytes-bench-zh");
             const fs::path& dir = mandarinFiles->path;
             orvanta::bench::runProgram(
                 {"/usr/bin/python3", orvanta::bench::sourceDir() + "/bench/mandarin_bench_tables.py", dir.string()});
             auto g2p = std::make_shared<MandarinG2P>(
                 MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin"),
                 MandarinJiebaHmm(MandarinJiebaHmmTables::load(dir)), nullptr);
             return Call([g2p](const std::string& s, Unread* u) { return g2p->phonemize(s, u); });
         }},
    };
}

// The longest prefix of at most `size` bytes that does not cut a UTF-8 sequence.
std::string prefix(const std::string& text, std::size_t size) {
    if (text.size() <= size) return text;
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// `text` repeated up to at least `size` bytes.
std::string filled(const std::string& text, std::size_t size) {
    if (text.empty()) return {};
    std::string out;
    out.reserve(size + text.size());
    while (out.size() < size) out += text;
    return prefix(out, size);
}

std::string proseOf(const std::string& language, std::size_t size) {
    std::string text;
    for (const std::string& paragraph : orvanta::testing::debianReferenceParagraphs(language)) {
        if (paragraph.empty()) continue;
        text += paragraph;
        text += '\n';
    }
    return filled(text, size);
}

std::string lettersOf(const std::string& text) {
    std::string out;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(text)) {
        if (u_isalpha(static_cast<UChar32>(c))) orvanta::platform::appendUtf8(out, c);
    }
    return out;
}

std::string digitsOf(std::size_t size) {
    std::string out;
    for (std::size_t n = 1; out.size() < size; ++n) out += std::to_string(n);
    out.resize(size);
    return out;
}

// Inputs a hostile caller would send: one unit repeated to the size. Cut on
// a whole unit, so a unit that is not UTF-8 on purpose stays whole.
struct Shape {
    const char* name;
    std::string unit;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all{
        {"spaces", " "},
        {"newlines", "\n"},
        {"short-lines", "word\n"},
        {"long-line", "word "},
        {"dots", "."},
        {"dashes", "-"},
        {"bangs", "!"},
        {"ats", "@"},
        {"dollars", "$"},
        {"percents", "%"},
        {"degrees", "\u00B0"},
        {"plus", "+"},
        {"hashes", "#"},
        {"slashes", "/"},
        {"brackets", "("},
        {"quotes", "\""},
        {"guillemets", "\u00AB"},
        {"ellipses", "\u2026"},
        {"kanji", "\u4E00"},
        {"kana", "\u3042"},
        {"katakana-long", "\u30FC"},
        {"hangul", "\uD55C"},
        {"emoji", "\U0001F600"},
        {"combining", "\u0301"},
        {"zero-width", "\u200B"},
        {"thousands", "1,000"},
        {"dotted-digits", "1."},
        {"dashed-digits", "1-2"},
        {"colons", "12:34:"},
        {"slashed-digits", "1/2/"},
        {"spaced-digits", "1 000 "},
        {"decimals", "3.14159"},
        {"fullwidth-digits", "\uFF11"},
        {"arabic-digits", "\u0661"},
        {"roman", "XIV"},
        {"roman-m", "M"},
        {"capitals", "ABC"},
        {"initials", "A.B."},
        {"mr", "Mr. "},
        {"eg", "e.g. "},
        {"urls", "http://a.bc/"},
        {"emails", "a@b.co"},
        {"money", "$1"},
        {"units", "5kg"},
        {"ordinals", "1st2nd3rd"},
        {"signed", "-1"},
        {"hyphen-word", "a-"},
        {"letter-digit", "a1"},
        {"mixed-scripts", "a\u4E00"},
        {"invalid", "\xFF"},
        {"truncated", "\xE2\x82"},
        {"continuations", "\x80"},
        {"surrogates", "\xED\xA0\x80"},
        {"overlong", "\xC0\xAF"},
        {"nuls", std::string(1, '\0')},
        {"controls", "\x01\x1B\x7F"},
        // What later reading rules look for: each must stay linear too.
        {"money-compounds", "$1-a-"},
        {"curly-quotes", "\u201Ca\u201D "},
        {"verses", "A 1:1 "},
        {"year-pairs", "2005/2006 "},
        {"fraction-units", "1/2 oz. "},
        {"trailing-dots", "a... "},
        {"slash-words", "a/b/"},
        {"decades", "1980's "},
        {"named-numerals", "Louis XIV "},
        {"phones", "555-1234 "},
        {"versions", "1.2.3 "},
        {"clock-times", "5:30 p.m. "},
        {"emphasis", "*a* "},
        {"arrows", "\u2192 "},
        {"times-signs", "2\u00D73 "},
        {"centuries", "XIV si\u00E8cle "},
        {"counted-yi", "1 \u8868\u793A"},
        {"dotted-dates", "2024.3.1 "},
        {"dashed-zeros", "1-01-"},
        {"short-year-dates", "15-3-24 "},
    };
    return all;
}

// Distinct words of another script, one after another: no front end reads
// them, so each is an unread word of its own (а, б, ..., аа, аб, ...).
std::string foreignWords(std::size_t size) {
    std::string out;
    for (std::size_t n = 1; out.size() < size; ++n) {
        for (std::size_t k = n; k > 0; k /= 32) orvanta::platform::appendUtf8(out, U'\u0430' + static_cast<char32_t>(k % 32));
        out += ' ';
    }
    return prefix(out, size);
}

std::string repeated(const std::string& unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() + unit.size() <= size) out += unit;
    if (out.empty()) out = unit;
    return out;
}

// Bytes that are not printable ASCII or well-formed UTF-8 shown as \xNN.
std::string escaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length > 1 && i + length <= text.size() && orvanta::platform::isValidUtf8(text.substr(i, length))) {
            out += text.substr(i, length);
            i += length - 1;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

struct Options {
    std::vector<std::string> frontEnds;
    std::vector<std::string> kinds = {"text", "token", "digits"};
    // 4 KB: a long message, read whole by a front end that reads short
    // texts whole; the cost per byte must not jump past the 1 KB figure there.
    std::vector<std::size_t> sizes = {1'000, 4'000, 100'000, 1'000'000};
    double limitSeconds = 20;
    double memoryLimitMiB = 4096;
    double minSeconds = 0.3;
    // Each size measured this many times, the sizes in turn, the least time
    // kept: on a shared machine one measurement can meet a busy moment that
    // the next size does not, and the ratio would then report the load.
    std::size_t rounds = 1;
    std::size_t show = 0;  // print what each kind of this many bytes gives instead of timing
};

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const auto value = [&](const char* name) -> std::optional<std::string> {
            const std::string key = std::string(name) + "=";
            if (arg.rfind(key, 0) != 0) return std::nullopt;
            return arg.substr(key.size());
        };
        if (const auto list = value("--front-ends")) {
            options.frontEnds = splitList(*list);
        } else if (const auto kinds = value("--kinds")) {
            options.kinds = splitList(*kinds);
            if (options.kinds == std::vector<std::string>{"hostile"}) {
                options.kinds.clear();
                for (const Shape& shape : shapes()) options.kinds.push_back(shape.name);
                options.kinds.push_back("foreign-words");
            }
        } else if (const auto sizes = value("--sizes")) {
            options.sizes.clear();
            for (const auto& s : splitList(*sizes)) options.sizes.push_back(std::stoul(s));
            std::sort(options.sizes.begin(), options.sizes.end());
        } else if (const auto limit = value("--limit")) {
            options.limitSeconds = std::stod(*limit);
        } else if (const auto memory = value("--memory-limit")) {
            options.memoryLimitMiB = std::stod(*memory);
        } else if (const auto show = value("--show")) {
            options.show = std::stoul(*show);
        } else if (const auto minimum = value("--min-time")) {
            options.minSeconds = std::stod(*minimum);
        } else if (const auto rounds = value("--rounds")) {
            options.rounds = std::max<std::size_t>(1, std::stoul(*rounds));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--front-ends=a,b] [--kinds=text,token,digits|hostile|SHAPE,...] "
                         "[--sizes=1000,4000,100000,1000000] [--limit=SECONDS] [--memory-limit=MIB] [--min-time=SECONDS] "
                         "[--rounds=N] [--show=BYTES]\nfront ends:",
                         argv[0]);
            for (const auto& f : frontEnds()) std::fprintf(stderr, " %s", f.name);
            std::fprintf(stderr, "\nshapes:");
            for (const Shape& shape : shapes()) std::fprintf(stderr, " %s", shape.name);
            std::fprintf(stderr, " foreign-words\n");
            std::exit(2);
        }
    }
    return options;
}

double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when unknown.
double statusKiB(const std::string& pid, const char* field) {
    std::ifstream status("/proc/" + pid + "/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
    }
    return 0;
}

struct Measure {
    enum class Outcome { measured, overTime, overMemory, failed, skipped } outcome = Outcome::failed;
    double secondsPerByte = 0;
    double peakMiB = 0;
    double addedMiB = 0;
    bool validOutput = true;
    bool refused = false;  // the front end threw its refusal of the text (nothing to say)
    std::string error;
};

// The front end's output, or nothing when it refuses the text (it finds
// nothing to say in it): a refusal is an answer, timed like the others.
std::optional<std::string> refusing(const Call& call, const std::string& text, Unread* unread) {
    try {
        return call(text, unread);
    } catch (const KokoroAneError&) {
        return std::nullopt;
    }
}

// In the child: the time per byte of `inputs`. With one input: warmed up on
// `warmUp` when that is shorter, then the best of calls that last at least
// `minSeconds` together. With several (the reference): called on each in
// turn, round after round, until `minSeconds` have gone, the time over the
// bytes. Writes one line to `fd`.
[[noreturn]] void runChild(const Call& call, const std::string& warmUp, const std::vector<std::string>& inputs,
                           double minSeconds, int fd) {
    std::string line;
    try {
        if (inputs.size() == 1 && inputs.front().size() > warmUp.size()) {
            Unread unread;
            (void)refusing(call, warmUp, &unread);
        }
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const double before = statusKiB("self", "VmRSS");
        double perByte = 0;
        bool valid = true, refused = false;
        if (inputs.size() == 1) {
            double best = 1e300;
            const double start = processSeconds();
            do {
                const double t0 = processSeconds();
                Unread unread;
                const std::optional<std::string> out = refusing(call, inputs.front(), &unread);
                best = std::min(best, processSeconds() - t0);
                valid = valid && (!out || orvanta::platform::isValidUtf8(*out));
                refused = refused || !out;
            } while (processSeconds() - start < minSeconds);
            perByte = best / static_cast<double>(inputs.front().size());
        } else {
            double spent = 0;
            std::size_t bytes = 0;
            for (std::size_t k = 0; spent < minSeconds || bytes == 0; k = (k + 1) % inputs.size()) {
                const double t0 = processSeconds();
                Unread unread;
                const std::optional<std::string> out = refusing(call, inputs[k], &unread);
                spent += processSeconds() - t0;
                valid = valid && (!out || orvanta::platform::isValidUtf8(*out));
                refused = refused || !out;
                bytes += inputs[k].size();
            }
            perByte = spent / static_cast<double>(bytes);
        }
        const double peak = statusKiB("self", "VmHWM");
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "ok %.9g %.1f %.1f %d\n", perByte, peak / 1024.0, (peak - before) / 1024.0,
                      refused ? 2 : valid ? 1 : 0);
        line = buffer;
    } catch (const std::exception& e) {
        line = std::string("error ") + e.what();
        std::replace(line.begin(), line.end(), '\n', ' ');
        line += '\n';
    }
    (void)!::write(fd, line.data(), line.size());
    ::_exit(0);
}

Measure measure(const Call& call, const std::string& warmUp, const std::vector<std::string>& inputs, const Options& options) {
    std::fflush(stdout);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("no pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        ::close(pipeFds[0]);
        runChild(call, warmUp, inputs, options.minSeconds, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    Measure out;
    const auto start = std::chrono::steady_clock::now();
    const std::string pidText = std::to_string(pid);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool overTime = elapsed > options.limitSeconds;
        const bool overMemory = statusKiB(pidText, "VmRSS") / 1024.0 > options.memoryLimitMiB;
        if (overTime || overMemory) {
            out.outcome = overTime ? Measure::Outcome::overTime : Measure::Outcome::overMemory;
            out.peakMiB = statusKiB(pidText, "VmHWM") / 1024.0;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0) {
            }
            ::close(pipeFds[0]);
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string reply;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (reply.rfind("ok ", 0) == 0) {
        out.outcome = Measure::Outcome::measured;
        int valid = 0;
        std::sscanf(reply.c_str() + 3, "%lf %lf %lf %d", &out.secondsPerByte, &out.peakMiB, &out.addedMiB, &valid);
        out.validOutput = valid != 0;
        out.refused = valid == 2;
    } else {
        out.outcome = Measure::Outcome::failed;
        out.error = reply.empty() ? "the child ended with status " + std::to_string(status) : reply.substr(0, reply.size() - 1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<FrontEnd> chosen;
    for (const FrontEnd& f : frontEnds()) {
        if ((options.frontEnds.empty() && std::string(f.name) != "kokoro-english") ||
            std::find(options.frontEnds.begin(), options.frontEnds.end(), f.name) != options.frontEnds.end())
            chosen.push_back(f);
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "no such front end\n");
        return 2;
    }
    const std::size_t largest = options.sizes.empty() ? 0 : options.sizes.back();
    const std::size_t reference = 1'000;  // the figure the ratios are taken to
    std::printf("limit %.0f s and %.0f MiB a measurement; at least %.2f s of calls; times are processor time; "
                "the least of %zu round%s\n",
                options.limitSeconds, options.memoryLimitMiB, options.minSeconds, options.rounds,
                options.rounds == 1 ? "" : "s");
    std::printf("%-19s %-16s %9s %12s %8s %-12s %9s %10s %9s %-8s %s\n", "front end", "input", "bytes", "ns/byte", "ratio",
                "linear", "peak MiB", "added MiB", "B/byte", "memory", "output");
    bool allPass = true;
    std::map<std::string, std::string> prose;
    for (const FrontEnd& f : chosen) {
        std::string& text = prose[f.language];
        if (text.empty()) text = proseOf(f.language, std::max(largest, reference));
        if (text.empty()) {
            std::printf("%-19s the Debian Reference's %s pages are not installed\n", f.name, f.language);
            continue;
        }
        const auto loadStart = std::chrono::steady_clock::now();
        Call call;
        try {
            call = f.load();
        } catch (const std::exception& e) {
            std::printf("%-19s cannot load: %s\n", f.name, e.what());
            allPass = false;
            continue;
        }
        const std::string letters = filled(lettersOf(text), std::max(largest, reference));
        // A kind's input at a size: a prefix of its whole text, or its unit repeated.
        struct Input {
            std::string whole, unit;
            std::string cut(std::size_t size) const { return unit.empty() ? prefix(whole, size) : repeated(unit, size); }
        };
        std::map<std::string, Input> inputs = {
            {"text", {text, {}}}, {"token", {letters, {}}}, {"digits", {digitsOf(std::max(largest, reference)), {}}}};
        for (const Shape& shape : shapes()) inputs[shape.name] = {{}, shape.unit};
        inputs["foreign-words"] = {foreignWords(std::max(largest, reference)), {}};
        // First use builds the front end's constant tables in the parent, so that no child pays for them.
        for (const auto& [kind, input] : inputs) {
            try {
                Unread unread;
                (void)call(input.cut(200), &unread);
            } catch (const std::exception&) {
            }
        }
        std::printf("%-19s loaded in %.1f s\n", f.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count());
        for (const std::string& kind : options.kinds) {
            const auto found = inputs.find(kind);
            if (found == inputs.end()) {
                std::printf("%-19s %-16s no such input kind\n", f.name, kind.c_str());
                continue;
            }
            if (options.show > 0) {
                Unread unread;
                std::string out;
                try {
                    out = call(found->second.cut(options.show), &unread);
                } catch (const std::exception& e) {
                    std::printf("%-19s %-16s refused: %s\n", f.name, kind.c_str(), e.what());
                    continue;
                }
                std::printf("%-19s %-16s %s %zu bytes: %s\n%40s %zu unread:", f.name, kind.c_str(),
                            orvanta::platform::isValidUtf8(out) ? "UTF-8" : "INVALID", out.size(),
                            escaped(out.substr(0, 160)).c_str(), "", unread.size());
                for (std::size_t k = 0; k < unread.size() && k < 4; ++k) std::printf(" [%s]", escaped(unread[k].substr(0, 40)).c_str());
                std::printf("\n");
                continue;
            }
            const Input& source = found->second;
            const std::string warmUp = source.cut(reference);
            std::optional<double> referencePerByte;
            bool over = false;
            std::vector<std::size_t> sizes = options.sizes;
            if (std::find(sizes.begin(), sizes.end(), reference) == sizes.end()) sizes.insert(sizes.begin(), reference);
            // The reference: consecutive 1 KB pieces of the input, each called on its own.
            std::vector<std::string> pieces;
            if (!source.unit.empty()) pieces.push_back(warmUp);
            for (std::size_t at = 0; at < source.whole.size() && pieces.size() < 100;) {
                pieces.push_back(prefix(source.whole.substr(at, reference + 4), reference));
                at += std::max<std::size_t>(pieces.back().size(), 1);
            }
            // Round after round over the sizes; a measurement over the limit
            // ends the rounds of the larger sizes.
            std::vector<Measure> kept(sizes.size());
            for (std::size_t round = 0; round < options.rounds; ++round) {
                for (std::size_t i = 0; i < sizes.size(); ++i) {
                    Measure& best = kept[i];
                    if (round > 0 && best.outcome != Measure::Outcome::measured) continue;
                    if (over) {
                        best.outcome = Measure::Outcome::skipped;
                        continue;
                    }
                    const std::size_t size = sizes[i];
                    Measure m = measure(call, warmUp, size == reference ? pieces : std::vector<std::string>{source.cut(size)},
                                        options);
                    if (m.outcome == Measure::Outcome::overTime || m.outcome == Measure::Outcome::overMemory) over = true;
                    if (round == 0 || m.outcome != Measure::Outcome::measured) {
                        best = std::move(m);
                        continue;
                    }
                    // The least time, the most memory, and every output's check.
                    m.validOutput = m.validOutput && best.validOutput;
                    m.refused = m.refused || best.refused;
                    m.peakMiB = std::max(m.peakMiB, best.peakMiB);
                    m.addedMiB = std::max(m.addedMiB, best.addedMiB);
                    if (m.secondsPerByte > best.secondsPerByte) m.secondsPerByte = best.secondsPerByte;
                    best = std::move(m);
                }
            }
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::size_t size = sizes[i];
                const Measure& m = kept[i];
                const std::size_t bytes = size == reference ? pieces.front().size() : source.cut(size).size();
                std::printf("%-19s %-16s %9zu ", f.name, kind.c_str(), bytes);
                switch (m.outcome) {
                    case Measure::Outcome::measured: {
                        const double perByte = m.secondsPerByte;
                        if (size == reference) referencePerByte = perByte;
                        const double ratio = referencePerByte ? perByte / *referencePerByte : 0;
                        const bool linear = referencePerByte && ratio <= 1.5;
                        const double addedPerByte = m.addedMiB * 1024.0 * 1024.0 / static_cast<double>(bytes);
                        // The reference's pieces are not warmed up: its memory is that of first touches.
                        const bool bounded = size == reference ||
                                             m.addedMiB <= 16.0 + 64.0 * static_cast<double>(bytes) / (1024.0 * 1024.0);
                        allPass = allPass && linear && bounded && m.validOutput;
                        std::printf("%12.1f %8.2f %-12s %9.1f %10.1f %9.1f %-8s %s\n", perByte * 1e9, ratio,
                                    linear ? "pass" : "FAIL", m.peakMiB, m.addedMiB, addedPerByte,
                                    size == reference ? "-" : bounded ? "bounded" : "FAIL",
                                    m.refused ? "refused" : m.validOutput ? "UTF-8" : "INVALID");
                        break;
                    }
                    case Measure::Outcome::overTime:
                    case Measure::Outcome::overMemory:
                        over = true;
                        allPass = false;
                        std::printf("%12s %8s %-12s %9.1f\n",
                                    m.outcome == Measure::Outcome::overTime ? "over limit" : "over memory", "-",
                                    "FAIL", m.peakMiB);
                        break;
                    case Measure::Outcome::skipped:
                        std::printf("%12s %8s %-12s (a smaller size was over the limit)\n", "over limit", "-", "FAIL");
                        break;
                    case Measure::Outcome::failed:
                        allPass = false;
                        std::printf("failed: %s\n", m.error.c_str());
                        break;
                }
                std::fflush(stdout);
            }
        }
    }
    std::printf("%s\n", allPass ? "every measurement within the bounds" : "some measurements outside the bounds");
    return 0;
}
