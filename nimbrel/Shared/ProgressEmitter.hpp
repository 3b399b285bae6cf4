#pragma once

#include "platform/Concurrency/Channel.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace nimbrel {

// The reading end of a progress session: values from 0.0 to 1.0, then the end
// or an error. Copies read the same stream.
class ProgressStream {
public:
    // Blocks for the next value; nothing once the session finished; rethrows
    // the session's error at its end.
    std::optional<double> next();
    bool operator==(const ProgressStream& other) const noexcept { return channel_ == other.channel_; }

private:
    friend class ProgressEmitter;
    using Item = std::variant<double, std::exception_ptr>;
    explicit ProgressStream(std::shared_ptr<orvanta::platform::Channel<Item>> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<orvanta::platform::Channel<Item>> channel_;
};

// Publishes the progress of a long transcription as one stream at a time.
class ProgressEmitter {
public:
    // The current stream; starts a session (which yields 0.0 at once) when there is none.
    ProgressStream ensureSession();
    // While a session is active, yields the value clamped to 0.0 ... 1.0.
    void report(double progress);
    // Yields 1.0 and ends the session normally; nothing without a session.
    void finishSession();
    // Ends the current stream, if any, with the error, and forgets the session.
    void failSession(std::exception_ptr error);

private:
    std::mutex mutex_;
    std::shared_ptr<orvanta::platform::Channel<ProgressStream::Item>> continuation_;
    bool isActive_ = false;
};

}  // namespace nimbrel
