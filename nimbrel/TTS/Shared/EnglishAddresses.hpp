#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// E-mail and web addresses in English text, read out mark by mark as people
// say them: "jane at example dot com slash help". Shared by the English
// normalisers, which read the prose around them by their own rules.
namespace nimbrel::EnglishAddresses {

struct Found {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// E-mail addresses, and web addresses with a scheme or "www.", a host with
// a path ("example.org/help") or a host alone in lower case under a common
// top-level domain ("status.example.net"), first to last. An address never ends on the
// sentence's own full stop or comma. Angle brackets around an address belong
// to it ("<jane@example.org>") and are not said.
std::vector<Found> find(std::string_view text);

// The words of one address, with a space on each side: its marks named ("at",
// "dot", "slash"), a scheme and "www" spelled letter by letter, and each
// part holding a digit ("user42") given to `digits` to read.
std::string spoken(std::string_view address, const std::function<std::string(std::string_view)>& digits);

// Each run of digits of a part as a number ("2001", "sam99": sam ninety
// nine) or, with a leading zero, digit by digit ("04"); letters as written.
std::string numberPart(std::string_view part);

// Every address in `text` replaced by its words, parts read by numberPart.
std::string read(std::string_view text);

}  // namespace nimbrel::EnglishAddresses
