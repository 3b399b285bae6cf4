/*
 * Checks how failed downloads are tried again, which errors are worth another attempt, and how
 * progress is turned into fractions. The retry fixture scripts the failures of an operation,
 * replaces sleeping by a recorder and captures the log, so that waits and messages can be compared
 * exactly and at once. The classification test asks the policy directly about a table of stored
 * exceptions. The progress test collects the reports of one file at a time and of files in flight
 * together.
 */
#include <gtest/gtest.h>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ProgressReporter.hpp"
#include "nimbrel/Shared/Download/RetryPolicy.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpError.hpp"

namespace retryPolicyTests {

namespace {

using namespace nimbrel;
namespace http = orvanta::platform::http;

struct CapturedLog : AppLogger::SystemLog {
    std::vector<std::string> lines;
    // Every level is enabled, so no message is filtered out before it can be counted.
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, AppLogger::LogType, const std::string& message) override {
        lines.push_back(message);
    }
};

class Retry : public ::testing::Test {
protected:
    void SetUp() override { AppLogger::setSystemLog(log); }
    // The log is set for the whole process, so it has to be taken out again, or later tests would
    // go on writing into this one.
    void TearDown() override { AppLogger::setSystemLog(nullptr); }

    // Runs `failures` (thrown in turn) then succeeds with 42; the waits are recorded, not slept.
    int run(std::vector<std::exception_ptr> failures, int attempts, double minBackoff = 1.0) {
        // Shared by all attempts through the reference capture: it is both the index of the next
        // failure and the number of failures so far.
        std::size_t next = 0;
        // The empty argument before the recorder is a stop token for which no stop can be
        // requested.
        return RetryPolicy::withRetry<int>(
            "a/b.bin", attempts, minBackoff, logger,
            [&](int attempt) {
                // Attempts count from 1. The check comes before the throw because the next line
                // already moves the index on.
                EXPECT_EQ(attempt, static_cast<int>(next) + 1);
                if (next < failures.size()) std::rethrow_exception(failures[next++]);
                return 42;
            },
            {}, [&](std::chrono::nanoseconds d, const std::stop_token&) { waits.push_back(std::chrono::duration<double>(d).count()); });
    }

    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    AppLogger logger{"DownloadUtils"};
    std::vector<double> waits;
};

template <typename E>
std::exception_ptr error(E e) {
    // The exception is stored under the type E, so callers have to pass the concrete error.
    // Through a base class the derived part would be cut off.
    return std::make_exception_ptr(std::move(e));
}

std::exception_ptr rateLimitedHint(double seconds) {
    // The hint wraps the stored error and adds the seconds to it, so the original can be taken out
    // again when the attempts are used up.
    return error(RetryPolicy::RetryAfterHint(error(DownloadError(DownloadError::RateLimited{429, "m"})), seconds));
}

TEST_F(Retry, WaitsLongerAfterEachTransientFailure) {
    const auto timeout = error(http::HttpError(http::HttpErrorKind::timeout, "timed out"));
    EXPECT_EQ(run({timeout, timeout}, 4), 42);
    // The wait starts at the minimum of 1.0 and doubles to 2.0. The third attempt succeeds, so no
    // third wait follows.
    EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0}));
    ASSERT_EQ(log->lines.size(), 2u);
    EXPECT_TRUE(log->lines[0].starts_with("Download attempt 1 for a/b.bin failed: ")) << log->lines[0];
    EXPECT_TRUE(log->lines[1].ends_with(". Retrying in 2.0s.")) << log->lines[1];
}

