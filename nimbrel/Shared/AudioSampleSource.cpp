/*
 * Turns an audio file into mono floats in a temporary file and serves windows of them from a
 * read-only memory mapping, so a long recording need not sit on the heap. The factory creates the
 * file, lets the converter pull input step by step, writes out what comes back, then flushes,
 * closes, measures and maps the file in that order. The mapping goes into the returned source,
 * whose reads share one clipping helper with the in-memory source. Until the result is complete a
 * guard owns the file; after that its removal is the caller's job.
 */
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/Audio/AudioFile.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace audio = orvanta::platform::audio;
namespace files = orvanta::platform::files;

namespace {

// Both conversion buffers are sized from this, so their memory does not grow with the length of
// the recording.
constexpr std::uint32_t kStepFrames = 16384;

// Clips the window to the recording and leaves the rest of the destination untouched. With total
// 100, offset 90 and count 20 copy 10 samples. A negative offset moves to 0 without shortening the
// count: offset -5 and count 20 give samples 0 to 19.
void copyWindow(const float* samples, std::int64_t total, float* destination, std::int64_t offset, std::int64_t count) {
    if (count <= 0 || total <= 0) return;
    offset = std::max<std::int64_t>(offset, 0);
    if (offset >= total) return;
    // Comparing the remainder with count avoids computing offset + count, which could overflow for
    // a huge count.
    const std::int64_t n = std::min(total - offset, count);
    std::memcpy(destination, samples + offset, static_cast<std::size_t>(n) * sizeof(float));
}


std::string allocationMessage(const char* kind, std::uint64_t frames) {
    return std::string("Failed to allocate ") + kind + " buffer (" + std::to_string(frames) + " frames)";
}

// Removes the file unless released: every failure path after its creation.
struct RemoveOnFailure {
    explicit RemoveOnFailure(fs::path file) : path(std::move(file)) {}
    // A second copy would remove the file even after the first had been disarmed.
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
    fs::path path;
    bool armed = true;
    ~RemoveOnFailure() {
        if (!armed) return;
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the process during unwinding.
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

// Owns one mmap region. The data pointer stays null for an empty recording, and the destructor
// then has nothing to unmap.
struct DiskBackedAudioSampleSource::Mapping {
    const float* data = nullptr;
    std::size_t bytes = 0;
    ~Mapping() {
        if (data) ::munmap(const_cast<float*>(data), bytes);
    }
};

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    copyWindow(samples.data(), sampleCount(), destination, offset, count);
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    // Without a mapping the total is passed as 0, so copyWindow returns before it touches the null
    // pointer.
    copyWindow(mappedData_ ? mappedData_->data : nullptr, mappedData_ ? sampleCount_ : 0, destination, offset, count);
}

// The span points into the mapping, so it is valid only while some copy of this source is alive.
std::span<const float> DiskBackedAudioSampleSource::contiguousSamples() const {
    if (!mappedData_ || !mappedData_->data || sampleCount_ <= 0) return {};
    return {mappedData_->data, static_cast<std::size_t>(sampleCount_)};
}

// Removes just the name: on POSIX systems an existing mapping stays readable after its file is
// unlinked.
void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ec;
    fs::remove(fileURL_, ec);
}

AudioSourceFactory::AudioSourceFactory() : logger("AudioSourceFactory") {}

fs::path AudioSourceFactory::temporaryFolder() {
    static std::mutex mutex;
    static fs::path folder;
    std::lock_guard lock(mutex);
    struct stat st {};
    // The remembered folder is checked again on every call, because something may have deleted it
    // meanwhile. lstat does not follow links, so the path itself must be a directory owned by this
    // user.
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return folder;
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "nimbrel-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw files::FileError(pattern, "cannot create a private temporary folder", errno);
    folder = pattern;  // mkdtemp makes it 0700
    return folder;
}

fs::path AudioSourceFactory::makeTemporaryURL() {
    return temporaryFolder() / ("nimbrel-streaming-" + orvanta::platform::Uuid::random().toString() + ".raw");
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const fs::path& file, int targetSampleRate) const {
    const auto started = std::chrono::steady_clock::now();
    // Declared outside the try block so that it outlives the descriptor and the mapping: on
    // failure those are released first, then the error is logged, and the file goes last.
    std::optional<RemoveOnFailure> guard;
    try {
        audio::AudioFile input(file);
        const audio::PcmFormat source = input.processingFormat();
        const audio::PcmFormat target = audio::PcmFormat::standard(targetSampleRate, 1);
        fs::path url;
        files::UniqueFd fd;
        // A failure to make the folder is swallowed here and surfaces through the descriptor check
        // below, with an empty path in the message.
        try {
            url = makeTemporaryURL();
            // O_EXCL fails if the name already exists, so the guard set up below covers a file
            // that this call created.
            fd = files::UniqueFd(::open(url.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        } catch (...) {
        }
        if (!fd.valid()) throw AudioSourceError("Failed to create temporary audio buffer at " + url.string());
        guard.emplace(url);

        if (!target.isValid() || !audio::FormatConverter::canConvert(source, target))
            throw AudioSourceError("Unsupported audio format " + source.description() + "; failed to create converter");
        audio::FormatConverter converter(source, target);
        logger.debug("Streaming conversion " + sampleRateText(source.sampleRate) + "Hz×" + std::to_string(source.channelCount) +
                     "ch → " + sampleRateText(target.sampleRate) + "Hz×" + std::to_string(target.channelCount) + "ch");

        // Stream conversion: 16384 frames read at a time, written as they come.
        std::optional<audio::PcmBuffer> in = audio::PcmBuffer::make(source, kStepFrames);
        if (!in) throw AudioSourceError(allocationMessage("input", kStepFrames));
        // Output frames that one full input step yields, rounded up: 44100 Hz to 16000 Hz gives
        // 16000 * 16384 / 44100 = 5944.3, so 5945. The clamp keeps the cast within 32 bits, and
        // the buffer gets at least 1024 frames.
        const double wanted = std::ceil(target.sampleRate * kStepFrames / source.sampleRate);
        const auto capacity = static_cast<std::uint32_t>(std::clamp(wanted, 0.0, 4294967295.0));
        std::optional<audio::PcmBuffer> out = audio::PcmBuffer::make(target, std::max<std::uint32_t>(capacity, 1024));
        if (!out) throw AudioSourceError(allocationMessage("output", capacity));
        bool endOfInput = false;
        std::exception_ptr readError;
        // The converter calls this when it wants input. The requested frame count is ignored and
        // the same buffer is refilled with up to one step, so its previous contents are
        // overwritten.
        const auto provide = [&](std::uint32_t, audio::FormatConverter::InputStatus& status) -> const audio::PcmBuffer* {
            if (endOfInput) {
                status = audio::FormatConverter::InputStatus::endOfStream;
                return nullptr;
            }
            // The floor of 0 keeps a position beyond the length from wrapping to a huge unsigned
            // count.
            const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(input.length() - input.framePosition(), 0));
            try {
                input.read(*in, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kStepFrames)));
            } catch (...) {
                // The exception is parked instead of crossing the converter; the zero length makes
                // it look like the end of input, and the loop below raises it again.
                readError = std::current_exception();
                in->setFrameLength(0);
            }
            if (in->frameLength() == 0) {
                endOfInput = true;
                status = audio::FormatConverter::InputStatus::endOfStream;
                return nullptr;
            }
            status = audio::FormatConverter::InputStatus::haveData;
            return &*in;
        };
        std::int64_t written = 0;
        for (;;) {
            std::string error;
            const auto status = converter.convert(*out, provide, &error);
            if (status == audio::FormatConverter::OutputStatus::error) throw AudioSourceError("Audio conversion failed: " + error);
            // Must be tested before the end-of-stream break, or a recording cut short by a read
            // error would pass as complete.
            if (readError) {
                std::string what = "Unknown error";
                try {
                    std::rethrow_exception(readError);
                } catch (const std::exception& e) {
                    what = e.what();
                } catch (...) {
                }
                throw AudioSourceError("Failed while reading audio: " + what);
            }
            if (out->frameLength() > 0) {
                const float* channel = out->floatChannelData(0);
                if (!channel) throw AudioSourceError("Missing channel data during conversion");
                std::string_view bytes(reinterpret_cast<const char*>(channel), out->frameLength() * sizeof(float));
                // write may accept fewer bytes than offered, so the view shrinks by what was
                // taken: of 23780 bytes, 20000 accepted leave 3780 for the next round. An
                // interrupted call is simply repeated.
                while (!bytes.empty()) {
                    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) throw files::FileError(url, "cannot write", errno);
                    bytes.remove_prefix(static_cast<std::size_t>(n));
                }
                written += out->frameLength();
            }
            // Tested after the write because the last conversion can deliver frames together with
            // the end-of-stream status.
            if (status == audio::FormatConverter::OutputStatus::endOfStream) break;
        }
        if (::fsync(fd.get()) != 0) throw files::FileError(url, "cannot flush", errno);
        // release() gives up ownership before close, so the descriptor is not closed a second time
        // if this throws.
        if (::close(fd.release()) != 0) throw files::FileError(url, "cannot close", errno);

