#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/LLM/LLMRequest.hpp"
#include "core/Models.hpp"
#include "core/SuggestionStreamParser.hpp"  // the engine uses the memory and the reply parser together

namespace orvanta {

class CostTracker;
class LLMBackend;

// What was said during a call: the recent turns word for word and everything
// older folded into one rolling summary. A plain value owned by the suggestion
// engine, which serialises every access.
struct ConversationMemory {
    struct Turn {
        Speaker speaker = Speaker::me;
        std::string text;
        std::chrono::system_clock::time_point date;

        bool operator==(const Turn&) const = default;
    };

    std::vector<Turn> turns;  // not yet folded, oldest first
    std::string summary;      // of every folded turn
    int keepRecent = 14;         // turns the prompt shows word for word
    int summarizeWhenOver = 30;  // a summary is due above this many turns
    int summarizeChunk = 16;     // oldest turns folded by one summary

    void add(Speaker speaker, std::string text, std::chrono::system_clock::time_point date);

    bool needsSummary() const;
    // The first `summarizeChunk` turns (all when fewer), oldest first.
    std::vector<Turn> chunkToSummarize() const;
    // Replaces the summary and removes up to `consumed` oldest turns.
    void applySummary(std::string text, int consumed);
    // Folds the first `n` turns into the summary as raw "label: text" pieces
    // (the summary keeps its last 900 characters) and removes them.
    void dropOldest(int n);

    // The last `keepRecent` turns as transcript lines.
    std::string recentTranscript() const;
    // The latest run of speech of one speaker: walks back from the newest turn,
    // skips the other side's short interjections (fewer than 4 words), stops at
    // the other side's real turns and at gaps over `maxWindowSeconds`; keeps the
    // last `maxChars` characters. `now` defaults to the last turn's date.
    std::string recentContiguousText(Speaker speaker, std::optional<std::chrono::system_clock::time_point> now,
                                     double maxWindowSeconds, int maxChars) const;

    // "[label] text" lines joined by line feeds; angle brackets of the text
    // become ‹ and › so spoken text can never open or close a prompt tag.
    static std::string render(const std::vector<Turn>& turns);

    // Empties turns and summary and starts a new generation, so that a summary
    // still in flight from before can no longer land here. Thresholds are kept.
    void reset();

    // Changes with every reset; summaries carry the generation they started in.
    std::uint64_t generation() const noexcept { return generation_; }

private:
    std::uint64_t generation_ = 0;
};

// The engine's background summary of the oldest turns. The engine, on its own
// executor, calls `prepare` after adding a final turn (when no summary is in
// flight and a backend is usable and the spending cap is not reached; otherwise
// it folds the chunk raw with dropOldest), runs `run` on a background task, and
// brings the result back to its executor with `finish`, clearing its
// "summarizing" flag whatever the outcome.
namespace RollingSummary {

// The single system block of the request.
inline constexpr std::string_view kSystemPrompt =
    "Tu résumes une conversation d'appel vidéo pour servir de mémoire à un assistant. Réponds par un résumé "
    "factuel de 120 mots maximum (chiffres, noms, engagements, positions de chacun), dans la langue dominante, "
    "sans introduction.";
inline constexpr std::int64_t kMaxTokens = 260;

struct Job {
    LLMRequest request;
    int consumed = 0;              // oldest turns the reply replaces
    std::uint64_t generation = 0;  // of the memory when the job was made
};

// The request that folds the memory's oldest chunk into its summary, or
// nothing when no summary is due.
std::optional<Job> prepare(const ConversationMemory& memory, std::string model);

// Streams the job's request and returns the reply without the white space
// around it, after recording the usage on `cost` (when given) under the
// request's model. Any failure, cancellation included, is written to the debug
// log and gives nothing.
std::optional<std::string> run(LLMBackend& backend, const Job& job, CostTracker* cost, std::stop_token stop = {});

// Brings a result into the memory: a non-empty reply replaces the summary and
// removes the consumed turns; an empty reply or a failure (nothing) folds them
// raw instead. Returns false and changes nothing when the memory was reset
// since the job was made: a late summary never reaches the next call.
bool finish(ConversationMemory& memory, const Job& job, const std::optional<std::string>& reply);

}  // namespace RollingSummary

}  // namespace orvanta
