#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// The retry loop of every transfer of the speech package, and the
// classification of errors it and the model loaders rely on.
struct RetryPolicy {
    // Wraps an error with the delay a server asked for ("Retry-After");
    // withRetry always unwraps it.
    class RetryAfterHint : public std::exception {
    public:
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        const std::exception_ptr& underlying() const noexcept { return underlying_; }
        double retryAfter() const noexcept { return retryAfter_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::exception_ptr underlying_;
        double retryAfter_;
        std::string message_;
    };

    // Waits for a delay unless stopped first (then throws CancellationError).
    using Sleep = std::function<void(std::chrono::nanoseconds, const std::stop_token&)>;
    static void sleepUnlessStopped(std::chrono::nanoseconds delay, const std::stop_token& stop);

    // Runs `operation` with attempt numbers from 1 until it gives a value, an
    // error that is not retryable, or the attempts run out (the last error is
    // thrown, unwrapped from RetryAfterHint). Waits min(minBackoff x 2^(n-1))
    // grown to the server's delay (at most 30 s) between attempts, logging a
    // warning for each retry.
    template <typename T>
    static T withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger,
                       const std::function<T(int attempt)>& operation, std::stop_token stop = {},
                       const Sleep& sleep = &RetryPolicy::sleepUnlessStopped) {
        for (int attempt = 1;; ++attempt) {
            try {
                return operation(attempt);
            } catch (...) {
                handleFailure(std::current_exception(), label, attempt, maxAttempts, minBackoff, logger, stop, sleep);
            }
        }
    }

    // Transient network errors, rate limits, stalls, invalid artifacts and
    // server errors (HTTP 500 to 599) are worth another attempt.
    static bool isRetryable(const std::exception_ptr& error);
    // The caller's stop: CancellationError, or the HTTP layer's `cancelled`,
    // also when nested inside another error.
    static bool isCancellation(const std::exception_ptr& error);

    // The wait before attempt `attempt` + 1, and whether the server's delay set it.
    struct Delay {
        double seconds = 0;
        bool fromServer = false;
    };
    static Delay delay(int attempt, double minBackoff, std::optional<double> retryAfter);

private:
    // Rethrows the error (unwrapped) when it ends the loop; otherwise logs and waits.
    static void handleFailure(const std::exception_ptr& error, const std::string& label, int attempt, int maxAttempts,
                              double minBackoff, const AppLogger& logger, const std::stop_token& stop, const Sleep& sleep);
};

}  // namespace nimbrel
