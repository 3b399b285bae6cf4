#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::date {

// The spoken year: 1905 gives "nineteen oh five", 2005 "two thousand five",
// 2000 "two thousand". Words for every value.
std::string verbalize_year(std::uint32_t year);

// "Jan.", "JAN", "January", "sept" give the full lower-case month name.
std::optional<std::string_view> parse_month(std::string_view text);

// The month name for 1 to 12.
std::optional<std::string_view> month_num_name(std::uint32_t n);

// "5", "21st", "3rd": a day from 1 to 31.
std::optional<std::uint32_t> parse_day(std::string_view text);

// Ordinal word of a day, 1 to 31 ("twenty first"); empty outside that range.
std::string_view ordinal_word(std::uint32_t day);

// The year field of a numeric date: two digits ("05" gives "zero five", "99"
// "ninety nine") or four (a spoken year).
std::optional<std::string> parse_year_field(std::string_view text);

// "ninety" gives "nineties", "hundred" "hundreds".
std::optional<std::string_view> pluralize_decade_word(std::string_view word);

// Dates written with a month name: "January 5, 2024", "5 Jan 2024".
std::optional<std::string> parse_word_date(std::string_view text);

// Attaches an optional spoken year to a spoken date, after ", " when `comma`.
std::string with_year(std::string date, const std::optional<std::string>& year, bool comma);

// Dates, decades, quarters, era years and bare years.
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::date
