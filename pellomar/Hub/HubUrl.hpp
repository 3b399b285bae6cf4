#pragma once

#include <string>
#include <string_view>

// How the hub client builds and reads hub addresses.
namespace pellomar::hub {

// `base` with `path` appended as a path: "/" inside it separates segments,
// other characters a path cannot hold are percent-encoded.
std::string appendingPath(std::string_view base, std::string_view path);
// `base` with `component` appended as one segment: a "/" inside it is
// percent-encoded too.
std::string appendingPathComponent(std::string_view base, std::string_view component);
// The last non-empty segment of a URL's path, percent-decoded.
std::string lastPathComponent(std::string_view url);
// A file-system path made safe for a URL (segments kept).
std::string percentEncodedPath(std::string_view path);

}  // namespace pellomar::hub
