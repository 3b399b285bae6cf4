#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform::speech {

// Where a locale's recognition data stands.
enum class AssetStatus {
    unsupported,  // the recogniser has no model for it at all
    supported,    // a model exists but is not installed on this machine
    installed,
};

std::string_view toString(AssetStatus status) noexcept;  // "unsupported", "supported", "installed"

// One recognised utterance.
struct Transcription {
    std::string text;         // trimmed; may be empty
    double confidence = 0;    // 0 to 1, mean over the utterance
};

class RecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A loaded recogniser of one locale. Thread-safe; one utterance at a time.
// Each utterance is heard on its own: nothing of an earlier call changes the
// text of a later one.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The rate the recogniser takes (mono 32-bit floats).
    virtual double sampleRate() const = 0;
    // Throws RecognitionError.
    virtual Transcription recognize(std::span<const float> samples) = 0;
};

// The machine's speech recogniser: which locales it serves, their data and
// recognisers for them.
class RecognizerService {
public:
    virtual ~RecognizerService() = default;
    // The locale identifier ("en-US") the recogniser would serve for an
    // identifier such as "en_US", "en-us" or a bare language code "en"; none
    // when it has no model for that language.
    virtual std::optional<std::string> supportedLocale(std::string_view identifier) = 0;
    virtual AssetStatus status(const std::string& locale) = 0;
    // Installs a locale's data. Throws RecognitionError when it cannot.
    virtual void install(const std::string& locale) = 0;
    // Loads a recogniser for an installed locale. Throws RecognitionError.
    virtual std::unique_ptr<Recognizer> makeRecognizer(const std::string& locale) = 0;
};

// PocketSphinx over Debian's model folders: <root>/<ll-cc>/ holding the
// acoustic model folder <ll-cc>, the language model <ll-cc>.lm.bin and a
// pronunciation dictionary (*.dict). Debian packages them as
// pocketsphinx-<ll-cc>; this service cannot install them itself.
std::unique_ptr<RecognizerService> makePocketSphinxService(std::filesystem::path modelRoot = "/usr/share/pocketsphinx/model");

}  // namespace orvanta::platform::speech
