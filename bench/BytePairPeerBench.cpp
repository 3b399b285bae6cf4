// Byte-level BPE against its peer, one thread, in the same run.
//
// The vocabulary is the 50 257-token GPT-2 table shipped with the tiktoken
// package (npm, fetched by scripts/install-deps.sh); its merge list is rebuilt
// from the ranks, so both sides encode with the same vocabulary and must give
// the same ids, which the benchmark checks. It reports:
//   - ordinary text (the mixed French and English paragraphs): MB/s cold (a
//     fresh tokenizer, first pass) and warm (best of the later passes), ours
//     and the peer's (node running bench/peers/tiktoken_peer.cjs);
//   - one very large string of 1 KB to 10 MB: the cost per byte and the peak
//     memory the encoding adds, as a multiple of the input size.
//
// Run: build/bench/bench/bpe_peer_bench [--quick]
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
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchPaths.hpp"
#include "TokenizerBenchText.hpp"
#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "platform/Crypto/Encoding.hpp"

namespace {

using pellomar::hub::Config;
using pellomar::tokenizers::PreTrainedTokenizer;
using Clock = std::chrono::steady_clock;

std::string packageDir() {
    if (const char* dir = std::getenv("ORVANTA_TIKTOKEN_DIR")) {
        return dir;
    }
    return ORVANTA_TIKTOKEN_DIR;
}

// The ranks of the package's GPT-2 table: token bytes to rank.
std::map<std::string, int> loadRanks(std::string& pattern) {
    std::ifstream in(packageDir() + "/encoders/gpt2.json");
    if (!in) {
        std::fprintf(stderr, "no tiktoken package at %s (run scripts/install-deps.sh)\n", packageDir().c_str());
        std::exit(2);
    }
    const auto document = nlohmann::json::parse(in);
    pattern = document.at("pat_str").get<std::string>();
    std::map<std::string, int> ranks;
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
        ranks.emplace(std::string(bytes->begin(), bytes->end()), next++);
    }
    return ranks;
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
std::pair<std::string, std::string> mergeOf(const std::string& token, int rank,
                                            const std::map<std::string, int>& ranks) {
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

std::unique_ptr<PreTrainedTokenizer> buildTokenizer(const std::map<std::string, int>& ranks) {
    std::vector<std::pair<int, std::string>> byRank;
    for (const auto& [token, rank] : ranks) {
        byRank.emplace_back(rank, token);
    }
    std::sort(byRank.begin(), byRank.end());
    Config::Dictionary vocab;
    Config::Array merges;
    for (const auto& [rank, token] : byRank) {
        vocab.emplace(byteLevel(token), rank);
        if (token.size() > 1) {
            const auto [a, b] = mergeOf(token, rank, ranks);
            merges.emplace_back(byteLevel(a) + " " + byteLevel(b));
        }
    }
    Config::Array added;
    added.push_back(Config::dictionary(
        {{"id", 50256}, {"content", "<|endoftext|>"}, {"special", true}, {"lstrip", false}, {"rstrip", false}}));
    const Config data = Config::dictionary({
        {"added_tokens", Config(added)},
        {"pre_tokenizer", Config::dictionary({{"type", "ByteLevel"}, {"add_prefix_space", false}})},
        {"post_processor", Config::dictionary({{"type", "ByteLevel"}})},
        {"decoder", Config::dictionary({{"type", "ByteLevel"}})},
        {"model", Config::dictionary({{"vocab", Config(vocab)}, {"merges", Config(merges)}})},
    });
    const Config config = Config::dictionary(
        {{"tokenizer_class", "GPT2Tokenizer"}, {"unk_token", "<|endoftext|>"}, {"eos_token", "<|endoftext|>"}});
    return std::make_unique<PreTrainedTokenizer>(config, data, true);
}

struct Pass {
    double mbps = 0;
    std::uint32_t hash = 2166136261u;
    std::size_t tokens = 0;
};

Pass encodeAll(const PreTrainedTokenizer& tokenizer, const std::vector<std::string>& paragraphs) {
    Pass pass;
    const auto start = Clock::now();
    for (const auto& paragraph : paragraphs) {
        const auto ids = tokenizer.encode(paragraph, false);
        for (int id : ids) {
            pass.hash = (pass.hash ^ static_cast<std::uint32_t>(id)) * 16777619u;
        }
        pass.tokens += ids.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    pass.mbps = static_cast<double>(bench_text::bytesOf(paragraphs)) / 1e6 / seconds;
    return pass;
}

struct PeerResult {
    double coldMbps = 0;
    double warmMbps = 0;
    std::size_t tokens = 0;
    std::uint32_t hash = 0;
    bool ran = false;
};

PeerResult runPeer(const std::vector<std::string>& paragraphs, int passes) {
    char folder[] = "/tmp/bpe-peer-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return {};
    }
    const std::string textFile = std::string(folder) + "/paragraphs.txt";
    {
        std::ofstream out(textFile);
        for (std::size_t k = 0; k < paragraphs.size(); ++k) {
            out << paragraphs[k] << (k + 1 < paragraphs.size() ? "\n" : "");
        }
    }
    const std::string command = "node '" + orvanta::bench::sourceDir() + "/bench/peers/tiktoken_peer.cjs' '" +
                                packageDir() + "' '" + textFile + "' " + std::to_string(passes);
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
            result.ran = true;
        }
    }
    std::remove(textFile.c_str());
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

void largeStrings(const PreTrainedTokenizer& tokenizer, const std::vector<std::string>& paragraphs, bool quick) {
    std::string all;
    for (const auto& p : paragraphs) {
        all += p;
        all += ' ';
    }
    std::printf("\none large string (warm tokenizer)\n%12s %12s %14s %16s\n", "bytes", "ns/byte", "tokens",
                "peak / input");
    std::vector<std::size_t> sizes = {1'000, 64'000, 1'000'000, 10'000'000};
    if (quick) {
        sizes.pop_back();
    }
    for (const std::size_t size : sizes) {
        std::string text;
        while (text.size() < size) {
            text += all.substr(0, std::min(all.size(), size - text.size()));
        }
        const int repeats = size <= 64'000 ? 200 : 1;
        double best = 1e30;
        std::size_t tokens = 0;
        double peak = 0;
        for (int r = 0; r < repeats; ++r) {
            resetPeak();
            const long before = statusKb("VmRSS");
            const auto start = Clock::now();
            const auto ids = tokenizer.encode(text, false);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const long high = statusKb("VmHWM");
            best = std::min(best, seconds);
            tokens = ids.size();
            peak = std::max(peak, static_cast<double>(high - before) * 1024.0 / static_cast<double>(size));
        }
        std::printf("%12zu %12.1f %14zu %15.2fx\n", size, best * 1e9 / static_cast<double>(size), tokens, peak);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    std::string pattern;
    const auto ranks = loadRanks(pattern);
    const auto& paragraphs = bench_text::paragraphs();
    std::printf("vocabulary: %zu ranks; text: %zu paragraphs, %.1f MB\n", ranks.size(), paragraphs.size(),
                static_cast<double>(bench_text::bytesOf(paragraphs)) / 1e6);

    const int passes = quick ? 1 : 3;
    auto tokenizer = buildTokenizer(ranks);
    const Pass cold = encodeAll(*tokenizer, paragraphs);
    double warm = 0;
    for (int k = 0; k < passes; ++k) {
        warm = std::max(warm, encodeAll(*tokenizer, paragraphs).mbps);
    }
    const PeerResult peer = runPeer(paragraphs, passes);

    std::printf("\nordinary text, MB/s        cold       warm\n");
    std::printf("  ours               %10.2f %10.2f\n", cold.mbps, warm);
    if (peer.ran) {
        std::printf("  tiktoken (node)    %10.2f %10.2f\n", peer.coldMbps, peer.warmMbps);
        std::printf("  ours / peer        %9.2fx %9.2fx\n", cold.mbps / peer.coldMbps, warm / peer.warmMbps);
        std::printf("  same ids: %s (%zu tokens ours, %zu peer)\n",
                    peer.hash == cold.hash && peer.tokens == cold.tokens ? "yes" : "NO", cold.tokens, peer.tokens);
    } else {
        std::printf("  tiktoken (node)    not run (node or the package missing)\n");
    }

    largeStrings(*tokenizer, paragraphs, quick);
    return 0;
}
