// Byte-level BPE against its peer, one thread, in the same run.
//
// Two tables, both built at start from the rank files shipped with the
// tiktoken package (npm, fetched by scripts/install-deps.sh), their merge
// lists rebuilt from the ranks:
//   - a Qwen3-style tokenizer: the cl100k ranks under an NFC normaliser and
//     a Sequence of a Split on the Qwen3 pattern and a ByteLevel step, with
//     that family's added tokens; the peer runs the same ranks with the same
//     pattern;
//   - the GPT-2 table with its ByteLevel pre-tokeniser.
// Both sides must give the same ids, which the benchmark checks. The text is
// real prose assembled from Debian's documentation (bench/DebianProse.hpp).
// It reports, for each table:
//   - MB/s cold (a fresh tokenizer on text it has never seen, first pass)
//     and warm (best of the later passes over the same text), ours and the
//     peer's (node running bench/peers/tiktoken_peer.cjs);
//   - decoding each document's ids back to text, MB/s of text (best pass),
//     ours and the peer's (to bytes, and on to a string);
//   - one very large string of 1 KB to 10 MB of that prose: the cost per
//     byte and the peak memory the encoding adds, as a multiple of the input.
//   - words with no break in them (a letter repeated, random letters, digits,
//     dashes) of 1 KB to 1 MB: the cost per byte, ours, and the peer's on the
//     same words up to 10 KB.
//
// Run: build/bench/bench/bpe_peer_bench [--full]
// By default (or with --quick) the short run: 1 MB of documents, one pass
// each side; --full times 6 MB in three passes, as bench/README.md reports.
// The package folder comes from ORVANTA_TIKTOKEN_DIR, else the install
// script's default.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DebianProse.hpp"
#include "bench/BenchPaths.hpp"
#include "bench/FullRun.hpp"
#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "platform/Crypto/Encoding.hpp"

