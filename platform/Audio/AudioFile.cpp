/*
 * Reads audio files through libsndfile and hands out their samples as 32-bit floats, whatever the
 * stored format. The constructor opens the file and fixes its stored format, its processing format
 * and its length. After that read() and setFramePosition() move one shared frame position, so
 * calls on the same object must not overlap. Failures of the library are thrown as AudioFileError
 * with its message, while a buffer of the wrong format is an invalid_argument.
 */
#include "platform/Audio/AudioFile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace orvanta::platform::audio {

namespace {

// Frames per step when channels have to be separated; it bounds the scratch memory however many
// frames are asked for.
constexpr std::uint32_t kScratchFrames = 4096;

std::string_view kindText(AudioFileError::Kind kind) {
    switch (kind) {
        case AudioFileError::Kind::open: return "cannot open the audio file ";
        case AudioFileError::Kind::read: return "cannot read the audio file ";
        case AudioFileError::Kind::seek: return "cannot seek in the audio file ";
    }
    // Reached only for a value outside the enumerators; the switch has no default.
    return "audio file error ";
}

SampleFormat storedFormat(int format) {
    // The mask leaves only the sample encoding, without the container type and byte order. 24-bit
    // samples are reported as int32 and 8-bit ones as int16, the next wider types used here;
    // encodings not listed count as float32.
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16: return SampleFormat::int16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32: return SampleFormat::int32;
        case SF_FORMAT_DOUBLE: return SampleFormat::float64;
        default: return SampleFormat::float32;
    }
}

}  // namespace

AudioFileError::AudioFileError(Kind kind, const std::filesystem::path& path, const std::string& detail)
    : std::runtime_error(std::string(kindText(kind)) + path.string() + ": " + detail), kind_(kind), detail_(detail) {}

struct AudioFile::Impl {
    std::filesystem::path path;
    SNDFILE* file = nullptr;
    PcmFormat fileFormat;
    PcmFormat processing;
    std::int64_t length = 0;
    std::int64_t position = 0;
    std::vector<float> scratch;

    // The constructor can throw after the file was opened. impl_ is complete by then and is
    // destroyed, so the handle is closed on that path too.
    ~Impl() {
        if (file) sf_close(file);
    }
};

AudioFile::AudioFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    SF_INFO info{};
    impl_->file = sf_open(path.c_str(), SFM_READ, &info);
    // There is no handle to ask after a failed open; with null, libsndfile gives the error of the
    // last failed open.
    if (!impl_->file) throw AudioFileError(AudioFileError::Kind::open, path, sf_strerror(nullptr));
    // The channel count is raised to at least 0 before the conversion, since a negative one would
    // become a huge unsigned number; the check below still refuses it.
    PcmFormat stored{static_cast<double>(info.samplerate), static_cast<std::uint32_t>(std::max(info.channels, 0)),
                     storedFormat(info.format), true};
    if (info.channels <= 0 || !stored.isValid())
        throw AudioFileError(AudioFileError::Kind::open, path,
                             "unsupported layout (" + std::to_string(info.samplerate) + " Hz, " +
                                 std::to_string(info.channels) + " channels)");
    impl_->fileFormat = stored;
    impl_->processing = PcmFormat::standard(stored.sampleRate, stored.channelCount);
    impl_->length = std::max<sf_count_t>(info.frames, 0);
}

// Defined here because destroying or moving the unique_ptr needs the complete Impl. A moved-from
// object has no Impl, so it may only be destroyed or assigned to.
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

const std::filesystem::path& AudioFile::path() const noexcept { return impl_->path; }
const PcmFormat& AudioFile::fileFormat() const noexcept { return impl_->fileFormat; }
const PcmFormat& AudioFile::processingFormat() const noexcept { return impl_->processing; }
std::int64_t AudioFile::length() const noexcept { return impl_->length; }
std::int64_t AudioFile::framePosition() const noexcept { return impl_->position; }

void AudioFile::setFramePosition(std::int64_t frame) {
    // Positions outside the file are moved to its nearest end and are not an error; `length`
    // itself is allowed and means the end.
    frame = std::clamp<std::int64_t>(frame, 0, impl_->length);
    if (frame == impl_->position) return;
    if (sf_seek(impl_->file, frame, SEEK_SET) < 0)
        throw AudioFileError(AudioFileError::Kind::seek, impl_->path, sf_strerror(impl_->file));
    // Updated only after the seek has succeeded, so a failed one leaves the reported position as
    // it was.
    impl_->position = frame;
}

void AudioFile::read(PcmBuffer& buffer, std::uint32_t frames) {
    const PcmFormat& format = buffer.format();
    if (format.sampleFormat != SampleFormat::float32 || format.channelCount != impl_->processing.channelCount ||
        format.sampleRate != impl_->processing.sampleRate)
        throw std::invalid_argument("the buffer is " + format.description() + ", the file reads as " +
                                    impl_->processing.description());
    frames = std::min(frames, buffer.frameCapacity());
    // Emptied before reading, so the buffer holds no valid frames if an error is thrown.
    buffer.setFrameLength(0);
    const std::uint32_t channels = format.channelCount;
    std::uint32_t done = 0;
    auto check = [&](sf_count_t got, sf_count_t asked) {
        // Fewer frames than asked for is normal at the end of the file; it is an error only if the
        // library has recorded one.
        if (got < asked && sf_error(impl_->file) != SF_ERR_NO_ERROR)
            throw AudioFileError(AudioFileError::Kind::read, impl_->path, sf_strerror(impl_->file));
    };
    // libsndfile delivers interleaved samples. An interleaved or mono buffer has the same layout
    // and is filled directly.
    if (format.interleaved || channels == 1) {
        const sf_count_t got = frames == 0 ? 0 : sf_readf_float(impl_->file, buffer.floatChannelData(0), frames);
        check(got, frames);
        done = static_cast<std::uint32_t>(std::max<sf_count_t>(got, 0));
    } else {
        impl_->scratch.resize(static_cast<std::size_t>(kScratchFrames) * channels);
        while (done < frames) {
            // A request for 10000 frames is read as 4096, 4096 and 1808.
            const std::uint32_t ask = std::min(kScratchFrames, frames - done);
            const sf_count_t got = sf_readf_float(impl_->file, impl_->scratch.data(), ask);
            check(got, ask);
            if (got <= 0) break;
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* dst = buffer.floatChannelData(c) + done;
                const float* src = impl_->scratch.data() + c;
                // The source starts at sample `c` and advances by the channel count: for stereo,
                // channel 1 takes samples 1, 3, 5 and so on.
                for (sf_count_t i = 0; i < got; ++i) dst[i] = src[i * channels];
            }
            done += static_cast<std::uint32_t>(got);
            if (got < ask) break;
        }
    }
    impl_->position += done;
    // The frame length tells the caller how much was read; 0 after a nonzero request means the end
    // of the file.
    buffer.setFrameLength(done);
}

}  // namespace orvanta::platform::audio