        struct stat st {};
        if (::stat(url.c_str(), &st) != 0) throw files::FileError(url, "cannot inspect", errno);
        logger.debug("Streaming audio temp file size=" + std::to_string(st.st_size) + " bytes");
        logger.debug("Streaming audio total samples=" + std::to_string(written));

        auto mapping = std::make_shared<DiskBackedAudioSampleSource::Mapping>();
        // mmap rejects a length of 0, so an empty result keeps the null mapping and a sample count
        // of 0.
        if (st.st_size > 0) {
            // The descriptor may close at the end of this block; the mapping does not depend on
            // it.
            files::UniqueFd reader(::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            if (!reader.valid()) throw files::FileError(url, "cannot open", errno);
            void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, reader.get(), 0);
            if (data == MAP_FAILED) throw files::FileError(url, "cannot map", errno);
            mapping->data = static_cast<const float*>(data);
            mapping->bytes = static_cast<std::size_t>(st.st_size);
        }
        // The source's length comes from the mapped bytes, not from the running count, so reads
        // stay inside the mapping even when the two differ.
        const std::int64_t mapped = static_cast<std::int64_t>(mapping->bytes / sizeof(float));
        if (mapped != written)
            logger.warning("Mapped sample count mismatch (reported=" + std::to_string(mapped) +
                           ", tracked=" + std::to_string(written) + "); continuing");

        Result result;
        result.source.mappedData_ = std::move(mapping);
        result.source.fileURL_ = url;
        result.source.sampleCount_ = mapped;
        result.loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Disarmed last, when nothing further can fail before the return.
        guard->armed = false;
        return result;
    } catch (const AudioSourceError& e) {
        // These prefixes must match the texts thrown above; rewording one side alone would lose
        // the log entry. This handler must also precede the general one, which would otherwise
        // wrap the error a second time.
        if (e.message().starts_with("Audio conversion failed: ") || e.message().starts_with("Failed while reading audio: "))
            logger.error("Streaming conversion failed before file mapping: " + e.message());
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions, such as file errors, become AudioSourceError so that callers
        // handle one type.
        const std::string text = std::string("Streaming audio source creation failed: ") + e.what();
        logger.error(text);
        throw AudioSourceError(text);
    }
}

}  // namespace nimbrel
