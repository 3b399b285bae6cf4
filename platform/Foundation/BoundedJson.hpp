#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvanta::platform::json {

// Deeper than any file of ours goes. Reading is flat however deep a text
// nests, but copying, comparing and writing a JSON value recurse once per
// level, so a value nested tens of thousands of levels deep would overflow
// the stack at the first save.
inline constexpr std::size_t kMaxNestingDepth = 64;

// Parses `text` as JSON into `out`, refusing nesting beyond `maxDepth` levels
// (the top level is level 1). A member of a top-level object whose value nests
// too deeply is left out and its key added to `tooDeep`, so the rest of the
// object is kept. False, with `out` unspecified, when the text is not JSON or
// nests too deeply outside such a member.
bool parseBounded(std::string_view text, nlohmann::json& out, std::vector<std::string>& tooDeep,
                  std::size_t maxDepth = kMaxNestingDepth);

}  // namespace orvanta::platform::json