namespace {

using pellomar::hub::Config;
using pellomar::tokenizers::PreTrainedTokenizer;
using Clock = std::chrono::steady_clock;
using Ranks = std::unordered_map<std::string, int>;

// The pre-tokenisation pattern of the Qwen2 and Qwen3 tokenizer files.
constexpr std::string_view qwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// That family's added tokens, after the table's own special tokens.
constexpr std::string_view qwenAddedTokens[] = {
    "<|im_start|>", "<|im_end|>", "<|object_ref_start|>", "<|object_ref_end|>", "<|box_start|>", "<|box_end|>",
    "<|quad_start|>", "<|quad_end|>", "<|vision_start|>", "<|vision_end|>", "<|vision_pad|>", "<|image_pad|>",
    "<|video_pad|>", "<tool_call>", "</tool_call>", "<|fim_pad|>", "<|repo_name|>", "<|file_sep|>",
    "<tool_response>", "</tool_response>", "<think>", "</think>"};

std::string packageDir() {
    if (const char* dir = std::getenv("ORVANTA_TIKTOKEN_DIR")) {
        return dir;
    }
    return ORVANTA_TIKTOKEN_DIR;
}

// A rank file of the package: token bytes to rank, its pattern and special tokens.
struct Table {
    std::string name;
    Ranks ranks;
    std::string pattern;
    std::vector<std::pair<std::string, int>> specials;
};

Table loadTable(const std::string& name) {
    std::ifstream in(packageDir() + "/encoders/" + name + ".json");
    if (!in) {
        std::fprintf(stderr, "no %s table in the tiktoken package at %s (run scripts/install-deps.sh)\n", name.c_str(),
                     packageDir().c_str());
        std::exit(2);
    }
    const auto document = nlohmann::json::parse(in);
    Table table;
    table.name = name;
    table.pattern = document.at("pat_str").get<std::string>();
    for (const auto& [text, id] : document.at("special_tokens").items()) {
        table.specials.emplace_back(text, id.get<int>());
    }
    std::sort(table.specials.begin(), table.specials.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    std::istringstream words(document.at("bpe_ranks").get<std::string>());
    std::string word;
    int next = 0;
    while (words >> word) {
        if (word == "!") {
            words >> next;
            continue;
        }
        const auto bytes = orvanta::platform::crypto::base64Decode(word);
        if (!bytes) {
            std::fprintf(stderr, "bad rank entry %s\n", word.c_str());
            std::exit(2);
        }
        table.ranks.emplace(std::string(bytes->begin(), bytes->end()), next++);
    }
    return table;
}

std::string byteLevel(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += pellomar::tokenizers::byteEncoder()[c];
    }
    return out;
}

// The two parts the ranked merging of `token` ends with when only ranks below
// its own are allowed: the merge that creates it.
std::pair<std::string, std::string> mergeOf(const std::string& token, int rank, const Ranks& ranks) {
    std::vector<std::string> parts;
    for (char c : token) {
        parts.emplace_back(1, c);
    }
    while (parts.size() > 2) {
        int best = rank;
        std::size_t at = parts.size();
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
            const auto found = ranks.find(parts[k] + parts[k + 1]);
            if (found != ranks.end() && found->second < best) {
                best = found->second;
                at = k;
            }
        }
        if (at == parts.size()) {
            break;
        }
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    return {parts.front(), parts.size() > 1 ? parts[1] : std::string()};
}

Config::Dictionary vocabulary(const Table& table, Config::Array& merges) {
    std::vector<std::pair<int, std::string>> byRank;
    for (const auto& [token, rank] : table.ranks) {
        byRank.emplace_back(rank, token);
    }
    std::sort(byRank.begin(), byRank.end());
    Config::Dictionary vocab;
    for (const auto& [rank, token] : byRank) {
        vocab.emplace(byteLevel(token), rank);
        if (token.size() > 1) {
            const auto [a, b] = mergeOf(token, rank, table.ranks);
            merges.emplace_back(byteLevel(a) + " " + byteLevel(b));
        }
    }
    return vocab;
}

Config addedToken(std::string_view content, int id, bool special) {
    return Config::dictionary({{"id", id},
                               {"content", std::string(content)},
                               {"special", special},
                               {"lstrip", false},
                               {"rstrip", false},
                               {"normalized", false}});
}

// The GPT-2 table as its tokenizer file has it.
std::unique_ptr<PreTrainedTokenizer> gpt2Tokenizer(const Table& table) {
    Config::Array merges;
    Config::Dictionary vocab = vocabulary(table, merges);
    Config::Array added;
    for (const auto& [content, id] : table.specials) {
        added.push_back(addedToken(content, id, true));
    }
    const Config data = Config::dictionary({
        {"added_tokens", Config(added)},
        {"pre_tokenizer", Config::dictionary({{"type", "ByteLevel"}, {"add_prefix_space", false}})},
        {"post_processor", Config::dictionary({{"type", "ByteLevel"}})},
        {"decoder", Config::dictionary({{"type", "ByteLevel"}})},
        {"model", Config::dictionary({{"type", "BPE"}, {"vocab", Config(vocab)}, {"merges", Config(merges)}})},
    });
    const Config config = Config::dictionary(
        {{"tokenizer_class", "GPT2Tokenizer"}, {"unk_token", "<|endoftext|>"}, {"eos_token", "<|endoftext|>"}});
    return std::make_unique<PreTrainedTokenizer>(config, data, true);
}

// The special tokens of the Qwen3-style file: the table's own, then the
// family's, numbered on from the table's last.
std::vector<std::pair<std::string, int>> qwenSpecials(const Table& table) {
    auto specials = table.specials;
    int next = specials.empty() ? static_cast<int>(table.ranks.size()) : specials.back().second + 1;
    for (const auto content : qwenAddedTokens) {
        specials.emplace_back(std::string(content), next++);
    }
    return specials;
}

// A Qwen3-style tokenizer file over the table's ranks.
std::unique_ptr<PreTrainedTokenizer> qwenTokenizer(const Table& table) {
    Config::Array merges;
    Config::Dictionary vocab = vocabulary(table, merges);
    Config::Array added;
    for (const auto& [content, id] : qwenSpecials(table)) {
        added.push_back(addedToken(content, id, content.rfind("<|", 0) == 0));
    }
    const Config byteLevelStep = Config::dictionary(
        {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}});
    Config::Array steps;
    steps.push_back(Config::dictionary({{"type", "Split"},
                                        {"pattern", Config::dictionary({{"Regex", std::string(qwenPattern)}})},
                                        {"behavior", "Isolated"},
                                        {"invert", false}}));
    steps.push_back(byteLevelStep);
    const Config data = Config::dictionary({
        {"added_tokens", Config(added)},
        {"normalizer", Config::dictionary({{"type", "NFC"}})},
        {"pre_tokenizer", Config::dictionary({{"type", "Sequence"}, {"pretokenizers", Config(steps)}})},
        {"post_processor", byteLevelStep},
        {"decoder", Config::dictionary({{"type", "ByteLevel"}})},
        {"model", Config::dictionary({{"type", "BPE"},
                                      {"vocab", Config(vocab)},
                                      {"merges", Config(merges)},
                                      {"byte_fallback", false},
                                      {"fuse_unk", false}})},
    });
    const Config config = Config::dictionary({{"tokenizer_class", "Qwen2Tokenizer"},
                                              {"eos_token", "<|im_end|>"},
                                              {"pad_token", "<|endoftext|>"},
                                              {"clean_up_tokenization_spaces", false}});
    return std::make_unique<PreTrainedTokenizer>(config, data, true);
}

