#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::platform::text {

// One line of text found in a picture, with the recogniser's confidence (0 to 1).
struct RecognizedLine {
    std::string text;
    double confidence = 0;
    bool operator==(const RecognizedLine&) const = default;
};

class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads text in grey pictures (one byte a pixel, row by row).
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    // The lines in reading order. Throws TextRecognitionError.
    virtual std::vector<RecognizedLine> recognize(int width, int height, std::span<const std::uint8_t> gray) = 0;
};

// Tesseract with the given language identifiers ("fr-FR", "en-US"…, mapped to
// its data names; the first one leads). Throws TextRecognitionError when a
// language's data is not installed.
std::unique_ptr<TextRecognizer> makeTesseractRecognizer(const std::vector<std::string>& languages);

}  // namespace orvanta::platform::text
