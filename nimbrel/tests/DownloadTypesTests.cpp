/*
 * Checks the default download settings and the exact text what() gives for a table of error cases.
 * A row builds a DownloadError from one case struct and compares the message as a whole, so a
 * change in wording, spacing or number format fails here.
 */
#include <gtest/gtest.h>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"

namespace downloadTypesTests {

namespace {

using nimbrel::DownloadError;

TEST(DownloadTypes, DefaultsAndErrorTexts) {
    const auto& config = nimbrel::DownloadConfig::defaultConfig();
    EXPECT_EQ(config.timeout, 1800.0);
    EXPECT_EQ(config.minStallBytes, 1048576);
    EXPECT_EQ(config.stallWindow, 120.0);
    EXPECT_EQ(config.maxConcurrentFiles, 4);

    struct Case {
        DownloadError::Case kind;
        const char* text;
    };
    // The stall window is printed in whole seconds, cut and not rounded: 90.7 gives 90s. Missing
    // models are joined with a comma and a space, and an empty list leaves the text ending right
    // after the colon and space. The status 429 does not show in the rate limit text. A null
    // exception pointer is a valid cause and reads as "Unknown error".
    const std::vector<Case> cases{
        {DownloadError::Stalled{"a/b.bin", 120.0},
         "Download of a/b.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::Stalled{"a/b.bin", 90.7}, "Download of a/b.bin stalled (no meaningful progress for 90s); cancelled for retry."},
        {DownloadError::ModelMissing{"r", {"x", "y"}}, "Nimbrel offline mode: required models missing for r: x, y"},
        {DownloadError::ModelMissing{"r", {}}, "Nimbrel offline mode: required models missing for r: "},
        {DownloadError::RateLimited{429, "m"}, "Model hub rate limit encountered: m"},
        {DownloadError::InvalidResponse{}, "Received an invalid response from model hub."},
        {DownloadError::ModelNotFound{"Encoder.mlmodelc"}, "Model file not found: Encoder.mlmodelc"},
        {DownloadError::HtmlErrorResponse{"sub", "<html>"},
         "Model hub returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::InvalidArtifact{"v.json", "empty file"},
         "Downloaded artifact for v.json is invalid (empty file); refusing to cache it."},
        {DownloadError::NetworkDisabled{"download(f)"}, "Nimbrel offline mode: download(f) blocked"},
        {DownloadError::DownloadFailed{"p", std::make_exception_ptr(nimbrel::HttpStatusError(404))},
         "Failed to download p: The operation couldn't be completed. (HTTP error 404.)"},
        {DownloadError::DownloadFailed{"p", nullptr}, "Failed to download p: Unknown error"},
    };
    // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare addresses.
    for (const auto& c : cases) EXPECT_STREQ(DownloadError(c.kind).what(), c.text);
}

}  // namespace

}  // namespace downloadTypesTests