TEST_F(Retry, NonRetryableErrorsAndTheLastAttemptEndAtOnce) {
    try {
        // Four attempts are allowed, but this error is not worth repeating and comes out of the
        // first one.
        run({error(DownloadError(DownloadError::ModelNotFound{"x"}))}, 4);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.as<DownloadError::ModelNotFound>());
    }
    try {
        // A refused connection is thrown with one attempt allowed, so there is no room for a
        // second and the error comes out as it was.
        run({error(http::HttpError(http::HttpErrorKind::connect, "refused"))}, 1);
        FAIL();
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::HttpErrorKind::connect);
    }
    // The last error comes back unwrapped from its hint.
    try {
        run({rateLimitedHint(1), rateLimitedHint(1), rateLimitedHint(1)}, 3);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.as<DownloadError::RateLimited>());
    }
    // The waits add up over all three runs. Three attempts have two waits between them, so both
    // belong to the last run, and the first two runs neither waited nor logged a retry.
    EXPECT_EQ(waits.size(), 2u);
    EXPECT_EQ(log->lines.size(), 2u);
}

TEST_F(Retry, ServerDelaysLengthenButNeverShortenTheWait) {
    struct Case {
        double hint;
        double wait;
        const char* ending;
    };
    // The base wait is 1 second. A hint of 10 replaces it, a hint of 120 is cut to 30, and a hint
    // of 0.5 is shorter than the base and ignored. The message names the server just where its
    // hint decided the wait.
    for (const Case& c : {Case{10, 10, ". Retrying in 10.0s (server Retry-After)."}, Case{120, 30, ". Retrying in 30.0s (server Retry-After)."},
                          Case{0.5, 1, ". Retrying in 1.0s."}}) {
        // Waits and lines are emptied because the fixture is shared by the cases of the loop.
        waits.clear();
        log->lines.clear();
        EXPECT_EQ(run({rateLimitedHint(c.hint)}, 4), 42);
        EXPECT_EQ(waits, std::vector<double>{c.wait});
        ASSERT_EQ(log->lines.size(), 1u);
        EXPECT_TRUE(log->lines[0].ends_with(c.ending)) << log->lines[0];
    }
    // For attempt 4 the base has doubled three times, 1, 2, 4, 8, and the hint of 5 is below it.
    EXPECT_EQ(RetryPolicy::delay(4, 1.0, 5.0).seconds, 8.0);  // no cap on the exponential base
}

TEST_F(Retry, CancellationDuringTheWaitEndsTheLoop) {
    std::stop_source stop;
    // The stop is requested before the loop starts, so the result does not depend on timing.
    stop.request_stop();
    // No recorder is passed here, so the policy's own wait is used. The operation fails with a
    // timeout, which would be tried again, yet the caller has to get the cancellation and not the
    // timeout.
    EXPECT_THROW(RetryPolicy::withRetry<int>(
                     "l", 4, 0.001, logger, [](int) -> int { throw http::HttpError(http::HttpErrorKind::timeout, "t"); },
                     stop.get_token()),
                 orvanta::platform::CancellationError);
}

