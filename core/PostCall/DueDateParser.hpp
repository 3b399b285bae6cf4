#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::platform {
class Calendar;
}

// Reads the deadline of an action item, said in French or English during the
// call ("demain", "vendredi", "d'ici la fin du mois", "le 15 mars", "next
// week"), as a date counted from the call. Pure functions: no state, any thread.
namespace orvanta::DueDateParser {

// The deadline named by `text`, at 09:00 (14:00 for an afternoon, 18:00 for an
// evening) local time in `calendar`, counted from the day holding `relativeTo`;
// nothing when the text names no deadline it knows.
std::optional<std::chrono::system_clock::time_point> parse(std::string_view text,
                                                            std::chrono::system_clock::time_point relativeTo,
                                                            const platform::Calendar& calendar);

// The form the rules read: lower case without accents (French locale), every
// character but a-z, 0-9, "/" and the space turned into a space, runs of
// spaces made one, no space at either end. "Après-demain !" gives "apres demain".
std::string normalize(std::string_view text);

}  // namespace orvanta::DueDateParser
