// The speech package's BPE tokenizers on one long text, one thread.
//
// Tables: the GPT-2 ranks shipped with the tiktoken package (npm, fetched by
// scripts/install-deps.sh), their merge list rebuilt from the ranks, written
// at start in each tokenizer's own file shapes:
//   - NeuTTS: a tokenizer.json with a Split on the Qwen pattern;
//   - Chatterbox Nano: vocab.json, merges.txt and added_tokens.json;
//   - Chatterbox (multilingual): the same tokenizer.json, read by grapheme;
//   - the vocabulary family's tokenizer: the same tokenizer.json.
// Text: real prose assembled from Debian's documentation
// (bench/DebianProse.hpp), several languages and scripts.
// It reports, for each tokenizer, MB/s of text encoded (best of the passes)
// and a hash of the ids, which must not change when the code beneath does.
//
// Run: build/bench/bench/speech_bpe_bench [--quick]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DebianProse.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/Crypto/Encoding.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ranks = std::unordered_map<std::string, int>;

// Alternatives are tried from left to right, so contractions come first and plain whitespace last.
// Digits are taken one at a time: "don't 12" splits into "don", "'t", " ", "1" and "2". Being a
// raw string, it keeps its backslashes single here; the JSON writer escapes them.
constexpr std::string_view qwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

std::string packageDir() {
    // The environment variable, when set, wins over the directory fixed at build time.
    if (const char* dir = std::getenv("ORVANTA_TIKTOKEN_DIR")) return dir;
    return ORVANTA_TIKTOKEN_DIR;
}

// The table is a list of words separated by whitespace. A "!" says that the next word is a number,
// the rank of the token after it; other words are base64 tokens that take consecutive ranks. So "!
// 5 IQ== Ig==" gives the exclamation mark rank 5 and the double quote rank 6. A missing table or
// an undecodable token ends the program with status 2.
Ranks loadGpt2Ranks() {
    std::ifstream in(packageDir() + "/encoders/gpt2.json");
    if (!in) {
        std::fprintf(stderr, "no gpt2 table in the tiktoken package at %s (run scripts/install-deps.sh)\n",
                     packageDir().c_str());
        std::exit(2);
    }
    const auto document = nlohmann::json::parse(in);
    Ranks ranks;
    std::istringstream words(document.at("bpe_ranks").get<std::string>());
    std::string word;
    int next = 0;
    while (words >> word) {
        // "!" is not in the base64 alphabet, so the marker cannot be mistaken for a token.
        if (word == "!") {
            words >> next;
            continue;
        }
        const auto bytes = orvanta::platform::crypto::base64Decode(word);
        if (!bytes) std::exit(2);
        // A token that appears twice keeps its first rank, yet the counter still advances, so the
        // ranks of later tokens do not shift.
        ranks.emplace(std::string(bytes->begin(), bytes->end()), next++);
    }
    return ranks;
}

// Maps each byte to a printable character, so tokens that are not valid UTF-8 can be stored in
// JSON, and a space inside a token cannot be confused with the space that separates the two halves
// of a merge.
std::string byteLevel(std::string_view bytes) {
    std::string out;
    // The loop variable is unsigned because bytes from 0x80 up would be negative indices where
    // char is signed.
    for (const unsigned char c : bytes) out += nimbrel::NeuTtsBpeTokenizer::bytesToUnicode()[c];
    return out;
}

// The two parts whose merge creates `token` when only lower ranks are allowed.
std::pair<std::string, std::string> mergeOf(const std::string& token, int rank, const Ranks& ranks) {
    // Replays BPE on the token's own bytes until two parts remain. Take "abc" at rank 900, with
    // "ab" at 500 and "bc" at 600: the parts a, b, c become ab, c, since 500 is the lowest, and
    // the result is the pair "ab" and "c".
    std::vector<std::string> parts;
    for (const char c : token) parts.emplace_back(1, c);
    while (parts.size() > 2) {
        // Starting from the token's own rank with a strict comparison admits only merges that were
        // learned earlier; the token itself can never be picked.
        int best = rank;
        std::size_t at = parts.size();
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
            const auto found = ranks.find(parts[k] + parts[k + 1]);
            if (found != ranks.end() && found->second < best) {
                best = found->second;
                at = k;
            }
        }
        if (at == parts.size()) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return {parts.front(), parts.size() > 1 ? parts[1] : std::string()};
}

