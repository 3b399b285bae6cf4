/*
 * Turns the error cases of the hub client and of its cache code into readable text. Both
 * describe() functions visit the case variant with one lambda per alternative, so a case added
 * without a lambda of its own does not compile. The text is put together from the fields the case
 * carries, and message() gives access to the bare text of an EnvironmentError without its prefix.
 */
#include "pellomar/Hub/HubClientError.hpp"

#include <type_traits>

#include "platform/Files/DiskSpace.hpp"
#include "platform/Foundation/Overloaded.hpp"

namespace pellomar::hub {

namespace {

// std::visit needs one return type from all lambdas. Those that return a literal would yield a
// const char* if left to deduction, hence the std::string spelled out on each.
std::string describeHubClientError(const HubClientError::Case& c) {
    using E = HubClientError;
    return std::visit(
        orvanta::platform::Overloaded{
            [](const E::AuthorizationRequired& e) -> std::string {
                // No status means a token is needed but no status code is at hand; with 401 the
                // text reads "Authentication failed with status code: 401. Please check your model
                // hub token."
                if (!e.statusCode) return "Authentication required. Please provide a valid model hub token.";
                return "Authentication failed with status code: " + std::to_string(*e.statusCode) +
                       ". Please check your model hub token.";
            },
            [](const E::HttpStatusCode& e) -> std::string {
                return "HTTP error with status code: " + std::to_string(e.statusCode);
            },
            [](const E::JsonSerialization& e) -> std::string { return e.message; },
            [](const E::DownloadError& e) -> std::string { return "Download failed: " + e.description; },
            [](const E::FileNotFound& e) -> std::string { return "File not found: " + e.name; },
            [](const E::NetworkError& e) -> std::string { return "Network error: " + e.description; },
            [](const E::ResourceNotFound& e) -> std::string { return "Resource not found: " + e.repository; },
            [](const E::ConfigurationMissing& e) -> std::string {
                return "Required configuration file missing: " + e.name;
            },
            [](const E::FileSystemError& e) -> std::string { return "File system error: " + e.description; },
            [](const E::ParseError& e) -> std::string { return "Parse error: " + e.reason; },
            [](const E::Parse&) -> std::string { return "Failed to parse server response."; },
            [](const E::UnexpectedError&) -> std::string { return "An unexpected error occurred."; },
            [](const E::InsufficientSpace& e) -> std::string {
                return orvanta::platform::files::DiskSpace::shortageMessage(e.path, e.folder, e.needed, e.available);
            },
        },
        c);
}

}  // namespace

std::string HubClientError::describe(const Case& c) { return describeHubClientError(c); }

std::string EnvironmentError::describe(const Case& c) {
    // Here deduction is enough: a literal plus a std::string is a std::string in all four.
    return std::visit(orvanta::platform::Overloaded{
                       [](const InvalidMetadataError& e) { return "Invalid metadata: " + e.message; },
                       [](const OfflineModeError& e) { return "Offline mode error: " + e.message; },
                       [](const FileIntegrityError& e) { return "File integrity check failed: " + e.message; },
                       [](const FileWriteError& e) { return "Failed to write file: " + e.message; },
                   },
                   c);
}

const std::string& EnvironmentError::message() const noexcept {
    // The generic lambda works only while each alternative has a `message` field. The reference
    // return type is required: without it the lambda would return a copy and the caller would get
    // a dangling reference.
    return std::visit([](const auto& e) -> const std::string& { return e.message; }, kind());
}

}  // namespace pellomar::hub
