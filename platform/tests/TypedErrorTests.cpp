/*
 * Tests an error type that carries one of several typed payloads and still works as a
 * std::exception. SampleErrorCases lists the payloads, SampleError turns each into text, and the
 * base class serves that text through what() and errorDescription(). The tests check payload
 * access by type and that a copy keeps its own text after the thrown object is gone.
 */
#include "platform/Errors/TypedError.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using orvanta::platform::TypedError;

struct SampleErrorCases {
    struct Timeout {};
    struct HttpStatus {
        int code = 0;
        bool operator==(const HttpStatus&) const = default;
    };
    struct Refused {
        std::string host;
    };
    using Case = std::variant<Timeout, HttpStatus, Refused>;
};

class SampleError : public TypedError<SampleError, SampleErrorCases> {
public:
    using TypedError::TypedError;
    // Supplies the text for each case. The last line assumes that only Refused is left, so a case
    // added to the variant needs its own branch here or std::get throws std::bad_variant_access.
    static std::string describe(const Case& c) {
        if (std::holds_alternative<Timeout>(c)) return "timed out";
        if (const auto* s = std::get_if<HttpStatus>(&c)) return "status " + std::to_string(s->code);
        return "refused by " + std::get<Refused>(c).host;
    }
};

static_assert(std::is_base_of_v<std::exception, SampleError>);
// Callers can name the variant through the error class itself.
static_assert(std::is_same_v<SampleError::Case, SampleErrorCases::Case>);

TEST(TypedError, EachCaseKeepsItsPayloadAndItsOwnDescription) {
    struct Row {
        SampleError error;
        std::string text;
        // The position in the variant's list of alternatives, so reordering them in
        // SampleErrorCases changes these numbers.
        std::size_t index;
    };
    const std::vector<Row> rows{
        {SampleError(SampleError::Timeout{}), "timed out", 0},
        {SampleError(SampleError::HttpStatus{503}), "status 503", 1},
        {SampleError(SampleError::Refused{"example.org"}), "refused by example.org", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.error.kind().index(), row.index);
        EXPECT_STREQ(row.error.what(), row.text.c_str());
        EXPECT_EQ(row.error.errorDescription(), row.text);
        EXPECT_FALSE(row.error.failureReason());
        EXPECT_FALSE(row.error.recoverySuggestion());
        EXPECT_FALSE(row.error.helpAnchor());
    }
    const auto& status = rows[1].error;
    EXPECT_TRUE(status.is<SampleError::HttpStatus>());
    EXPECT_FALSE(status.is<SampleError::Timeout>());
    // as<>() gives a null pointer for a case that is not held, hence the ASSERT before the
    // dereference below.
    ASSERT_NE(status.as<SampleError::HttpStatus>(), nullptr);
    EXPECT_EQ(status.as<SampleError::HttpStatus>()->code, 503);
    EXPECT_EQ(status.as<SampleError::Refused>(), nullptr);
}

TEST(TypedError, ACaughtCopyOutlivesTheThrownErrorWithItsOwnText) {
    // Lives outside the try block, so it is read after the handler has ended and the thrown object
    // has been destroyed.
    std::unique_ptr<SampleError> copy;
    try {
        // The long host puts the text in heap storage; a short one could sit inside the string
        // object and exercise less of the copying.
        throw SampleError(SampleError::Refused{"a-host-name-too-long-for-any-small-string-buffer.example"});
    } catch (const std::exception& e) {
        const auto* typed = dynamic_cast<const SampleError*>(&e);
        ASSERT_NE(typed, nullptr);
        copy = std::make_unique<SampleError>(*typed);
        // Compares the two addresses, not the characters.
        EXPECT_NE(copy->what(), typed->what()) << "the copy must not point into the thrown object";
    }
    EXPECT_STREQ(copy->what(), "refused by a-host-name-too-long-for-any-small-string-buffer.example");
    EXPECT_EQ(copy->as<SampleError::Refused>()->host, "a-host-name-too-long-for-any-small-string-buffer.example");
}

}  // namespace
