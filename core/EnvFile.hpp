#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Reads the cloud API key and the API workspace id from ".env" files.
struct EnvFile {
    // The cloud messages API's published key prefix.
    static constexpr std::string_view keyPrefix = "sk-ant-";
    static constexpr std::string_view workspacePrefix = "vudova_";
    // A ".env" larger than this is not read.
    static constexpr std::uintmax_t maxFileSize = 1 << 20;

    // The first value in the text that looks like a key (prefix, more than 20
    // characters), whatever its variable name.
    static std::optional<std::string> anthropicKey(std::string_view text);
    // The first key found in the ".env" of each folder, in order.
    static std::optional<std::string> anthropicKey(const std::vector<std::filesystem::path>& directories);
    static std::optional<std::string> workspaceID(const std::vector<std::filesystem::path>& directories);

    // The text of `folder`/.env, or nothing when it is missing, unreadable, not
    // a regular file, larger than maxFileSize, not UTF-8, owned by another user
    // or writable by its group or by everyone.
    static std::optional<std::string> readEnvFile(const std::filesystem::path& folder);
};

}  // namespace orvanta
