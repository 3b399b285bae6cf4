#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The product site's version document (GET <site>/api/v1/version): the
// newest build and which builds must update. Pure; any thread.
struct VersionDocument {
    std::string version;                     // "version"
    std::int64_t build = 0;                  // "build"
    std::int64_t minRequiredBuild = 0;       // "min_required_build"
    bool mandatory = false;                  // "mandatory"; unsaid, the update blocks nobody
    std::optional<std::string> downloadURL;  // "download_url"
    std::vector<std::string> notes;          // the strings of "notes"

    // Nothing unless the body is a JSON object. A key that is missing or
    // holds another type keeps its default.
    static std::optional<VersionDocument> parse(std::string_view body);

    // The running build must update before the program can be used.
    bool blocks(std::int64_t running) const { return running < minRequiredBuild || (running < build && mandatory); }
    // The site has a build newer than the running one, or demands one.
    bool offersNewer(std::int64_t running) const { return running < build || running < minRequiredBuild; }

    bool operator==(const VersionDocument&) const = default;
};

}  // namespace orvanta
