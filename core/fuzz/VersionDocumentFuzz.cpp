// The site's version document, read by the update check. What is read
// survives being written back and read again; a build that must update is
// always one that is offered a newer one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/VersionDocument.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto document = orvanta::VersionDocument::parse(body);
    if (!document) return 0;

    nlohmann::json again = {{"version", document->version},
                            {"build", document->build},
                            {"min_required_build", document->minRequiredBuild},
                            {"mandatory", document->mandatory},
                            {"notes", document->notes}};
    if (document->downloadURL) again["download_url"] = *document->downloadURL;
    check(orvanta::VersionDocument::parse(again.dump()) == document);

    for (const std::int64_t running : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                                       std::int64_t{2610211149}, document->build, document->minRequiredBuild,
                                       std::numeric_limits<std::int64_t>::max()}) {
        if (document->blocks(running)) check(document->offersNewer(running));
    }
    return 0;
}