TEST(RetryClassification, RetryableAndCancellationErrors) {
    struct Case {
        std::exception_ptr error;
        bool retryable;
        bool cancellation;
    };
    // Wraps a status as the cause of a failed download. The answer depends on that cause: 503 is
    // tried again, while 404 or a disk error is not.
    auto failed = [](int status) {
        return error(DownloadError(DownloadError::DownloadFailed{"p", error(HttpStatusError(status))}));
    };
    // The outer error is an ordinary runtime_error. The cancellation lies nested inside it, so the
    // check has to follow the chain of nested exceptions.
    std::exception_ptr nestedCancel;
    try {
        try {
            throw http::HttpError(http::HttpErrorKind::cancelled, "stop");
        } catch (...) {
            // This has to run inside the handler, since it is the exception being handled that
            // gets nested.
            std::throw_with_nested(std::runtime_error("load failed"));
        }
    } catch (...) {
        nestedCancel = std::current_exception();
    }
    // No row is both retryable and a cancellation. In the last row the hint itself is not
    // retryable although the error inside it is, so the retry loop has to look inside the hint
    // before it decides.
    const std::vector<Case> cases{
        {error(http::HttpError(http::HttpErrorKind::timeout, "")), true, false},
        {error(http::HttpError(http::HttpErrorKind::transport, "")), true, false},
        {error(http::HttpError(http::HttpErrorKind::dns, "")), true, false},
        {error(http::HttpError(http::HttpErrorKind::cancelled, "")), false, true},
        {error(http::HttpError(http::HttpErrorKind::invalidUrl, "")), false, false},
        {error(DownloadError(DownloadError::RateLimited{429, ""})), true, false},
        {error(DownloadError(DownloadError::Stalled{"p", 1})), true, false},
        {error(DownloadError(DownloadError::InvalidArtifact{"p", "r"})), true, false},
        {failed(503), true, false},
        {failed(404), false, false},
        {error(DownloadError(DownloadError::DownloadFailed{"p", error(std::runtime_error("disk"))})), false, false},
        {error(DownloadError(DownloadError::HtmlErrorResponse{"p", ""})), false, false},
        {error(DownloadError(DownloadError::NetworkDisabled{"o"})), false, false},
        {error(orvanta::platform::CancellationError()), false, true},
        {nestedCancel, false, true},
        {error(std::runtime_error("other")), false, false},
        {rateLimitedHint(1), false, false},
    };
    // Failures print the index, as a stored exception has no text of its own to show.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(RetryPolicy::isRetryable(cases[i].error), cases[i].retryable) << i;
        EXPECT_EQ(RetryPolicy::isCancellation(cases[i].error), cases[i].cancellation) << i;
    }
}

TEST(DownloadProgressReports, OneFileAtATimeAndSeveralInFlight) {
    std::vector<DownloadProgress> reports;
    // The factor 0.5 gives the download the first half of the progress: 50 of 100 bytes report 0.5
    // * 0.5 = 0.25. For 300 bytes the share is held at 1, so the report stops at 0.5.
    const ProgressReporter reporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 0.5};
    auto live = reporter.liveBytesCallback(0, 100, 2, 4);
    live(50, -1);
    live(300, -1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].fractionCompleted, 0.25);
    EXPECT_EQ(std::get<DownloadPhaseDownloading>(reports[0].phase).completedFiles, 2);
    EXPECT_EQ(std::get<DownloadPhaseDownloading>(reports[0].phase).totalFiles, 4);
    EXPECT_EQ(reports[1].fractionCompleted, 0.5);
    // Without a handler the callback is empty, so it has to be tested before it is called.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 100, 0, 1));

    reports.clear();
    // The files share one total of 1000 bytes, so 400 of the first and 100 of the second make 0.5.
    ConcurrentProgress progress(ProgressReporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 1.0}, 1000, 2);
    auto first = progress.liveBytesCallback(0);
    auto second = progress.liveBytesCallback(1);
    first(400, -1);
    second(100, -1);
    EXPECT_EQ(reports.back().fractionCompleted, 0.5);
    // The sum of bytes drops to 100 here, which alone would be 0.1.
    first(0, -1);  // a restart never lowers the report
    EXPECT_EQ(reports.back().fractionCompleted, 0.5);
    progress.fileCompleted(0, 400);
    // A completed file counts with its final size in place of its live bytes: 400 + 600 reach the
    // total, although the second file had reported just 100.
    progress.fileCompleted(1, 600);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(std::get<DownloadPhaseDownloading>(reports.back().phase).completedFiles, 2);

    reports.clear();
    // With a total of 0 bytes no fraction can be formed, so live bytes report nothing. Completed
    // files are counted instead, and one of two gives 0.5.
    ConcurrentProgress unsized(ProgressReporter{[&](const DownloadProgress& p) { reports.push_back(p); }, 1.0}, 0, 2);
    unsized.liveBytesCallback(0)(50, -1);
    EXPECT_TRUE(reports.empty());
    unsized.fileCompleted(0, 0);
    EXPECT_EQ(reports.back().fractionCompleted, 0.5);
}

}  // namespace

}  // namespace retryPolicyTests
