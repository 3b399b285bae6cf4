#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>

#include "platform/TextRecognition/TextRecognizer.hpp"

namespace orvanta::platform::text {

namespace {

// Tesseract's data name for a language identifier ("fr-FR" → "fra").
std::string tesseractLanguage(const std::string& identifier) {
    std::string code = identifier.substr(0, identifier.find_first_of("-_"));
    static const std::pair<const char*, const char*> table[] = {
        {"fr", "fra"}, {"en", "eng"}, {"de", "deu"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"}, {"nl", "nld"},
    };
    for (const auto& [two, three] : table)
        if (code == two) return three;
    return code;
}

class TesseractRecognizer final : public TextRecognizer {
public:
    explicit TesseractRecognizer(const std::vector<std::string>& languages) {
        std::string spec;
        for (const auto& l : languages) {
            if (!spec.empty()) spec += '+';
            spec += tesseractLanguage(l);
        }
        if (spec.empty()) spec = "eng";
        if (api_.Init(nullptr, spec.c_str(), tesseract::OEM_DEFAULT) != 0)
            throw TextRecognitionError("reconnaissance de texte : données de langue absentes (" + spec + ")");
        api_.SetPageSegMode(tesseract::PSM_AUTO);
    }
    ~TesseractRecognizer() override { api_.End(); }

    std::vector<RecognizedLine> recognize(int width, int height, std::span<const std::uint8_t> gray) override {
        if (width <= 0 || height <= 0 || gray.size() < static_cast<std::size_t>(width) * height)
            throw TextRecognitionError("image invalide");
        std::lock_guard lock(mutex_);
        // Tesseract asks for a fixed number of OpenMP threads, which spin while
        // they wait: on a busy machine they fight the speech threads and one
        // picture takes a minute. Dynamic adjustment lets the runtime size the
        // team by the load (this thread's setting, the one that runs the team).
        omp_set_dynamic(1);
        api_.SetImage(gray.data(), width, height, 1, width);
        api_.SetSourceResolution(96);
        if (api_.Recognize(nullptr) != 0) {
            api_.Clear();
            throw TextRecognitionError("la reconnaissance de texte a échoué");
        }
        std::vector<RecognizedLine> lines;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (!utf8) continue;
                lines.push_back({utf8.get(), it->Confidence(tesseract::RIL_TEXTLINE) / 100.0});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api_.Clear();
        return lines;
    }

private:
    std::mutex mutex_;
    tesseract::TessBaseAPI api_;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTesseractRecognizer(const std::vector<std::string>& languages) {
    return std::make_unique<TesseractRecognizer>(languages);
}

}  // namespace orvanta::platform::text
