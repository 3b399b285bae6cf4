// Throughput of the byte-level BPE tokenizer (the Whisper kind) on a large
// mixed French and English text, one thread: encoding and decoding, in MB of
// text per second.
//
// The tokenizer is built in memory with the shape of the Whisper files: the
// 256 byte-level characters, merges that spell out some 1 500 words (so
// common words are single tokens and the rest is merged from pieces, as in a
// trained vocabulary), and the 1 600-odd added tokens (languages, tasks,
// timestamps) that make up the added-token pattern.

#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

namespace {

using pellomar::hub::Config;
using pellomar::tokenizers::PreTrainedTokenizer;

const std::vector<std::string> frenchWords = {
    "bonjour", "merci", "client", "contrat", "prix", "remise", "livraison", "semaine", "proposition", "équipe",
    "réunion", "vendredi", "lundi", "demain", "aujourd'hui", "très", "bien", "c'est", "noté", "nous", "vous",
    "pouvons", "allons", "parler", "du", "de", "la", "le", "les", "des", "une", "un", "et", "ou", "mais", "donc",
    "pour", "avec", "sans", "sur", "dans", "par", "cette", "ce", "cet", "ces", "qui", "que", "quoi", "où",
    "quand", "comment", "pourquoi", "oui", "non", "peut-être", "d'accord", "évidemment", "société", "marché",
    "stratégie", "budget", "trimestre", "année", "mois", "jour", "heure", "minute", "rendez-vous", "téléphone",
    "courriel", "adresse", "numéro", "dossier", "réponse", "question", "problème", "solution", "besoin",
    "objectif", "résultat", "chiffre", "affaires", "croissance", "investissement", "placement", "épargne",
    "retraite", "assurance", "crédit", "taux", "intérêt", "banque", "conseiller", "patrimoine", "fiscalité",
    "impôt", "déclaration", "revenu", "capital", "action", "obligation", "fonds", "risque", "rendement",
    "durée", "échéance", "signature", "accord", "négociation", "concurrent", "offre", "devis", "facture",
    "paiement", "virement", "relance", "suivi", "bientôt", "ensuite", "d'abord", "enfin", "surtout", "aussi",
    "déjà", "encore", "toujours", "jamais", "souvent", "parfois", "vraiment", "exactement", "probablement",
    "important", "intéressant", "difficile", "simple", "rapide", "lent", "cher", "économique", "efficace",
    "nouveau", "nouvelle", "ancien", "premier", "première", "dernier", "prochaine", "prochain", "être", "avoir",
    "faire", "dire", "aller", "voir", "savoir", "pouvoir", "vouloir", "venir", "devoir", "prendre", "donner",
    "trouver", "penser", "envoyer", "recevoir", "signer", "proposer", "accepter", "refuser", "comprendre",
    "expliquer", "préparer", "vérifier", "confirmer", "annuler", "reporter", "planifier", "organiser", "garçon",
    "façade", "naïve", "Noël", "ça", "à", "là", "où", "hôtel", "forêt", "île", "cœur", "sœur", "œuvre"};

const std::vector<std::string> englishWords = {
    "hello", "thanks", "client", "contract", "price", "discount", "delivery", "week", "proposal", "team",
    "meeting", "friday", "monday", "tomorrow", "today", "very", "good", "noted", "we", "you", "can", "will",
    "talk", "about", "the", "a", "an", "and", "or", "but", "so", "for", "with", "without", "on", "in", "by",
    "this", "that", "these", "those", "who", "what", "where", "when", "how", "why", "yes", "no", "maybe",
    "okay", "of", "course", "company", "market", "strategy", "budget", "quarter", "year", "month", "day",
    "hour", "minute", "appointment", "phone", "email", "address", "number", "file", "answer", "question",
    "problem", "solution", "need", "goal", "result", "revenue", "growth", "investment", "savings",
    "retirement", "insurance", "loan", "rate", "interest", "bank", "advisor", "wealth", "tax", "income",
    "capital", "share", "bond", "fund", "risk", "return", "term", "deadline", "signature", "agreement",
    "negotiation", "competitor", "offer", "quote", "invoice", "payment", "transfer", "reminder", "follow",
    "up", "soon", "then", "first", "finally", "especially", "also", "already", "still", "always", "never",
    "often", "sometimes", "really", "exactly", "probably", "important", "interesting", "difficult",
    "simple", "fast", "slow", "expensive", "cheap", "efficient", "new", "old", "last", "next", "be", "have",
    "do", "say", "go", "see", "know", "get", "want", "come", "must", "take", "give", "find", "think", "send",
    "receive", "sign", "propose", "accept", "refuse", "understand", "explain", "prepare", "check", "confirm",
    "cancel", "postpone", "plan", "organize", "I'm", "don't", "it's", "we're", "they've", "customer",
    "renewal", "pricing", "onboarding", "pipeline", "forecast", "stakeholder", "procurement", "legal"};

// Merges that build `word` (already in byte-level characters) from its
// characters left to right, and the tokens they create.
void spell(const std::string& word, std::vector<std::string>& merges, std::set<std::string>& tokens) {
    const auto characters = pellomar::unicode::graphemes(word);
    std::string built = characters.empty() ? std::string() : std::string(characters[0]);
    for (std::size_t k = 1; k < characters.size(); ++k) {
        const std::string next(characters[k]);
        if (tokens.insert(built + next).second) {
            merges.push_back(built + " " + next);
        }
        built += next;
    }
}

std::string byteLevel(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += pellomar::tokenizers::byteEncoder()[c];
    }
    return out;
}

