#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

// JSON reading shared by the two Chatterbox tokenizers (their .cpp files only).
namespace nimbrel::chatterbox_text {

// Reads and parses a whole file; read and syntax errors pass through.
nlohmann::json readJsonFile(const std::filesystem::path& path);
// The same keeping the file's member order (for small files: member lookups
// and duplicate checks are linear).
nlohmann::ordered_json readOrderedJsonFile(const std::filesystem::path& path);

// A token id: an integer number, or a floating one with an exact integer
// value, that fits 64 bits. Booleans and anything else give nothing.
std::optional<std::int64_t> tokenIdValue(const nlohmann::json& value);
std::optional<std::int64_t> tokenIdValue(const nlohmann::ordered_json& value);

}  // namespace nimbrel::chatterbox_text
