/*
 * Decides what follows a failed attempt: rethrow, or wait and let the loop go on. withRetry passes
 * each caught exception to handleFailure, which unwraps a server hint, asks isRetryable, takes the
 * wait from delay() and sleeps. Returning from handleFailure means another attempt, and throwing
 * ends the loop.
 */
#include "nimbrel/Shared/Download/RetryPolicy.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpError.hpp"

namespace nimbrel {

namespace http = orvanta::platform::http;

namespace {

// Limits, in seconds, only the delay a server asks for; the policy's own backoff may grow beyond
// it.
constexpr double kMaxServerDelay = 30.0;

// `cancelled` falls under default, so a caller's stop is not retried.
bool transientKind(http::HttpErrorKind kind) {
    switch (kind) {
        case http::HttpErrorKind::timeout:
        case http::HttpErrorKind::stalled:
        case http::HttpErrorKind::connect:
        case http::HttpErrorKind::dns:
        case http::HttpErrorKind::tls:
        case http::HttpErrorKind::transport: return true;
        default: return false;
    }
}

// Looks at the error itself first, then at what is nested in it. An exception_ptr can be examined
// only by rethrowing, hence the two passes; the depth limit bounds the recursion.
bool cancellation(const std::exception_ptr& error, int depth) {
    if (!error || depth > 32) return false;
    try {
        std::rethrow_exception(error);
    } catch (const orvanta::platform::CancellationError&) {
        return true;
    } catch (const http::HttpError& e) {
        if (e.kind() == http::HttpErrorKind::cancelled) return true;
    } catch (...) {
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return cancellation(nested.nested_ptr(), depth + 1);
    } catch (...) {
    }
    return false;
}

}  // namespace

// message_ reads the member underlying_, since the parameter has been moved from. This needs
// underlying_ to stay declared before message_.
RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : underlying_(std::move(underlying)), retryAfter_(retryAfter), message_(describe(underlying_)) {}

void RetryPolicy::sleepUnlessStopped(std::chrono::nanoseconds delay, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait ends only by timeout or stop. The second test
    // is what detects the stop.
    if (wake.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested())
        throw orvanta::platform::CancellationError();
}

bool RetryPolicy::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const http::HttpError& e) {
        return transientKind(e.kind());
    } catch (const DownloadError& e) {
        if (e.as<DownloadError::RateLimited>() || e.as<DownloadError::Stalled>() || e.as<DownloadError::InvalidArtifact>())
            return true;
        // A failed download is judged by the status it wraps: 503 is retried, 404 is not, and
        // neither is one with no status inside.
        if (const auto* failed = e.as<DownloadError::DownloadFailed>()) {
            try {
                if (failed->underlying) std::rethrow_exception(failed->underlying);
            } catch (const HttpStatusError& status) {
                return status.status() >= 500 && status.status() <= 599;
            } catch (...) {
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr& error) { return cancellation(error, 0); }

// With minBackoff 1, attempt 3 waits 4 s. A server delay of 10 raises that to 10 and one of 90 to
// 30; on a tie at 4 the wait is not credited to the server.
RetryPolicy::Delay RetryPolicy::delay(int attempt, double minBackoff, std::optional<double> retryAfter) {
    const double base = minBackoff * std::pow(2.0, attempt - 1);
    const double server = retryAfter ? std::min(*retryAfter, kMaxServerDelay) : 0.0;
    return base <= server ? Delay{server, base < server} : Delay{base, false};
}

void RetryPolicy::handleFailure(const std::exception_ptr& error, const std::string& label, int attempt,
                                int maxAttempts, double minBackoff, const AppLogger& logger,
                                const std::stop_token& stop, const Sleep& sleep) {
    std::exception_ptr underlying = error;
    std::optional<double> hint;
    try {
        std::rethrow_exception(error);
    } catch (const RetryAfterHint& h) {
        // The wrapper is peeled off first, so that classification, log and rethrow all see the
        // real error.
        underlying = h.underlying();
        hint = h.retryAfter();
    } catch (...) {
    }
    if (attempt >= maxAttempts || !isRetryable(underlying)) std::rethrow_exception(underlying);
    const Delay wait = delay(attempt, minBackoff, hint);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", wait.seconds);
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + label + " failed: " + describe(underlying) +
                   ". Retrying in " + seconds + "s" + (wait.fromServer ? " (server Retry-After)" : "") + ".");
    // The limit lies just under the int64 maximum (about 9.22e18), because casting a larger double
    // would be undefined. Negative waits become 0.
    const double nanoseconds = wait.seconds * 1e9;
    const auto duration = std::chrono::nanoseconds(
        nanoseconds >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(std::max(0.0, nanoseconds)));
    // A stop during the default sleep throws CancellationError, which leaves withRetry.
    sleep(duration, stop);
}

}  // namespace nimbrel
