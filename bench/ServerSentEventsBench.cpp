// Throughput of the event-stream reader on a long synthetic answer of the
// cloud messages API (about 8 MB: usage, pings, keep-alive comments and text
// deltas of 1 to 40 words), fed in network-sized pieces. Two levels: cutting
// lines and picking out "data:" payloads alone, and the whole reader with JSON
// decoding and text hand-out. Reported in MB/s of stream.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "core/LLM/AnthropicBackend.hpp"
#include "core/LLM/ServerSentEvents.hpp"

namespace {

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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(all.size()));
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(all.size()));
}

}  // namespace

// Piece sizes: a small TLS record and a full one.
BENCHMARK(BM_EventLines)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageEventReader)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