struct Pass {
    double mbps = 0;
    std::uint32_t hash = 2166136261u;
    std::size_t tokens = 0;
};

std::size_t bytesOf(const std::vector<std::string>& documents) {
    std::size_t bytes = 0;
    for (const auto& d : documents) {
        bytes += d.size();
    }
    return bytes;
}

Pass encodeAll(const PreTrainedTokenizer& tokenizer, const std::vector<std::string>& documents,
               std::vector<std::vector<int>>* keep = nullptr) {
    Pass pass;
    const auto start = Clock::now();
    for (const auto& document : documents) {
        auto ids = tokenizer.encode(document, false);
        for (int id : ids) {
            pass.hash = (pass.hash ^ static_cast<std::uint32_t>(id)) * 16777619u;
        }
        pass.tokens += ids.size();
        if (keep != nullptr) {
            keep->push_back(std::move(ids));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pass.mbps = static_cast<double>(bytesOf(documents)) / 1e6 / seconds;
    return pass;
}

// Each document's ids decoded back, the best of `passes`: MB/s of text, the
// hash of its bytes and how many documents came back as they were.
struct DecodePass {
    double mbps = 0;
    std::uint32_t hash = 2166136261u;
    std::size_t bytes = 0;
    std::size_t same = 0;
};

DecodePass decodeAll(const PreTrainedTokenizer& tokenizer, const std::vector<std::vector<int>>& encoded,
                     const std::vector<std::string>& documents, int passes) {
    DecodePass result;
    std::vector<std::string> texts(encoded.size());
    double best = 1e30;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = Clock::now();
        for (std::size_t d = 0; d < encoded.size(); ++d) {
            texts[d] = tokenizer.decode(encoded[d], false);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (std::size_t d = 0; d < texts.size(); ++d) {
        for (unsigned char c : texts[d]) {
            result.hash = (result.hash ^ c) * 16777619u;
        }
        result.bytes += texts[d].size();
        result.same += texts[d] == documents[d] ? 1 : 0;
    }
    result.mbps = static_cast<double>(bytesOf(documents)) / 1e6 / best;
    return result;
}

struct PeerResult {
    double coldMbps = 0;
    double warmMbps = 0;
    std::size_t tokens = 0;
    std::uint32_t hash = 0;
    double decodeMbps = 0;
    double decodeTextMbps = 0;
    std::uint32_t decodeHash = 0;
    bool ran = false;
};

PeerResult runPeer(const std::vector<std::string>& documents, const nlohmann::json& setup, int passes) {
    char folder[] = "/tmp/bpe-peer-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return {};
    }
    const std::string textFile = std::string(folder) + "/documents.txt";
    const std::string setupFile = std::string(folder) + "/setup.json";
    {
        std::ofstream out(textFile, std::ios::binary);
        for (std::size_t k = 0; k < documents.size(); ++k) {
            out << documents[k];
            if (k + 1 < documents.size()) {
                out << '\0';
            }
        }
        std::ofstream(setupFile) << setup.dump();
    }
    const std::string command = "node '" + orvanta::bench::sourceDir() + "/bench/peers/tiktoken_peer.cjs' '" +
                                packageDir() + "' '" + setupFile + "' '" + textFile + "' " + std::to_string(passes);
    PeerResult result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::string output;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        if (::pclose(pipe) == 0 && !output.empty()) {
            const auto line = nlohmann::json::parse(output);
            result.coldMbps = line.at("cold_mbps").get<double>();
            result.warmMbps = line.at("warm_mbps").get<double>();
            result.tokens = line.at("tokens").get<std::size_t>();
            result.hash = line.at("hash").get<std::uint32_t>();
            result.decodeMbps = line.at("decode_mbps").get<double>();
            result.decodeTextMbps = line.at("decode_text_mbps").get<double>();
            result.decodeHash = line.at("decode_hash").get<std::uint32_t>();
            result.ran = true;
        }
    }
    std::remove(textFile.c_str());
    std::remove(setupFile.c_str());
    ::rmdir(folder);
    return result;
}

// Peak resident memory since the last reset, and its reset.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The first `size` bytes of `text`, short of a cut character.
std::string_view prefix(std::string_view text, std::size_t size) {
    size = std::min(size, text.size());
    while (size > 0 && size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) {
        --size;
    }
    return text.substr(0, size);
}

// The same prose cut into strings of 1 KB, 100 KB, 1 MB and one of 10 MB:
// the cost per byte of each cut (the best of three passes, cuts interleaved)
// shows what the length of a string costs; the peak memory one string of
// each length adds (resident pages, so from 100 KB on) is a multiple of it.
void largeStrings(const PreTrainedTokenizer& tokenizer, const std::string& prose, bool quick) {
    std::vector<std::size_t> sizes = {1'000, 100'000, 1'000'000, 10'000'000};
    if (quick) {
        sizes.pop_back();
    }
    const std::string_view text = prefix(prose, sizes.back());
    std::vector<std::vector<std::string_view>> cuts;
    for (const std::size_t size : sizes) {
        std::vector<std::string_view> strings;
        for (std::size_t at = 0; at < text.size();) {
            const std::string_view piece = prefix(text.substr(at), size);
            strings.push_back(piece.empty() ? text.substr(at, 1) : piece);
            at += strings.back().size();
        }
        cuts.push_back(std::move(strings));
    }
    std::vector<double> best(sizes.size(), 1e30);
    std::vector<std::size_t> tokens(sizes.size(), 0);
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t turn = 0; turn < sizes.size(); ++turn) {
            const std::size_t k = (turn + static_cast<std::size_t>(pass)) % sizes.size();
            std::size_t count = 0;
            const auto start = Clock::now();
            for (const auto& s : cuts[k]) {
                count += tokenizer.encode(s, false).size();
            }
            best[k] = std::min(best[k], std::chrono::duration<double>(Clock::now() - start).count());
            tokens[k] = count;
        }
    }
    std::printf("\n  %.1f MB of prose in strings of one length (warm tokenizer)\n%12s %10s %12s %12s %14s\n",
                static_cast<double>(text.size()) / 1e6, "length", "strings", "ns/byte", "tokens", "peak / input");
    double fastest = 1e30;
    double slowest = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const double perByte = best[k] * 1e9 / static_cast<double>(text.size());
        fastest = std::min(fastest, perByte);
        slowest = std::max(slowest, perByte);
        char peak[32] = "-";
        if (sizes[k] >= 100'000) {
            const std::string one(cuts[k].front());
            resetPeak();
            const long before = statusKb("VmRSS");
            const auto ids = tokenizer.encode(one, false);
            const long high = statusKb("VmHWM");
            std::snprintf(peak, sizeof peak, "%.2fx",
                          static_cast<double>(high - before) * 1024.0 / static_cast<double>(one.size()));
        }
        std::printf("%12zu %10zu %12.1f %12zu %14s\n", sizes[k], cuts[k].size(), perByte, tokens[k], peak);
    }
    std::printf("  slowest / fastest per byte: %.2fx\n", slowest / fastest);
}