// Writes the table in every shape the tokenizers read.
void writeTables(const Ranks& ranks, const fs::path& folder) {
    std::vector<std::pair<int, std::string>> byRank;
    for (const auto& [token, rank] : ranks) byRank.emplace_back(rank, token);
    // The map has no useful order, while a merge's place in the list is its priority, so the
    // tokens are sorted by rank first. The ordered JSON types then keep that order, and the files
    // come out the same on each run.
    std::sort(byRank.begin(), byRank.end());
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    nlohmann::ordered_json merges = nlohmann::ordered_json::array();
    std::string mergesText = "#version: 0.2\n";
    for (const auto& [rank, token] : byRank) {
        vocab[byteLevel(token)] = rank;
        // Single bytes are the starting symbols of BPE and have no merge behind them; they appear
        // in the vocabulary only.
        if (token.size() > 1) {
            const auto [a, b] = mergeOf(token, rank, ranks);
            merges.push_back(byteLevel(a) + " " + byteLevel(b));
            mergesText += byteLevel(a) + " " + byteLevel(b) + "\n";
        }
    }
    // Ids equal ranks, so with ranks running from 0 to n - 1 the first free id is n. The added
    // tokens take n and n + 1.
    const int endOfText = static_cast<int>(byRank.size());
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    added.push_back({{"id", endOfText}, {"content", "<|endoftext|>"}, {"special", true}});
    added.push_back({{"id", endOfText + 1}, {"content", "[SPACE]"}, {"special", true}});
    const nlohmann::ordered_json tokenizer = {
        {"added_tokens", added},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           nlohmann::ordered_json::array({{{"type", "Split"}, {"pattern", {{"Regex", std::string(qwenPattern)}}}},
                                          {{"type", "ByteLevel"}}})}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
    };
    // The folder has to exist first, since an ofstream does not create directories. Each stream
    // below is a temporary, closed and flushed at the end of its statement, so the files are
    // complete when the tokenizers open them.
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
    std::ofstream(folder / "vocab.json") << vocab.dump();
    std::ofstream(folder / "merges.txt") << mergesText;
    std::ofstream(folder / "added_tokens.json") << nlohmann::ordered_json{{"<|endoftext|>", endOfText}}.dump();
}

// The speed is that of the fastest pass; the hash and the id count are those of the last one.
struct Run {
    double mbps = 0;
    std::uint64_t hash = 0;
    std::size_t ids = 0;
};

template <typename Id>
void mix(std::uint64_t& hash, const std::vector<Id>& ids) {
    // The multiplication wraps modulo 2^64 and follows each XOR, so the result depends on the
    // order of the ids as well as their values. The hash is carried from one text to the next, so
    // boundaries between texts leave no trace in it.
    for (const Id id : ids) hash = (hash ^ static_cast<std::uint64_t>(id)) * 0x100000001b3ULL;
}

// Best of `passes` passes over `texts`, each text one encode call.
template <typename Encode>
Run timed(const std::vector<std::string>& texts, int passes, Encode encode) {
    std::size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size();
    Run run;
    double best = 1e300;
    for (int pass = 0; pass < passes; ++pass) {
        // The hash restarts from the same value in each pass, so it describes one pass and does
        // not vary with the number of passes.
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        std::size_t count = 0;
        const auto start = Clock::now();
        for (const auto& t : texts) {
            const auto ids = encode(t);
            count += ids.size();
            mix(hash, ids);
        }
        // The fastest pass is kept because other work on the machine can only add time. The
        // interval covers the encoding and also the light work of hashing the ids.
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        run.hash = hash;
        run.ids = count;
    }
    // Bytes per 10^6 per second: 1,000,000 bytes in 0.25 s gives 4 MB/s.
    run.mbps = static_cast<double>(bytes) / 1e6 / best;
    return run;
}

