#pragma once

#include <any>
#include <map>
#include <optional>
#include <string>

#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

// Saves a transcription as one file in a folder. Writers never throw: the
// outcome holds the file's "file://" address or the error. The name comes
// without extension and must be a plain file name (no folder, no "..").
class ResultWriting {
public:
    using WriteOptions = std::map<std::string, std::any>;

    virtual ~ResultWriting() = default;
    virtual const std::string& outputDir() const = 0;
    virtual Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                                       const std::optional<WriteOptions>& options = std::nullopt) = 0;

    // [hh:]mm:ss<marker>mmm, milliseconds truncated; hours when asked or above 0.
    virtual std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) const;
    // One SubRip cue: number, times with hours and ",", text, blank line.
    std::string formatSegment(int index, float start, float end, const std::string& text) const;
    // One WebVTT cue: times with ".", text, blank line.
    std::string formatTiming(float start, float end, const std::string& text) const;
};

class WriteJSON : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<WriteOptions>& options = std::nullopt) override;

private:
    const std::string outputDir_;
};

class WriteSRT : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<WriteOptions>& options = std::nullopt) override;

private:
    const std::string outputDir_;
};

class WriteVTT : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& to,
                               const std::optional<WriteOptions>& options = std::nullopt) override;

private:
    const std::string outputDir_;
};

}  // namespace tarrowind
