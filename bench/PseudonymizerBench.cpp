// Throughput of confidential-mode masking, on the machine's real name tagger
// and language recogniser:
// - a long French call transcript dense with personal data: names (known
//   clients and names found in the text), phone numbers in every form,
//   IBANs, e-mail addresses, amounts, addresses and birth dates;
// - French business text naming thousands of distinct people, so the number
//   of registered names grows with the text (cost must stay linear);
// - the fixed cost of one masking of a short text by a pseudonymiser that
//   already knows hundreds of names;
// - as the baseline, one pass of a single ICU pattern over the same text.
// Reported in bytes per second of UTF-8 text (and characters per second); a
// last benchmark restores the tokens of a model-style answer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/LLM/PseudonymizingBackend.hpp"
#include "core/Pseudonymizer.hpp"
#include "core/PseudonymizerPatterns.hpp"

namespace {

const std::vector<std::string> kFirstNames = {"Jean",   "Marie",  "Sophie", "Lucas",  "Camille", "Hugo",
                                              "Chloé",  "Thomas", "Léa",    "Nicolas", "Inès",   "Julien"};
const std::vector<std::string> kLastNames = {"Dupont", "Lefebvre", "Moreau",  "Garnier", "Rousseau", "Fontaine",
                                             "Chevalier", "Nguyen", "Ouattara", "Benali", "Kowalski", "Marchand"};

std::vector<std::string> knownClients() {
    std::vector<std::string> clients;
    for (std::size_t i = 0; i < 40; ++i)
        clients.push_back(kFirstNames[i % kFirstNames.size()] + " " + kLastNames[(i * 7) % kLastNames.size()]);
    return clients;
}

std::string transcript(std::size_t characters) {
    std::mt19937 rng(2024);
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    auto phone = [&]() -> std::string {
        const std::string d = digits(8);
        switch (rng() % 3) {
            case 0: return "06 " + d.substr(0, 2) + " " + d.substr(2, 2) + " " + d.substr(4, 2) + " " + d.substr(6, 2);
            case 1: return "+33 6 " + d.substr(0, 2) + " " + d.substr(2, 2) + " " + d.substr(4, 2) + " " + d.substr(6, 2);
            default: return "07." + d.substr(0, 2) + "." + d.substr(2, 2) + "." + d.substr(4, 2) + "." + d.substr(6, 2);
        }
    };
    const std::vector<std::string> filler = {
        "Oui, je comprends tout à fait votre question sur le contrat.",
        "On peut regarder ensemble les options de financement la semaine prochaine.",
        "Alors concrètement, le rendement dépend surtout de la durée de placement.",
        "Je vous envoie le récapitulatif par mail juste après notre échange.",
        "D'accord, et pour les frais de dossier, qu'est-ce qui est prévu ?",
    };

    std::string out;
    while (out.size() < characters) {
        const std::string first = pick(kFirstNames), last = pick(kLastNames);
        switch (rng() % 7) {
            case 0: out += "Moi : Bonjour, je suis bien avec " + first + " " + last + " ? "; break;
            case 1: out += "Interlocuteur : Oui, vous pouvez me joindre au " + phone() + " ou au " + phone() + ". "; break;
            case 2: out += "Interlocuteur : Mon IBAN est FR76 " + digits(4) + " " + digits(4) + " " + digits(4) + " " +
                           digits(4) + " " + digits(4) + " " + digits(3) + ". ";
                    break;
            case 3: out += "Moi : Je note l'adresse " + first + "." + last + "@exemple.fr, c'est bien ça ? "; break;
            case 4: out += "Interlocuteur : Ma femme, Mme " + last + ", est née le " + std::to_string(1 + rng() % 28) +
                           "/0" + std::to_string(1 + rng() % 9) + "/19" + digits(2) + ". ";
                    break;
            case 5: out += "Moi : Le budget serait de " + std::to_string(1 + rng() % 90) + " 000 euros, livré au " +
                           std::to_string(1 + rng() % 99) + " rue de la République, 69002 Lyon. ";
                    break;
            default: out += "Interlocuteur : " + pick(filler) + " "; break;
        }
    }
    return out;
}

// Thousands of distinct surnames made of French-sounding syllables.
std::string surname(std::size_t i) {
    static const std::vector<std::string> head = {"Ver", "Mal", "Bou", "Char", "Del", "Fon", "Gar", "Lam",
                                                  "Mor", "Pel", "Ros", "Tou", "Val", "Ber", "Cas", "Dur"};
    static const std::vector<std::string> middle = {"an", "er", "ou", "in", "ar", "el", "ie", "on", "au", "is"};
    static const std::vector<std::string> tail = {"del", "ville", "court", "mont", "ard", "et", "ier", "aud",
                                                  "in", "ot", "eau", "and", "iere", "elle", "oux", "at"};
    return head[i % head.size()] + middle[(i / head.size()) % middle.size()] +
           tail[(i / (head.size() * middle.size())) % tail.size()];
}

std::string businessText(std::size_t characters) {
    std::mt19937 rng(77);
    std::string out;
    for (std::size_t i = 0; out.size() < characters; ++i) {
        const std::string first = kFirstNames[rng() % kFirstNames.size()];
        const std::string last = surname(i % 2500);
        const std::string other = surname(rng() % 2500);
        switch (rng() % 5) {
            case 0: out += "Le dossier de M. " + first + " " + last + " a été validé par le comité. "; break;
            case 1: out += "Mme " + last + " souhaite revoir les conditions du contrat avant la fin du mois. "; break;
            case 2: out += "Suite à notre échange, " + first + " " + last + " transmettra le devis à son associé " +
                           other + ". ";
                    break;
            case 3: out += "La réunion avec le cabinet " + other + " est reportée à mardi prochain. "; break;
            default: out += "Merci de mettre " + last + " en copie du compte rendu et de relancer le client. "; break;
        }
    }
    return out;
}

void reportThroughput(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * static_cast<std::int64_t>(state.iterations()));
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(orvanta::pseudonymizer::toUtf16(text).size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// Name tagging stops 0.6 s into a masking (the rest is read without the
// tagger): the share of maskings that ended before that ran with the tagger
// all the way, so figures with a share below 1 do not compare like with like.
void maskTimed(benchmark::State& state, const std::string& text, const std::vector<std::string>& clients) {
    std::int64_t withinBudget = 0;
    for (auto _ : state) {
        orvanta::Pseudonymizer p(clients, {"Acme Conseil SAS"});
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(p.mask(text));
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(600)) ++withinBudget;
    }
    state.counters["tagged_all"] =
        static_cast<double>(withinBudget) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void warmUp() {
    static const bool warmed = [] {
        (void)orvanta::Pseudonymizer(knownClients(), {}).mask("Bonjour Jean.");  // word lists loaded once
        return true;
    }();
    (void)warmed;
}

void BM_MaskTranscript(benchmark::State& state) {
    const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
    const auto clients = knownClients();
    warmUp();
    maskTimed(state, text, clients);
    reportThroughput(state, text);
}
BENCHMARK(BM_MaskTranscript)->Arg(2'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_MaskBusinessText(benchmark::State& state) {
    const std::string text = businessText(static_cast<std::size_t>(state.range(0)));
    const auto clients = knownClients();
    warmUp();
    maskTimed(state, text, clients);
    reportThroughput(state, text);
}
BENCHMARK(BM_MaskBusinessText)->Arg(100'000)->Arg(300'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One more short masking by a pseudonymiser that has registered hundreds of
// names (its own clients and those found in earlier text of the call).
void BM_MaskFixedCost(benchmark::State& state) {
    warmUp();
    orvanta::Pseudonymizer p(knownClients(), {"Acme Conseil SAS"});
    (void)p.mask(businessText(50'000));
    const std::string text = "D'accord, je rappelle Jean demain matin.";
    for (auto _ : state) benchmark::DoNotOptimize(p.mask(text));
}
BENCHMARK(BM_MaskFixedCost)->Unit(benchmark::kMicrosecond);

// The baseline: one pass of one ICU pattern (capitalised words) over the text.
void BM_SingleIcuPass(benchmark::State& state) {
    const std::u16string text = orvanta::pseudonymizer::toUtf16(businessText(static_cast<std::size_t>(state.range(0))));
    const auto regex = orvanta::pseudonymizer::IcuRegex::compile(std::string_view(R"(\p{Lu}[\p{L}'\-]+)"));
    std::size_t matches = 0;
    for (auto _ : state) regex.forEachMatch(text, [&](const auto&) { ++matches; });
    benchmark::DoNotOptimize(matches);
    state.SetBytesProcessed(static_cast<std::int64_t>(orvanta::pseudonymizer::toUtf8(text).size()) *
                            static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SingleIcuPass)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_StreamUnmaskAnswer(benchmark::State& state) {
    orvanta::Pseudonymizer p(knownClients(), {});
    (void)p.mask(transcript(20'000));
    std::string answer;
    for (int i = 0; i < 20; ++i)
        answer += "Rappelez [PERSONNE_" + std::to_string(1 + i % 5) + "] au [TEL_" + std::to_string(1 + i % 3) +
                  "] pour confirmer le virement sur PERSONNE_2 et le \\[MONTANT\\_1\\]. ";
    for (auto _ : state) {
        orvanta::StreamingUnmasker unmasker(p);
        std::size_t restored = 0;
        auto emit = [&](std::string_view piece) { restored += piece.size(); };
        for (std::size_t at = 0; at < answer.size(); at += 6) unmasker.push(std::string_view(answer).substr(at, 6), emit);
        unmasker.finish(emit);
        benchmark::DoNotOptimize(restored);
    }
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(answer.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamUnmaskAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