void report(const char* name, std::size_t bytes, const Run& run) {
    std::printf("  %-34s %8.2f MB/s  over %8.1f kB  %9zu ids  hash %016llx\n", name, run.mbps,
                static_cast<double>(bytes) / 1e3, run.ids, static_cast<unsigned long long>(run.hash));
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at. Quick mode uses less text as well as fewer passes, so
    // hashes should be compared only between runs of the same mode on the same documentation.
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    const int passes = quick ? 2 : 5;
    const auto sources = bench_prose::sources();
    std::string prose;
    for (const auto& d : bench_prose::mixedDocuments(sources, quick ? 200'000 : 1'000'000)) prose += d;
    if (prose.empty()) {
        std::fprintf(stderr, "no documentation under /usr/share (run scripts/install-deps.sh)\n");
        return 2;
    }
    // The vocabulary family's tokenizer takes short texts (terms): the same
    // prose cut into its lines, at most 64 kB of them.
    std::vector<std::string> lines;
    std::size_t lineBytes = 0;
    // The limit is tested before each line is added, so the total can pass 64,000 by at most 199
    // bytes.
    for (std::size_t at = 0; at < prose.size() && lineBytes < 64'000;) {
        std::size_t end = prose.find('\n', at);
        // A last line without a newline ends at the end of the text; the step to end + 1 then
        // stops the loop.
        if (end == std::string::npos) end = prose.size();
        if (end > at) {
            // Only the first 200 bytes of a line are used and the rest is skipped: a 450-byte line
            // adds 200 bytes, and the scan resumes after its newline. Empty lines add nothing.
            lines.push_back(prose.substr(at, std::min<std::size_t>(end - at, 200)));
            lineBytes += lines.back().size();
        }
        at = end + 1;
    }

    // The process id in the name keeps runs at the same time from overwriting each other's tables.
    const fs::path folder = fs::temp_directory_path() / ("speech-bpe-bench-" + std::to_string(::getpid()));
    // The ranks are loaded before the folder is created, so an exit over a missing table leaves
    // nothing behind.
    writeTables(loadGpt2Ranks(), folder);
    std::printf("prose: %.1f kB of Debian documentation in one text; %zu lines (%.1f kB) for the vocabulary "
                "tokenizer; best of %d passes\n",
                static_cast<double>(prose.size()) / 1e3, lines.size(), static_cast<double>(lineBytes) / 1e3, passes);

    const std::vector<std::string> whole{prose};
    {
        // Each tokenizer is built outside the timing and lives in its own block, so its tables are
        // released before the next one is loaded.
        const nimbrel::NeuTtsBpeTokenizer neutts(folder / "tokenizer.json");
        report("NeuTtsBpeTokenizer::encode", prose.size(),
               timed(whole, passes, [&](const std::string& t) { return neutts.encode(t); }));
    }
    {
        const nimbrel::ChatterboxNanoTokenizer nano(folder / "vocab.json", folder / "merges.txt",
                                                    folder / "added_tokens.json");
        report("ChatterboxNanoTokenizer::encode", prose.size(),
               timed(whole, passes, [&](const std::string& t) { return nano.encode(t); }));
    }
    {
        const nimbrel::ChatterboxTokenizer chatterbox(folder / "tokenizer.json");
        report("ChatterboxTokenizer::encode", prose.size(),
               timed(whole, passes, [&](const std::string& t) { return chatterbox.encode(t, "en"); }));
    }
    {
        const auto vocabulary = nimbrel::BpeTokenizer::load(folder);
        // This tokenizer encodes the short lines, so its size is lineBytes and its hash cannot be
        // compared with those above.
        report("BpeTokenizer::encode (lines)", lineBytes,
               timed(lines, passes, [&](const std::string& t) { return vocabulary.encode(t, false, true); }));
    }
    std::error_code ignored;
    // With the error code overload, a failed clean-up neither throws nor changes the exit status.
    fs::remove_all(folder, ignored);
    return 0;
}
