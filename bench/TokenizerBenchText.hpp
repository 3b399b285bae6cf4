/*
 * Builds the multilingual sample text and the word lists behind it. The two lists feed
 * makeParagraphs, which strings random words into sentences and sentences into paragraphs until a
 * byte target is met; paragraphs() keeps one such result for the whole run and bytesOf gives the
 * size that throughput is worked out from. The BPE benchmark also builds its merges from the same
 * lists and from capitalised(), so an edit to either changes its vocabulary as well as the text.
 */
#pragma once

// The text the tokenizer benchmarks run on: paragraphs mixing French and
// English business sentences, with numbers, punctuation, names outside any
// vocabulary and the odd emoji, made from a fixed seed so every run and every
// peer sees the same bytes.

#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace bench_text {

// Words are drawn by index modulo the list size, so adding, removing or reordering an entry
// changes the generated text for a given seed. A repeated entry such as "où" is simply drawn more
// often.
inline const std::vector<std::string> frenchWords = {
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

// Some entries, such as "client" and "budget", are in the French list too; the BPE benchmark
// collects tokens in a set, so a shared word adds its merges once.
inline const std::vector<std::string> englishWords = {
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

// Only a first byte in ASCII a to z changes: "merci" gives "Merci", while "équipe" stays as it is
// because its first UTF-8 byte is outside that range. Empty text comes back empty.
inline std::string capitalised(const std::string& word) {
    std::string out = word;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') {
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    }
    return out;
}

// Paragraphs of about `totalBytes` in all, drawn from `seed`.
inline std::vector<std::string> makeParagraphs(std::size_t totalBytes, unsigned seed) {
    // The standard fixes the output sequence of mt19937, and plain remainders keep it portable
    // where the library distributions may differ between implementations. Adding, dropping or
    // reordering a draw below shifts all the text after it.
    std::mt19937 random(seed);
    const auto pick = [&](const std::vector<std::string>& words) { return words[random() % words.size()]; };
    // "15 000" holds a space inside one entry, and brackets and quotation marks are drawn singly,
    // so they need not pair up.
    const std::vector<std::string> extras = {"Dupont", "Müller", "Nguyễn", "Zółkiewski", "Ørsted", "Łódź",
                                             "🙂", "👍🏽", "€", "%", "—", "«", "»", "(", ")", "2024",
                                             "15 000", "3,5", "42"};
    std::vector<std::string> out;
    std::size_t total = 0;
    // The size is tested only between paragraphs, so the last one is kept whole and the total can
    // pass the target by less than its length. A target of 0 gives no paragraphs.
    while (total < totalBytes) {
        std::ostringstream paragraph;
        // Remainders 0 to 5 give 3 to 8 sentences.
        const int sentences = 3 + static_cast<int>(random() % 6);
        for (int s = 0; s < sentences; ++s) {
            // The language is chosen once per sentence, so languages mix within a paragraph,
            // though the extras can fall in either.
            const auto& words = random() % 2 == 0 ? frenchWords : englishWords;
            // From 6 to 19 words, as the remainder runs from 0 to 13.
            const int length = 6 + static_cast<int>(random() % 14);
            for (int w = 0; w < length; ++w) {
                std::string word = random() % 12 == 0 ? pick(extras) : pick(words);
                if (w == 0) {
                    word = capitalised(word);
                }
                // The last word gets a separator too, so a sentence ends like "merci ." with a
                // space before the mark.
                paragraph << word << (random() % 9 == 0 ? ", " : " ");
            }
            paragraph << (random() % 5 == 0 ? "?" : ".") << (s + 1 < sentences ? " " : "");
        }
        out.push_back(paragraph.str());
        total += out.back().size();
    }
    return out;
}

// About 4 MB of paragraphs, the same in every benchmark.
inline const std::vector<std::string>& paragraphs() {
    // Built on the first call and kept until the program ends, so callers can hold the reference,
    // and later calls cost no generation time.
    static const std::vector<std::string> text = makeParagraphs(4 * 1024 * 1024, 2024);
    return text;
}

// Counts UTF-8 bytes, not characters: "été" adds 5.
inline std::size_t bytesOf(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const auto& t : texts) {
        bytes += t.size();
    }
    return bytes;
}

}  // namespace bench_text
