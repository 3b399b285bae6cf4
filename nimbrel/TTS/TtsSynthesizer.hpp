#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "nimbrel/TTS/Shared/TtsAudio.hpp"
#include "nimbrel/TTS/TtsBackend.hpp"

namespace nimbrel {

// One synthesis asked of any family. A field a family has no use for is
// ignored; one it needs and does not get is refused by its synthesiser.
struct TtsRequest {
    std::string text;
    // A voice or speaker name; for Supertonic3 the voice-style file.
    std::optional<std::string> voice;
    // A language code, for the multilingual families.
    std::optional<std::string> language;
    // The reference recording a voice-cloning family speaks like, and
    // (Orbenne) its transcript.
    std::optional<std::filesystem::path> referenceAudio;
    std::optional<std::string> referenceText;
    // None: the family's default speed.
    std::optional<float> speed;
    std::uint64_t seed = 0;
    std::stop_token stop;
};

// The face every synthesiser manager shows besides its own calls. generate
// runs the family's own text synthesis with its defaults for the knobs the
// request does not carry: same preconditions (initialise first where the
// family asks for it), same errors.
class TtsSynthesizer {
public:
    virtual ~TtsSynthesizer() = default;

    virtual TtsBackend backend() const noexcept = 0;
    virtual TtsAudio generate(const TtsRequest& request) = 0;

protected:
    TtsSynthesizer() = default;
    TtsSynthesizer(const TtsSynthesizer&) = default;
    TtsSynthesizer& operator=(const TtsSynthesizer&) = default;
};

}  // namespace nimbrel
