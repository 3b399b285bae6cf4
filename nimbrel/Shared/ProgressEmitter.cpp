/*
 * Carries progress from a reporting thread to readers through a shared channel. ensureSession
 * creates the channel, report feeds it, and finishSession or failSession closes it and forgets it,
 * so the next ensureSession starts a new stream. Streams already handed out hold their own
 * reference to the old channel.
 */
#include "nimbrel/Shared/ProgressEmitter.hpp"

#include <algorithm>

namespace nimbrel {

std::optional<double> ProgressStream::next() {
    auto item = channel_->pop();
    if (!item) return std::nullopt;
    if (auto* error = std::get_if<std::exception_ptr>(&*item)) std::rethrow_exception(*error);
    return std::get<double>(*item);
}

ProgressStream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (!continuation_) {
        continuation_ = std::make_shared<orvanta::platform::Channel<ProgressStream::Item>>();
        isActive_ = true;
        continuation_->push(0.0);
    }
    return ProgressStream(continuation_);
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    // isActive_ is true exactly while continuation_ is set, so the pointer needs no separate
    // check.
    if (isActive_) continuation_->push(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    // The final value must go in before the channel is closed.
    continuation_->push(1.0);
    continuation_->close();
    continuation_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (continuation_) {
        continuation_->push(std::move(error));
        continuation_->close();
    }
    continuation_.reset();
    isActive_ = false;
}

}  // namespace nimbrel