std::string capitalised(const std::string& word) {
    std::string out = word;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

const PreTrainedTokenizer& tokenizer() {
    static const PreTrainedTokenizer instance = [] {
        std::vector<std::string> merges;
        std::set<std::string> tokens;
        for (const auto* list : {&englishWords, &frenchWords}) {
            for (const auto& word : *list) {
                for (const auto& form : {word, capitalised(word)}) {
                    spell(byteLevel(" " + form), merges, tokens);
                    spell(byteLevel(form), merges, tokens);
                }
            }
        }
        Config::Dictionary vocab;
        int id = 0;
        for (int b = 0; b < 256; ++b) {
            vocab.emplace(pellomar::tokenizers::byteEncoder()[static_cast<std::size_t>(b)], id++);
        }
        for (const auto& token : tokens) {
            vocab.emplace(token, id++);
        }
        Config::Array mergeList(merges.begin(), merges.end());

        Config::Array added;
        int special = 50257;
        const auto add = [&](const std::string& content) {
            added.push_back(Config::dictionary({{"id", special++}, {"content", content}, {"special", true},
                                                {"lstrip", false}, {"rstrip", false}}));
        };
        add("<|endoftext|>");
        add("<|startoftranscript|>");
        for (int k = 0; k < 99; ++k) {
            add("<|l" + std::to_string(k) + "|>");
        }
        for (const char* task : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                                 "<|nospeech|>", "<|notimestamps|>"}) {
            add(task);
        }
        for (int k = 0; k <= 1500; ++k) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "<|%.2f|>", k * 0.02);
            add(stamp);
        }
        const Config data = Config::dictionary({
            {"added_tokens", Config(added)},
            {"pre_tokenizer", Config::dictionary({{"type", "ByteLevel"}, {"add_prefix_space", false}})},
            {"decoder", Config::dictionary({{"type", "ByteLevel"}})},
            {"model", Config::dictionary({{"vocab", Config(vocab)}, {"merges", Config(mergeList)}})},
        });
        const Config config = Config::dictionary({{"tokenizer_class", "WhisperTokenizer"},
                                                  {"unk_token", "<|endoftext|>"},
                                                  {"eos_token", "<|endoftext|>"}});
        return PreTrainedTokenizer(config, data, true);
    }();
    return instance;
}

// About 4 MB of paragraphs mixing French and English sentences, with
// numbers, punctuation, names outside the vocabulary and the odd emoji.
const std::vector<std::string>& paragraphs() {
    static const std::vector<std::string> text = [] {
        std::mt19937 random(2024);
        const auto pick = [&](const std::vector<std::string>& words) { return words[random() % words.size()]; };
        const std::vector<std::string> extras = {"Dupont", "Müller", "Nguyễn", "Zółkiewski", "Ørsted", "Łódź",
                                                 "🙂", "👍🏽", "€", "%", "—", "«", "»", "(", ")", "2024",
                                                 "15 000", "3,5", "42"};
        std::vector<std::string> out;
        std::size_t total = 0;
        while (total < 4 * 1024 * 1024) {
            std::ostringstream paragraph;
            const int sentences = 3 + static_cast<int>(random() % 6);
            for (int s = 0; s < sentences; ++s) {
                const auto& words = random() % 2 == 0 ? frenchWords : englishWords;
                const int length = 6 + static_cast<int>(random() % 14);
                for (int w = 0; w < length; ++w) {
                    std::string word = random() % 12 == 0 ? pick(extras) : pick(words);
                    if (w == 0) {
                        word = capitalised(word);
                    }
                    paragraph << word << (random() % 9 == 0 ? ", " : " ");
                }
                paragraph << (random() % 5 == 0 ? "?" : ".") << (s + 1 < sentences ? " " : "");
            }
            out.push_back(paragraph.str());
            total += out.back().size();
        }
        return out;
    }();
    return text;
}

std::size_t textBytes() {
    std::size_t bytes = 0;
    for (const auto& p : paragraphs()) {
        bytes += p.size();
    }
    return bytes;
}

void BM_Encode(benchmark::State& state) {
    const auto& t = tokenizer();
    const auto& text = paragraphs();
    std::size_t tokens = 0;
    for (auto _ : state) {
        for (const auto& paragraph : text) {
            const auto ids = t.encode(paragraph, false);
            tokens += ids.size();
            benchmark::DoNotOptimize(ids.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Decode(benchmark::State& state) {
    const auto& t = tokenizer();
    std::vector<std::vector<int>> encoded;
    for (const auto& paragraph : paragraphs()) {
        encoded.push_back(t.encode(paragraph, false));
    }
    for (auto _ : state) {
        for (const auto& ids : encoded) {
            const auto text = t.decode(ids);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
