#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

// One file of a repository listing.
struct RemoteFile {
    // The hub's content identifier of a file.
    struct ContentID {
        enum class Kind {
            lfsSHA256,    // SHA-256 of the content (large-file storage)
            gitBlobSHA1,  // git blob id of a file stored in the repository directly
        };
        Kind kind = Kind::lfsSHA256;
        std::string value;  // as the hub writes it
        bool operator==(const ContentID&) const = default;
    };

    std::string path;         // from the repository root, "/"-separated
    std::int64_t size = -1;   // -1 when the listing gave no integer size
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile&) const = default;
};

}  // namespace nimbrel
