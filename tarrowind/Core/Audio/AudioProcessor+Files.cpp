/*
 * Loads audio files, or time ranges of them, as mono samples, and converts buffers already in
 * memory. Every loading entry ends in the loadAudio that takes an open AudioFile: it seeks to the
 * start frame, then either reads 16 kHz mono directly or calls resampleAudio, which mixes each
 * read down with convertToMono and feeds it to one converter. The file's frame position is shared
 * state: resampleAudio starts wherever it stands, so the seek must come first. loadAudio reports
 * trouble by throwing, while resampleAudio and convertToMono log what went wrong and return none.
 * The list form spreads loadAudioAsFloatArray over several threads and keeps one outcome per path.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "pellomar/Utilities/Logging.hpp"
#include "platform/Audio/Samples.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Tarrowind.hpp"
#include "tarrowind/Utilities/Extensions.hpp"
#include "tarrowind/Utilities/NumberText.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace audio = orvanta::platform::audio;
using pellomar::Logging;

namespace {

// Used for log text. snprintf cuts whatever does not fit in 64 bytes, so a huge value gives a
// shortened text, not an overrun.
std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

// Seconds to a whole frame index, with the fraction dropped: 1.5 s at 44100 Hz gives 66150. The
// result is never negative, and callers still have to cut it to the file's length.
std::int64_t framesAt(double seconds, double rate) {
    const double frames = seconds * rate;
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
    if (!(frames > 0)) return 0;
    // Casting a double beyond the int64 range is undefined, so very large times, infinity
    // included, stop at the maximum before the cast.
    if (frames >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(frames);
}

// Uses the exists overload that takes an error code: a path that cannot be looked up counts as
// missing and gives the same WhisperError, not a filesystem_error.
void requireFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path.string());
    }
}

// Frames of a 16 kHz mono file, read until `frames` or the file's end. The
// buffer grows with what is actually read, so a header that declares more
// frames than the file holds costs nothing.
audio::PcmBuffer readFully(audio::AudioFile& file, std::uint32_t frames) {
    // Frames per read, 1048576, which is about 65.5 s at 16 kHz. A request for 2500000 frames is
    // read as 1048576, 1048576 and 402848.
    constexpr std::uint32_t kPiece = 1u << 20;
    // The lower bound of 1 keeps an empty range from asking for a buffer without capacity; the
    // loop below then does not run at all.
    auto piece = audio::PcmBuffer::make(file.processingFormat(), std::clamp<std::uint32_t>(frames, 1, kPiece));
    if (!piece) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    std::vector<float> samples;
    while (samples.size() < frames) {
        const auto missing = static_cast<std::uint32_t>(std::min<std::size_t>(frames - samples.size(), kPiece));
        file.read(*piece, missing);
        // An empty read means the file ended before the requested count. What was gathered so far
        // is returned as a shorter buffer, without an error.
        if (piece->frameLength() == 0) break;
        if (piece->floatChannelData(0) == nullptr) {
            throw WhisperError::loadAudioFailed("Audio buffer is missing float channel data");
        }
        samples.insert(samples.end(), piece->floatChannelData(0), piece->floatChannelData(0) + piece->frameLength());
    }
    // Sized from the samples really read. With none, the capacity is still 1 and the frame length
    // set below is 0.
    auto buffer = audio::PcmBuffer::make(file.processingFormat(), std::max<std::uint32_t>(static_cast<std::uint32_t>(samples.size()), 1));
    if (!buffer) throw WhisperError::loadAudioFailed("Unable to create audio buffer");
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::move(*buffer);
}

// Collects what the converter gives into `output` (up to its capacity).
// Returns the last status; `error` holds the converter's error text.
audio::FormatConverter::OutputStatus drain(audio::FormatConverter& converter, audio::PcmBuffer& scratch,
                                           audio::PcmBuffer& output, const audio::FormatConverter::InputBlock& input,
                                           std::string& error) {
    using Status = audio::FormatConverter::OutputStatus;
    while (true) {
        const Status status = converter.convert(scratch, input, &error);
        // Frames can arrive together with the final status, so they are stored before the status
        // is looked at.
        if (scratch.frameLength() > 0) {
            appendContents(output, scratch, 0, scratch.frameLength());
        }
        if (status != Status::haveData) return status;
    }
}

// The same into a growing list of mono samples, up to `limit` frames.
audio::FormatConverter::OutputStatus drain(audio::FormatConverter& converter, audio::PcmBuffer& scratch,
                                           std::vector<float>& output, std::size_t limit,
                                           const audio::FormatConverter::InputBlock& input, std::string& error) {
    using Status = audio::FormatConverter::OutputStatus;
    while (true) {
        // The converter is run until it stops giving data even when `output` is full; the surplus
        // is dropped.
        const Status status = converter.convert(scratch, input, &error);
        const auto made = scratch.floatChannel(0);
        // The comparison comes first because the unsigned subtraction would wrap if `output` were
        // past the limit. With a limit of 100, 90 samples held and 30 made, room is 10 and 20
        // samples are discarded.
        const std::size_t room = limit > output.size() ? limit - output.size() : 0;
        output.insert(output.end(), made.begin(), made.begin() + static_cast<std::ptrdiff_t>(std::min(room, made.size())));
        if (status != Status::haveData) return status;
    }
}

}  // namespace

AudioProcessor::PcmBuffer AudioProcessor::loadAudio(const std::filesystem::path& fromPath,
                                                    const ChannelMode& channelMode, std::optional<double> startTime,
                                                    std::optional<double> endTime,
                                                    std::optional<std::uint32_t> maxReadFrameSize) {
    // Checked before the file is opened, so that a missing path gives the WhisperError with the
    // path in its text.
    requireFile(fromPath);
    AudioFile file(fromPath);
    return loadAudio(file, channelMode, startTime, endTime, maxReadFrameSize);
}

// The range is given in seconds of the source. `channelMode` and `maxReadFrameSize` matter only
// when the file has to be converted. The file's position is changed, so one AudioFile must not be
// used by two calls at once.
AudioProcessor::PcmBuffer AudioProcessor::loadAudio(AudioFile& file, const ChannelMode& channelMode,
                                                    std::optional<double> startTime, std::optional<double> endTime,
                                                    std::optional<std::uint32_t> maxReadFrameSize) {
    const double rate = file.processingFormat().sampleRate;
    const std::uint32_t channels = file.processingFormat().channelCount;
    const std::int64_t length = file.length();
    // Frame counts are narrowed to 32 bits below; this check on the length is what makes that cast
    // lossless.
    if (length < 0 || length > std::numeric_limits<std::uint32_t>::max()) {
        throw WhisperError::loadAudioFailed("Failed to read audio file: the file holds more than 2^32 frames");
    }
    // A start past the end, or an end before the start, gives no frames.
    const std::int64_t startFrame = std::min(framesAt(startTime.value_or(0), rate), length);
    // std::clamp needs its lower bound to be no higher than the upper one, which holds because
    // startFrame was already cut to `length`. For a 10 s file at 48000 Hz, 2 s to 5 s gives frames
    // 96000 to 240000, so 144000 frames.
    const std::int64_t endFrame = endTime ? std::clamp(framesAt(*endTime, rate), startFrame, length) : length;
    const auto frameCount = static_cast<std::uint32_t>(endFrame - startFrame);
    // Both branches below read from the file's current position, so this must come before them.
    file.setFramePosition(startFrame);

    std::optional<PcmBuffer> result;
    // Both conditions are needed: a stereo file at 16 kHz still takes the other branch, because
    // its channels have to be mixed.
    if (rate == 16000 && channels == 1) {
        try {
            result = readFully(file, frameCount);
        } catch (const std::exception& error) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + error.what());
        }
    } else {
        result = resampleAudio(file, Tarrowind::sampleRate, 1, channelMode, frameCount,
                               maxReadFrameSize.value_or(kDefaultMaxReadFrameSize));
        if (!result) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }
    // These figures describe the whole source file, not the requested range; the range shows in
    // the buffer details logged next.
    Logging::debug("Audio source details - Sample Rate: " + shortestText(rate) + " Hz, Channel Count: " +
                   std::to_string(channels) + ", Frame Length: " + std::to_string(length) +
                   ", Duration: " + shortestText(static_cast<double>(length) / rate) + "s");
    const double outRate = result->format().sampleRate;
    Logging::debug("Audio buffer details - Sample Rate: " + shortestText(outRate) + " Hz, Channel Count: " +
                   std::to_string(result->format().channelCount) + ", Frame Length: " +
                   std::to_string(result->frameLength()) + ", Duration: " +
                   shortestText(static_cast<double>(result->frameLength()) / outRate) + "s");
    Logging::logCurrentMemoryUsage("After loadAudio function");
    return std::move(*result);
}

// Converts from the file's current position, for `frameCount` frames or up to the end of the file.
// Each read is mixed to mono at the source rate, converted and gathered; the output buffer is
// built last, when the real sample count is known.
std::optional<AudioProcessor::PcmBuffer> AudioProcessor::resampleAudio(AudioFile& file, double toSampleRate,
                                                                       std::uint32_t channelCount,
                                                                       const ChannelMode& channelMode,
                                                                       std::optional<std::uint32_t> frameCount,
                                                                       std::uint32_t maxReadFrameSize) {
    const double rate = file.processingFormat().sampleRate;
    const std::int64_t start = file.framePosition();
    const std::int64_t length = file.length();
    const std::int64_t wanted = frameCount ? static_cast<std::int64_t>(*frameCount) : length;
    // Without a frame count `wanted` is the whole length, so a start after frame 0 would run past
    // the end if it were not cut here.
    const std::int64_t end = std::min(start + wanted, length);
    // At least 1, because a read size of 0 would make no progress and would also put the upper
    // bound of the clamp below under its lower bound.
    const std::uint32_t limit = std::max<std::uint32_t>(maxReadFrameSize, 1);

    const auto outputFormat = audio::PcmFormat::standard(toSampleRate, channelCount);
    if (!outputFormat.isValid()) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    Logging::debug("Resampling " + twoDecimals(static_cast<double>(wanted) / rate) + " seconds of audio");
    // Expected output length: 441000 frames at 44100 Hz are 10 s, so 160000 frames at 16000 Hz.
    const double capacity = static_cast<double>(wanted) / rate * toSampleRate;
    // The negated form also rejects NaN and infinity, so the cast to a frame count below stays in
    // range.
    if (!(capacity < std::numeric_limits<std::uint32_t>::max())) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    // Gathered as it comes (at most the range's length at the new rate), so a
    // header that declares more than the file holds costs nothing.
    const auto limitFrames = static_cast<std::size_t>(capacity);
    std::vector<float> gathered;
    const auto readFrames = static_cast<std::uint32_t>(std::clamp<std::int64_t>(end - start, 1, limit));
    auto input = PcmBuffer::make(file.processingFormat(), readFrames);
    // Mono whatever `channelCount` says, since the conversion is done on one channel and the
    // result is copied to the others at the end.
    auto scratch = PcmBuffer::make(audio::PcmFormat::standard(toSampleRate, 1), 4096);
    if (!input || !scratch) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    // One converter for the whole range, so its filter runs across the
    // reads: no seam where one read ends and the next begins.
    std::optional<FormatConverter> converter;
    try {
        converter.emplace(audio::PcmFormat::standard(rate, 1), audio::PcmFormat::standard(toSampleRate, 1));
    } catch (const std::exception&) {
        Logging::error("Failed to create audio converter");
        return std::nullopt;
    }

    std::string error;
    std::int64_t position = start;
    while (position < end) {
        // Splits the range into reads: 3000000 frames with a limit of 1323000 give 1323000,
        // 1323000 and 354000.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(end - position, limit));
        Logging::debug("Resampling " + twoDecimals(static_cast<double>(position) / rate) + "s - " +
                       twoDecimals(static_cast<double>(position + n) / rate) + "s");
        try {
            file.read(*input, n);
        } catch (const std::exception& e) {
            Logging::error(std::string("Error reading audio file: ") + e.what());
            return std::nullopt;
        }
        if (input->frameLength() == 0) break;  // the file ends before its declared length
        // Mixing before the rate change means one channel is resampled instead of all, and it
        // matches the mono input format the converter was built with.
        auto mono = convertToMono(*input, channelMode);
        if (!mono) {
            Logging::error("Failed to process audio channels");
            return std::nullopt;
        }
        // noDataNow says that this block is used up but more may follow. drain then returns and
        // the loop reads on; endOfStream here would close the stream after the first read.
        const FormatConverter::InputBlock block = FormatConverter::once(*mono, FormatConverter::InputStatus::noDataNow);
        if (drain(*converter, *scratch, gathered, limitFrames, block, error) == FormatConverter::OutputStatus::error) {
            Logging::error("Failed to resample audio chunk");
            return std::nullopt;
        }
        // Advances by the frames really read, not by `n`, so that a short read is followed by
        // another for the remainder.
        position += input->frameLength();
    }
    // Tells the converter that the input is over, so that it gives out the frames its filter still
    // holds. Without this last pass the tail of the audio could be missing.
    const FormatConverter::InputBlock ended = [](std::uint32_t, FormatConverter::InputStatus& status) -> const PcmBuffer* {
        status = FormatConverter::InputStatus::endOfStream;
        return nullptr;
    };
    if (drain(*converter, *scratch, gathered, limitFrames, ended, error) == FormatConverter::OutputStatus::error) {
        Logging::error("Failed to resample audio chunk");
        return std::nullopt;
    }
    auto output = PcmBuffer::make(outputFormat, static_cast<std::uint32_t>(std::max<std::size_t>(gathered.size(), 1)));
    if (!output) {
        Logging::error("Failed to create output buffer");
        return std::nullopt;
    }
    output->setFrameLength(static_cast<std::uint32_t>(gathered.size()));
    // Every output channel gets the same mono samples.
    for (std::uint32_t c = 0; c < channelCount; ++c) audio::writeChannel(*output, c, 0, gathered);
    return output;
}

// For audio already in memory. The converter goes straight from the buffer's own format to the
// output format, without convertToMono, so no ChannelMode applies. Exceptions from resampleBuffer
// are logged and become none.
std::optional<AudioProcessor::PcmBuffer> AudioProcessor::resampleAudio(const PcmBuffer& buffer, double toSampleRate,
                                                                       std::uint32_t channelCount) {
    const auto outputFormat = audio::PcmFormat::standard(toSampleRate, channelCount);
    if (!outputFormat.isValid()) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    std::optional<FormatConverter> converter;
    try {
        converter.emplace(buffer.format(), outputFormat);
    } catch (const std::exception&) {
        Logging::error("Failed to create audio converter");
        return std::nullopt;
    }
    try {
        return resampleBuffer(buffer, *converter);
    } catch (const std::exception& error) {
        Logging::error(std::string("Failed to resample buffer: ") + error.what());
        return std::nullopt;
    }
}

// Converts the whole buffer in one go, with the capacity worked out from the converter's two
// rates. The converter's input format therefore has to describe `buffer`.
AudioProcessor::PcmBuffer AudioProcessor::resampleBuffer(const PcmBuffer& buffer, FormatConverter& converter) {
    const double inRate = converter.inputFormat().sampleRate;
    const double outRate = converter.outputFormat().sampleRate;
    double capacity = outRate * static_cast<double>(buffer.frameLength()) / inRate;
    // 1000 frames from 44100 to 16000 Hz come to about 362.8 and are rounded to 363. A single
    // frame comes to about 0.36, which would round to 0, so the result is held at 1 or more.
    if (capacity != std::floor(capacity)) {
        const double rounded = std::max(std::nearbyint(capacity), 1.0);  // halves to even
        Logging::debug("Rounding buffer frame capacity from " + shortestText(capacity) + " to " + shortestText(rounded) +
                       " to better fit new sample rate");
        capacity = rounded;
    }
    // The range is tested before the cast to 32 bits. A capacity that is too large leaves `output`
    // empty and ends in the same exception as a failed allocation.
    auto output = capacity <= std::numeric_limits<std::uint32_t>::max()
                      ? PcmBuffer::make(converter.outputFormat(), static_cast<std::uint32_t>(std::max(capacity, 1.0)))
                      : std::nullopt;
    auto scratch = PcmBuffer::make(converter.outputFormat(), 4096);
    if (!output || !scratch) throw WhisperError::audioProcessingFailed("Failed to create converted buffer");

    // The source is handed over once; after that the input has ended, so
    // the converter drains its filter instead of asking again.
    const FormatConverter::InputBlock block = FormatConverter::once(buffer, FormatConverter::InputStatus::endOfStream);
    std::string error;
    if (drain(converter, *scratch, *output, block, error) == FormatConverter::OutputStatus::error) {
        throw WhisperError::audioProcessingFailed("Error converting audio: " + error);
    }
    return std::move(*output);
}

// Gives one channel, either picked or summed, at the same sample rate and frame count. A summed
// result is scaled so that its peak matches the highest peak among the channels used, which keeps
// the sum from getting louder than its sources.
std::optional<AudioProcessor::PcmBuffer> AudioProcessor::convertToMono(const PcmBuffer& buffer, const ChannelMode& mode) {
    const std::uint32_t channels = buffer.format().channelCount;
    // Nothing to mix, so the buffer comes back as it is, in its own sample format: the float32
    // check below applies to two or more channels.
    if (channels < 2) return buffer;
    if (buffer.format().sampleFormat != audio::SampleFormat::float32) {
        Logging::error("Buffer did not contain floatChannelData.");
        return std::nullopt;
    }
    auto mono = PcmBuffer::make(audio::PcmFormat::standard(buffer.format().sampleRate, 1), buffer.frameCapacity());
    if (!mono) {
        Logging::error("Failed to create mono buffer.");
        return std::nullopt;
    }
    const std::uint32_t frames = buffer.frameLength();
    // Set before the samples are written, because the copies and sums below need `out` to hold
    // `frames` samples.
    mono->setFrameLength(frames);
    std::span<float> out = mono->floatChannel(0);
    std::vector<float> channel(frames);
    auto read = [&](std::uint32_t c) { audio::readChannel(buffer, c, 0, channel); };

    if (const auto* specific = std::get_if<SpecificChannel>(&mode)) {
        const int index = specific->channel;
        // Channel 1 of a stereo buffer is read as asked, while channel 5 or -1 falls back to
        // channel 0.
        read(index >= 0 && static_cast<std::uint32_t>(index) < channels ? static_cast<std::uint32_t>(index) : 0);
        std::copy(channel.begin(), channel.end(), out.begin());
        return mono;
    }
    const auto& list = std::get<SumChannels>(mode).channels;
    std::vector<std::uint32_t> used;
    if (list && !list->empty()) {
        for (int index : *list) {
            // Indices outside the buffer are dropped one by one: [0, 7] on stereo uses channel 0
            // alone. Duplicates stay and are added twice.
            if (index >= 0 && static_cast<std::uint32_t>(index) < channels) used.push_back(static_cast<std::uint32_t>(index));
        }
        if (used.empty()) {
            read(0);
            std::copy(channel.begin(), channel.end(), out.begin());
            Logging::debug("No valid channel indices provided, defaulting to first channel");
            return mono;
        }
    } else {
        for (std::uint32_t c = 0; c < channels; ++c) used.push_back(c);
    }
    float sourcePeak = 0;
    for (std::uint32_t c : used) {
        read(c);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The peak is taken from each channel on its own, before summing, as the target level
            // for the scaling below.
            sourcePeak = std::max(sourcePeak, std::fabs(channel[i]));
            out[i] += channel[i];
        }
    }
    float sumPeak = 0;
    for (float s : out) sumPeak = std::max(sumPeak, std::fabs(s));
    // Two channels that both peak at 0.5 in the same frame sum to 1.0, so the scale is 0.5 and the
    // result peaks at 0.5 again. The floor of 0.0001 prevents a division by zero for silence or
    // for channels that cancel out.
    const float scale = sourcePeak / std::max(sumPeak, 0.0001F);
    for (float& s : out) s *= scale;
    return mono;
}

// Returns the first channel as a list. For plain float32 buffers this empties the source: samples
// are set to zero once copied, so the buffer's audio must not be needed afterwards. The branch for
// other layouts leaves the buffer unchanged.
std::vector<float> AudioProcessor::convertBufferToArray(PcmBuffer& buffer, int chunkSize) {
    std::span<float> channel = buffer.floatChannel(0);
    if (buffer.format().sampleFormat != audio::SampleFormat::float32 || buffer.format().interleaved) {
        // Another layout: the first channel through the layer's sample access.
        std::vector<float> out(buffer.frameLength());
        if (buffer.format().channelCount > 0) audio::readChannel(buffer, 0, 0, out);
        return out;
    }
    std::vector<float> out;
    out.reserve(channel.size());
    // A chunk size below 1 would never advance the loop, so it counts as 1.
    const std::size_t step = static_cast<std::size_t>(std::max(chunkSize, 1));
    for (std::size_t at = 0; at < channel.size(); at += step) {
        // The last chunk may be shorter: 2500 samples in steps of 1024 are copied as 1024, 1024
        // and 452.
        const std::size_t n = std::min(step, channel.size() - at);
        out.insert(out.end(), channel.begin() + static_cast<std::ptrdiff_t>(at),
                   channel.begin() + static_cast<std::ptrdiff_t>(at + n));
        std::fill_n(channel.begin() + static_cast<std::ptrdiff_t>(at), n, 0.0F);
    }
    return out;
}

// Loads the range in pieces of kFloatArrayPieceSeconds and joins them, so that only one piece at a
// time exists as a PcmBuffer. The file is opened once, and loadAudio seeks to the start of each
// piece. Each piece that needs resampling gets its own converter.
std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::filesystem::path& fromPath,
                                                         const ChannelMode& channelMode,
                                                         std::optional<double> startTime,
                                                         std::optional<double> endTime) {
    requireFile(fromPath);
    AudioFile file(fromPath);
    const double rate = file.processingFormat().sampleRate;
    const double duration = static_cast<double>(file.length()) / rate;
    double current = startTime.value_or(0);
    // An end time past the file is cut to its duration. If the start is not before `stop`, the
    // loop is skipped and the list is empty.
    const double stop = std::min(endTime.value_or(duration), duration);
    std::vector<float> samples;
    while (current < stop) {
        const double pieceEnd = std::min(current + kFloatArrayPieceSeconds, stop);
        {
            // The inner block releases the piece's buffer before the next one is loaded.
            PcmBuffer piece = loadAudio(file, channelMode, current, pieceEnd, std::nullopt);
            const auto floats = convertBufferToArray(piece, 1024);
            samples.insert(samples.end(), floats.begin(), floats.end());
        }
        if (pieceEnd >= stop) break;
        // The end of one piece is passed on unchanged as the start of the next. Both turn into the
        // same frame in framesAt, so no source frame is read twice or left out.
        current = pieceEnd;
    }
    return samples;
}

// Outcomes stand in the order of the paths, whichever load finishes first. Each holds either the
// samples or the exception of its file.
std::vector<Outcome<std::vector<float>>> AudioProcessor::loadAudio(const std::vector<std::filesystem::path>& at,
                                                                   const ChannelMode& channelMode) {
    std::vector<Outcome<std::vector<float>>> outcomes(at.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to one worker only. Workers thus write to different
        // elements of a vector that is not resized, and need no lock.
        for (std::size_t i = next++; i < at.size(); i = next++) {
            try {
                outcomes[i] = loadAudioAsFloatArray(at[i], channelMode, 0, std::nullopt);
            } catch (...) {
                // Storing the exception keeps one bad file from stopping the others; it also must
                // not leave a thread's function, since that would end the program.
                outcomes[i] = std::current_exception();
            }
        }
    };
    const std::size_t workers = std::min(at.size(), kMaxConcurrentLoads);
    std::vector<std::jthread> threads;
    // Starts at 1 because the calling thread is a worker too: three paths start at most two
    // threads. An empty list starts none, and work() returns at once.
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    return outcomes;
}

// Loads the whole file with all channels summed and the default read size. The work runs on the
// calling thread, and the call returns when the buffer is complete.
AudioProcessor::PcmBuffer AudioProcessor::loadAudioAsync(const std::filesystem::path& fromPath) {
    requireFile(fromPath);
    AudioFile file(fromPath);
    return loadAudio(file, SumChannels{}, 0, std::nullopt, std::nullopt);
}

}  // namespace tarrowind
