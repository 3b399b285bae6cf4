// Throughput of the event-stream reader on a long synthetic answer of the
// cloud messages API (about 8 MB: usage, pings, keep-alive comments and text
// deltas of 1 to 40 words), fed in network-sized pieces. Two levels: cutting
// lines and picking out "data:" payloads alone, and the whole reader with JSON
// decoding and text hand-out. Reported in MB/s (10^6 bytes) of stream.
//
// The peer runs in the same process run: node with eventsource-parser (lines
// alone, then with JSON.parse of every payload), on the same bytes and piece
// sizes, when node and the package fetched by scripts/install-deps.sh are
// there; otherwise its benchmark says so and reports nothing.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/BenchPaths.hpp"
#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/ServerSentEvents.hpp"

namespace {

void reportMBps(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

constexpr std::size_t kStreamBytes = 8u << 20;

const std::string& stream() {
    static const std::string events = [] {
        static constexpr std::string_view words[] = {
            "le",     "client", "souhaite", "une",        "remise",   "de",      "dix",      "pour",
            "cent",   "«",      "budget",   "»",          "validé",   "d'ici",   "vendredi", "réponse",
            "\\\"ok\\\"", "Canberra", "€",  "échéance",   "contrat",  "l'équipe", "déjà",    "signé",
        };
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> wordCount(1, 40);
        std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
        std::uniform_int_distribution<int> extra(0, 19);

        std::string out =
            "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_bench\",\"type\":"
            "\"message\",\"role\":\"assistant\",\"model\":\"claude-haiku-5-5\",\"content\":[],\"usage\":{"
            "\"input_tokens\":1200,\"cache_read_input_tokens\":4000,\"cache_creation_input_tokens\":0,"
            "\"output_tokens\":1}}}\n\n";
        out.reserve(kStreamBytes + 4096);
        while (out.size() < kStreamBytes) {
            std::string text;
            for (int i = wordCount(rng); i > 0; --i) {
                text += words[word(rng)];
                text += ' ';
            }
            out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{"
                   "\"type\":\"text_delta\",\"text\":\"";
            out += text;
            out += "\"}}\n\n";
            switch (extra(rng)) {
                case 0: out += "event: ping\ndata: {\"type\": \"ping\"}\n\n"; break;
                case 1: out += ": keep-alive\n\n"; break;
                default: break;
            }
        }
        out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
               "\"usage\":{\"output_tokens\":99999}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
        return out;
    }();
    return events;
}

void BM_EventLines(benchmark::State& state) {
    const std::string_view all = stream();
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::size_t payloadBytes = 0;
    for (auto _ : state) {
        orvanta::LineSplitter lines;
        auto onLine = [&](std::string_view line) {
            if (auto payload = orvanta::ServerSentEvents::dataPayload(line)) payloadBytes += payload->size();
        };
        for (std::size_t i = 0; i < all.size(); i += piece) lines.feed(all.substr(i, piece), onLine);
        lines.finish(onLine);
    }
    benchmark::DoNotOptimize(payloadBytes);
    reportMBps(state, all.size());
}

void BM_MessageEventReader(benchmark::State& state) {
    const std::string_view all = stream();
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::size_t textBytes = 0;
    const orvanta::LLMBackend::TextCallback onText = [&](std::string_view fragment) { textBytes += fragment.size(); };
    for (auto _ : state) {
        orvanta::MessageEventReader reader(onText);
        for (std::size_t i = 0; i < all.size(); i += piece) reader.feed(all.substr(i, piece));
        reader.finish();
        benchmark::DoNotOptimize(reader.usage());
    }
    benchmark::DoNotOptimize(textBytes);
    reportMBps(state, all.size());
}

// node with eventsource-parser on the same stream: runs the peer script once
// per piece size and reports its best figure of each measure.
void BM_NodePeer(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = orvanta::bench::sourceDir();
    const fs::path script = root / "bench" / "peers" / "sse-peer.mjs";
    const fs::path package = fs::path(ORVANTA_DEPS_CACHE) / "eventsource-parser-4.1.3";
    if (!fs::exists(package / "dist" / "index.js") || std::system("node --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("node or eventsource-parser missing (bash scripts/install-deps.sh)");
        for (auto _ : state) {
        }
        return;
    }
    const fs::path file = fs::temp_directory_path() / "orvanta-sse-bench.txt";
    std::ofstream(file, std::ios::binary) << stream();
    const std::string command = "node '" + script.string() + "' '" + file.string() + "' '" + package.string() +
                                "' " + std::to_string(state.range(0)) + " 2";
    std::string output;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) break;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    fs::remove(file);
    std::istringstream lines(output);
    std::string name;
    double rate = 0;
    while (lines >> name >> rate) state.counters[name + "_MB/s"] = rate;
    if (state.counters.empty()) state.SkipWithError("the peer printed nothing");
}

}  // namespace

// Piece sizes: a small TLS record and a full one.
BENCHMARK(BM_EventLines)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageEventReader)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodePeer)->Arg(1400)->Arg(16384)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
