/*
 * Turns 16 kHz float audio into text with PocketSphinx, using models found on disk under one root
 * folder. The service maps a requested identifier to a locale of its table, looks for that
 * locale's files and builds a recogniser from them. It cannot fetch a model, so install succeeds
 * only when the files are already there. Nothing found on disk is cached, so a model added while
 * the program runs is noticed at the next call. A recogniser keeps one decoder for its whole life
 * and locks it for each utterance.
 */
#include <pocketsphinx.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <system_error>

#include "platform/Speech/SpeechRecognizer.hpp"

namespace orvanta::platform::speech {

std::string_view toString(AssetStatus status) noexcept {
    switch (status) {
        case AssetStatus::unsupported: return "unsupported";
        case AssetStatus::supported: return "supported";
        case AssetStatus::installed: return "installed";
    }
    return "unsupported";
}

namespace {

// Languages PocketSphinx has models for, with the region of their model.
constexpr std::pair<std::string_view, std::string_view> kSphinxLanguages[] = {
    {"en", "US"}, {"fr", "FR"}, {"de", "DE"}, {"es", "ES"}, {"it", "IT"}, {"pt", "BR"}, {"nl", "NL"}, {"ru", "RU"},
};

std::string sphinxLower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which non-ASCII bytes become where char is signed,
    // hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct SphinxModelFiles {
    std::filesystem::path acoustic;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;
};

// A locale such as "en-US" is lowered first, giving en-us/en-us and en-us/en-us.lm.bin below the
// root. Filesystem errors land in ec, so an unreadable folder counts as a missing model.
std::optional<SphinxModelFiles> sphinxModelFiles(const std::filesystem::path& root, const std::string& locale) {
    const std::string folder = sphinxLower(locale);
    const auto base = root / folder;
    SphinxModelFiles files{base / folder, base / (folder + ".lm.bin"), {}};
    std::error_code ec;
    if (!std::filesystem::is_directory(files.acoustic, ec) || !std::filesystem::is_regular_file(files.languageModel, ec))
        return std::nullopt;
    std::vector<std::filesystem::path> dictionaries;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".dict") dictionaries.push_back(it->path());
    if (dictionaries.empty()) return std::nullopt;
    // Directory order is unspecified; sorting makes the choice repeatable when a folder holds
    // several dictionaries.
    std::sort(dictionaries.begin(), dictionaries.end());
    files.dictionary = dictionaries.front();
    return files;
}

class SphinxRecognizer final : public Recognizer {
public:
    explicit SphinxRecognizer(const SphinxModelFiles& files) {
        const std::string hmm = files.acoustic.string(), lm = files.languageModel.string(), dict = files.dictionary.string();
        // The rate given here must agree with sampleRate(), and the null ends the option list.
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                              "-logfn", "/dev/null", "-bestpath", "yes", "-samprate", "16000", nullptr);
        if (!config_) throw RecognitionError("configuration PocketSphinx refusée");
        decoder_ = ps_init(config_);
        if (!decoder_) {
            // The destructor does not run when a constructor throws, so the configuration is freed
            // by hand.
            cmd_ln_free_r(config_);
            throw RecognitionError("modèle PocketSphinx illisible : " + files.acoustic.string());
        }
    }
    ~SphinxRecognizer() override {
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }

    double sampleRate() const override { return 16000; }

    Transcription recognize(std::span<const float> samples) override {
        std::vector<int16> pcm(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // clamp lets a NaN through, so non-finite samples become silence first. The others
            // scale to 16 bits: 0.5 gives 16384 and 2.0 is cut to 32767.
            float v = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            pcm[i] = static_cast<int16>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
        // The conversion above uses only local data and can run in parallel. From here on the
        // decoder is shared, and the lock is held until the hypothesis has been read out of it.
        std::lock_guard lock(mutex_);
        // A new stream forgets what earlier utterances taught the front end
        // (its noise estimate): each one is heard on its own, so a partial
        // decode of an utterance cannot change how its final one is heard.
        if (ps_start_stream(decoder_) < 0 || ps_start_utt(decoder_) < 0)
            throw RecognitionError("PocketSphinx : début d'énoncé refusé");
        // The flags keep the search on and mark the buffer as the whole utterance. Empty input
        // skips this step, but the utterance is still ended normally.
        if (!pcm.empty() && ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
            // Closes the utterance already begun, so that the next call can start one on the same
            // decoder.
            ps_end_utt(decoder_);
            throw RecognitionError("PocketSphinx : décodage impossible");
        }
        if (ps_end_utt(decoder_) < 0) throw RecognitionError("PocketSphinx : fin d'énoncé refusée");
        Transcription result;
        int32 score = 0;
        if (const char* hyp = ps_get_hyp(decoder_, &score)) result.text = hyp;
        auto first = result.text.find_first_not_of(" \t\r\n");
        auto last = result.text.find_last_not_of(" \t\r\n");
        // For " ok ", first is 1 and last is 2, which keeps two characters; whitespace alone gives
        // npos and so an empty text.
        result.text = first == std::string::npos ? std::string() : result.text.substr(first, last - first + 1);
        // The probability comes as an integer in the decoder's own log base, so its own log table
        // converts it. An empty text keeps confidence 0.
        if (!result.text.empty()) result.confidence = std::clamp(logmath_exp(ps_get_logmath(decoder_), ps_get_prob(decoder_)), 0.0, 1.0);
        return result;
    }

private:
    std::mutex mutex_;
    // Both pointers are owned by this object and released in its destructor.
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
};

class SphinxService final : public RecognizerService {
public:
    explicit SphinxService(std::filesystem::path root) : root_(std::move(root)) {}

    // "fr_CA" becomes "fr-ca", its language part is "fr", and the answer is "fr-FR". A bare "fr"
    // has no dash, so substr keeps it whole.
    std::optional<std::string> supportedLocale(std::string_view identifier) override {
        std::string id = sphinxLower(identifier);
        std::replace(id.begin(), id.end(), '_', '-');
        // Any region of a language is served by the one model it has.
        const std::string language = id.substr(0, id.find('-'));
        for (const auto& [code, modelRegion] : kSphinxLanguages)
            if (language == code) return std::string(code) + "-" + std::string(modelRegion);
        return std::nullopt;
    }

    // Expects a locale returned by supportedLocale: the folder is looked up under the name given,
    // so "fr-CA" would search fr-ca, not fr-fr.
    AssetStatus status(const std::string& locale) override {
        if (!supportedLocale(locale)) return AssetStatus::unsupported;
        return sphinxModelFiles(root_, locale) ? AssetStatus::installed : AssetStatus::supported;
    }

    void install(const std::string& locale) override {
        if (status(locale) == AssetStatus::installed) return;
        throw RecognitionError("le modèle s'installe avec le gestionnaire de paquets (pocketsphinx-" + sphinxLower(locale) + ")");
    }

    std::unique_ptr<Recognizer> makeRecognizer(const std::string& locale) override {
        auto files = sphinxModelFiles(root_, locale);
        if (!files) throw RecognitionError("modèle PocketSphinx absent pour " + locale);
        return std::make_unique<SphinxRecognizer>(*files);
    }

private:
    std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<RecognizerService> makePocketSphinxService(std::filesystem::path modelRoot) {
    return std::make_unique<SphinxService>(std::move(modelRoot));
}

}  // namespace orvanta::platform::speech
