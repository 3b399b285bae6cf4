#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Audio/PcmBuffer.hpp"

namespace orvanta::platform::audio {

class AudioFileError : public std::runtime_error {
public:
    enum class Kind { open, read, seek };
    AudioFileError(Kind kind, const std::filesystem::path& path, const std::string& detail);
    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

// An audio file opened for reading, decoded by libsndfile (WAV, FLAC, Ogg
// Vorbis and Opus, AIFF, CAF, MP3 and the other formats it knows). Samples are
// read as 32-bit floats (integers scaled to [-1, 1)) into buffers of the
// processing format, starting at the read position, which every read
// advances. One instance serves one reader at a time.
class AudioFile {
public:
    // Throws AudioFileError (open) when the file cannot be opened or decoded,
    // or declares a rate or channel count outside the layer's limits.
    explicit AudioFile(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const std::filesystem::path& path() const noexcept;
    // The file's own rate, channels and stored sample type (8- and 16-bit
    // integers read as int16, 24- and 32-bit as int32, compressed codings
    // as float32), interleaved as stored.
    const PcmFormat& fileFormat() const noexcept;
    // What reads deliver: float32, non-interleaved, the file's rate and channels.
    const PcmFormat& processingFormat() const noexcept;
    // Length in frames, as the file declares it.
    std::int64_t length() const noexcept;

    std::int64_t framePosition() const noexcept;
    // Moves the read position, clamped to [0, length]. Throws AudioFileError (seek).
    void setFramePosition(std::int64_t frame);

    // Reads up to `frames` frames (at most the buffer's capacity) into the
    // buffer from its first frame and sets its frame length to the number
    // read: 0 at the end of the file. The buffer must be float32 with the
    // file's rate and channel count, either layout (std::invalid_argument).
    // A decoding failure throws AudioFileError (read).
    void read(PcmBuffer& buffer, std::uint32_t frames);
    void read(PcmBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform::audio
