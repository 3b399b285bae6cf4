#pragma once

// A call history on disk for the benchmarks: realistic calls (about 80
// transcript lines and a full summary, 10 to 12 KB per file) written straight
// into a temporary folder in the store's form.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/CallStore.hpp"

namespace orvanta::bench {

namespace fs = std::filesystem;

inline std::string sentence(std::mt19937& rng, std::size_t length) {
    static const std::vector<std::string> words = {
        "bonjour", "devis",    "licences", "équipe",  "sécurité", "budget", "jeudi",   "démo",   "contrat", "client",
        "d'accord", "envoyer", "question", "délai",   "prix",     "mois",   "réunion", "projet", "valider", "suite",
        "https://acme.example/offre", "nous", "vous", "avec", "pour", "dans", "la", "le", "et", "un"};
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::string out;
    while (out.size() < length) {
        if (!out.empty()) out += ' ';
        out += words[pick(rng)];
    }
    out += '.';
    return out;
}

// `client` picks the contact: 0 for the same one in every call, else one of
// `client` distinct people and companies.
inline orvanta::CallRecord realisticCall(std::mt19937& rng, std::chrono::system_clock::time_point startedAt, int client = 0) {
    std::uniform_int_distribution<std::size_t> lineLength(40, 160);
    orvanta::CallRecord call;
    call.id = orvanta::platform::Uuid::random();
    call.startedAt = std::chrono::floor<std::chrono::seconds>(startedAt);
    call.duration = 900;
    call.contactEmail = client == 0 ? "contact@client.example" : "contact" + std::to_string(client) + "@client.example";
    for (int i = 0; i < 80; ++i)
        call.lines.push_back({i % 2 == 0 ? orvanta::Speaker::me : orvanta::Speaker::other,
                              sentence(rng, lineLength(rng)), 11.0 * i + 0.5});
    orvanta::CallSummary summary;
    summary.headline = sentence(rng, 50);
    for (int i = 0; i < 5; ++i) summary.summary.push_back(sentence(rng, 120));
    for (int i = 0; i < 2; ++i) summary.decisions.push_back(sentence(rng, 80));
    for (int i = 0; i < 3; ++i)
        summary.actionItems.push_back({"Moi", sentence(rng, 60), "vendredi", call.startedAt, false});
    summary.objections.push_back({sentence(rng, 70), sentence(rng, 90)});
    summary.nextStep = sentence(rng, 60);
    summary.followUp = orvanta::FollowUpEmail{sentence(rng, 40), sentence(rng, 600)};
    summary.contactNames = {client == 0 ? "Alice Martin" : "Contact " + std::to_string(client)};
    summary.company = client == 0 ? "Acme Logistique" : "Société " + std::to_string(client);
    call.summary = summary;
    return call;
}

// A folder of `count` call files in the store's form, one every three hours
// back from now, written once (without the store's fsync, to keep the set-up
// short) and removed at exit. The store made over it has searched every call
// once, so its index is complete, as after a first run of the program.
struct History {
    fs::path root;
    fs::path folder;
    std::unique_ptr<orvanta::CallStore> store;
    std::vector<orvanta::platform::Uuid> ids;
    std::string sampleText;  // one encoded call, for the decoding benchmark

    // `clients` distinct contacts in turn (0: the same one for every call).
    explicit History(int count, int clients = 0) {
        std::string pattern = (fs::temp_directory_path() / "call-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        folder = root / "Calls";
        fs::create_directories(folder);
        std::mt19937 rng(2025);
        // Every call over before the history is read, as after a real day: a
        // file dated ahead of the clock would never count as settled.
        const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
        for (int i = 0; i < count; ++i) {
            const auto call = realisticCall(rng, start - std::chrono::hours(3 * i), clients == 0 ? 0 : 1 + i % clients);
            const auto text = orvanta::encodeCallRecord(call);
            if (!text) std::abort();
            if (sampleText.empty()) sampleText = *text;
            const fs::path file = folder / (call.id.toString() + ".json");
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::write(fd, text->data(), text->size()) != static_cast<ssize_t>(text->size())) std::abort();
            // As the program leaves it: written when the call ended.
            const auto ended = call.startedAt + std::chrono::seconds(static_cast<long>(call.duration));
            const auto since = ended.time_since_epoch();
            const struct timespec times[2] = {
                {static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()), 0},
                {static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()), 0}};
            if (::futimens(fd, times) != 0) std::abort();
            ::close(fd);
            ids.push_back(call.id);
        }
        // Files changed in the last instant are read again by a new store:
        // let the last ones settle before they are indexed.
        ::usleep(300'000);
        store = std::make_unique<orvanta::CallStore>(folder);
        if (store->search("bonjour", count, 1).empty()) std::abort();
    }
    ~History() {
        store.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The store's index folder, "<folder>.index" beside the calls.
    fs::path indexFolder() const { return folder.parent_path() / (folder.filename().string() + ".index"); }

    void dropFromPageCache() const {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }
};

}  // namespace orvanta::bench
