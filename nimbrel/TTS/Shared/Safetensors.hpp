#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::safetensors {

// One tensor of a safetensors header.
struct Tensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    // Half-open byte range, relative to the data section.
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

struct Header {
    // Byte offset of the data section in the file (8 + header length).
    std::int64_t dataStart = 0;
    // Every member but "__metadata__".
    std::map<std::string, Tensor, std::less<>> tensors;
};

// How JSON numbers in "shape" and "data_offsets" are read.
enum class NumberRule {
    // Integers only; 2.0 counts, 2.5 does not.
    exact,
    // Fractions truncated toward zero.
    truncateFractions,
};

// What is wrong with a file, in terms each engine words in its own error.
class FormatError : public std::exception {
public:
    enum class Kind {
        // Fewer than 8 bytes.
        truncatedHeader,
        // The length field does not fit a signed 64-bit integer.
        headerLengthTooLarge,
        // The header would run past the end of the file.
        headerOverflow,
        // The header is not JSON; `cause` holds the parser's own error.
        headerSyntax,
        headerNotObject,
        // A member is not an object with a string "dtype", an array "shape"
        // and a two-element array "data_offsets".
        entryMalformed,
        // A dimension is not an integer or is negative.
        entryBadShape,
        // An offset is not an integer, or the first is negative.
        entryBadOffsets,
        // The end offset lies before the begin offset.
        entryNegativeSpan,
        // The end offset lies past the data section (or the sum overflows).
        entryPastEnd,
    };

    FormatError(Kind kind, std::string entry = {});

    Kind kind;
    // The member at fault, for the entry kinds.
    std::string entry;
    // The length field as written (header kinds).
    std::uint64_t headerLength = 0;
    // entryNegativeSpan / entryPastEnd: the offsets as written.
    std::int64_t begin = 0;
    std::int64_t end = 0;
    // entryPastEnd: the end offset from the start of the file, unless that overflows.
    std::optional<std::int64_t> absoluteEnd;
    // headerSyntax: the JSON parser's error, to be passed on as it is.
    std::exception_ptr cause;
    std::string causeText;

    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Reads the length field and the JSON header and checks every member except
// "__metadata__": dtype, shape and offsets within the data section. Nothing
// is allocated beyond the bytes at hand. Throws FormatError.
Header parseHeader(std::span<const std::uint8_t> file, NumberRule numbers = NumberRule::exact);

// Two non-empty tensors sharing bytes, the pair with the lowest start first.
std::optional<std::pair<std::string, std::string>> firstOverlap(const Header& header);

// Elements of a shape, or nothing when a dimension is negative or the product overflows.
std::optional<std::int64_t> elementCount(std::span<const std::int64_t> shape);

}  // namespace nimbrel::safetensors