// One long word of each kind at `size` bytes; `variant` changes the random
// ones.
std::string longWord(int kind, std::size_t size, std::uint32_t variant) {
    std::uint32_t state = 2463534242u ^ (variant * 2654435761u);
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string word(size, 'a');
    for (char& c : word) {
        switch (kind) {
            case 1: c = static_cast<char>('a' + next() % 26); break;
            case 2: c = static_cast<char>('0' + next() % 10); break;
            case 3: c = '-'; break;
            default: break;
        }
    }
    return word;
}

// Words without a break: one letter repeated, random letters, a digit run
// and a dash run, at 1 KB, 10 KB and 1 MB (1 MB of words in all at each
// length): ours in ns a byte (best of three passes), and the peer's on the
// same words up to 10 KB, where its cost per byte already grows with the
// length (100 KB of words at each length, one warm pass).
void longWords(const PreTrainedTokenizer& tokenizer, const nlohmann::json& peerSetup, bool quick) {
    const char* kinds[] = {"one letter repeated", "random letters", "digits", "dashes"};
    const std::size_t sizes[] = {1'000, 10'000, 1'000'000};
    std::printf("\n  long words, ns/byte%18s %10s %10s %10s %12s %12s\n", "", "1 KB", "10 KB", "1 MB", "1 MB / 1 KB",
                "peer 1 KB");
    for (int kind = 0; kind < 4; ++kind) {
        double ours[3] = {0, 0, 0};
        std::vector<std::vector<std::string>> words(3);
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t w = 0; w < 1'000'000 / sizes[k]; ++w) {
                words[k].push_back(longWord(kind, sizes[k], static_cast<std::uint32_t>(w)));
            }
            double best = 1e30;
            for (int pass = 0; pass < (quick ? 1 : 3); ++pass) {
                best = std::min(best, 1e3 / encodeAll(tokenizer, words[k]).mbps);
            }
            ours[k] = best;
        }
        std::string peer = "not run";
        for (std::size_t k = 0; k < 2; ++k) {
            const std::vector<std::string> sample(words[k].begin(),
                                                  words[k].begin() + static_cast<std::ptrdiff_t>(100'000 / sizes[k]));
            const PeerResult result = runPeer(sample, peerSetup, 1);
            if (!result.ran) {
                break;
            }
            const Pass mine = encodeAll(tokenizer, sample);
            char figure[64];
            std::snprintf(figure, sizeof figure, "%s%.1f%s", k == 0 ? "" : ", 10 KB ", 1e3 / result.warmMbps,
                          mine.hash == result.hash && mine.tokens == result.tokens ? "" : " (other ids)");
            peer = k == 0 ? figure : peer + figure;
        }
        std::printf("  %-36s %10.1f %10.1f %10.1f %11.2fx   %s\n", kinds[kind], ours[0], ours[1], ours[2],
                    ours[2] / ours[0], peer.c_str());
    }
}

void compare(const std::string& label, std::unique_ptr<PreTrainedTokenizer> (*make)(const Table&),
             const Table& table, const nlohmann::json& peerSetup, const std::vector<std::string>& documents,
             const std::string& prose, bool quick) {
    const int passes = quick ? 1 : 3;
    auto tokenizer = make(table);
    std::vector<std::vector<int>> encoded;
    const Pass cold = encodeAll(*tokenizer, documents, &encoded);
    double warm = 0;
    for (int k = 0; k < passes; ++k) {
        warm = std::max(warm, encodeAll(*tokenizer, documents).mbps);
    }
    const DecodePass decoded = decodeAll(*tokenizer, encoded, documents, passes + 1);
    const PeerResult peer = runPeer(documents, peerSetup, passes);

    std::printf("\n%s\n  prose, MB/s               cold       warm\n", label.c_str());
    std::printf("  ours               %10.2f %10.2f\n", cold.mbps, warm);
    if (peer.ran) {
        std::printf("  tiktoken (node)    %10.2f %10.2f\n", peer.coldMbps, peer.warmMbps);
        std::printf("  ours / peer        %9.2fx %9.2fx\n", cold.mbps / peer.coldMbps, warm / peer.warmMbps);
        std::printf("  same ids: %s (%zu tokens ours, %zu peer)\n",
                    peer.hash == cold.hash && peer.tokens == cold.tokens ? "yes" : "NO", cold.tokens, peer.tokens);
    } else {
        std::printf("  tiktoken (node)    not run (node or the package missing)\n");
    }
    std::printf("  decoding the ids, MB/s of text   ours %.2f", decoded.mbps);
    if (peer.ran) {
        std::printf("   tiktoken to bytes %.2f (ours / peer %.2fx), to a string %.2f (%.2fx)\n", peer.decodeMbps,
                    decoded.mbps / peer.decodeMbps, peer.decodeTextMbps, decoded.mbps / peer.decodeTextMbps);
        std::printf("  same bytes as the peer: %s; documents given back as they were: %zu of %zu\n",
                    peer.decodeHash == decoded.hash ? "yes" : "NO", decoded.same, documents.size());
    } else {
        std::printf("\n  documents given back as they were: %zu of %zu\n", decoded.same, documents.size());
    }
    largeStrings(*tokenizer, prose, quick);
    longWords(*tokenizer, peerSetup, quick);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = !orvanta::bench::takeFullFlag(argc, argv);
    const auto sources = bench_prose::sources();
    const auto all = bench_prose::mixedDocuments(sources, 10'500'000);
    const auto documents = bench_prose::mixedDocuments(sources, quick ? 1'000'000 : 6'000'000);
    std::string prose;
    for (const auto& d : all) {
        prose += d;
    }
    std::size_t documentBytes = 0;
    for (const auto& d : documents) {
        documentBytes += d.size();
    }
    std::printf("prose: %zu sources of Debian documentation, %.1f MB; timed passes over %zu documents, %.1f MB\n",
                sources.size(), static_cast<double>(prose.size()) / 1e6, documents.size(),
                static_cast<double>(documentBytes) / 1e6);
    if (prose.empty()) {
        std::fprintf(stderr, "no documentation under /usr/share (run scripts/install-deps.sh)\n");
        return 2;
    }

    const Table cl100k = loadTable("cl100k_base");
    nlohmann::json qwenPeer = {{"table", "cl100k_base"}, {"pat_str", std::string(qwenPattern)}};
    for (const auto& [content, id] : qwenSpecials(cl100k)) {
        qwenPeer["special_tokens"][content] = id;
    }
    compare("Qwen3-style tokenizer (NFC, Split on the Qwen3 pattern, ByteLevel) on the cl100k ranks, " +
                std::to_string(cl100k.ranks.size()) + " ranks",
            qwenTokenizer, cl100k, qwenPeer, documents, prose, quick);

    const Table gpt2 = loadTable("gpt2");
    compare("GPT-2 tokenizer (ByteLevel pre-tokeniser), " + std::to_string(gpt2.ranks.size()) + " ranks",
            gpt2Tokenizer, gpt2, nlohmann::json{{"table", "gpt2"}, {"pat_str", nullptr}, {"special_tokens", nullptr}},
            documents, prose, quick);
    return 0;
}
