/*
 * Keeps the small text record that stands beside each cached file, and hashes cached files so that
 * their content can be compared with it. writeDownloadMetadata puts commit, etag and time on three
 * lines, and readDownloadMetadata splits, trims and parses them in the same order, so the two must
 * change together. A record that cannot be read is logged and deleted, and the caller sees it as
 * absent. The anonymous helpers work on views into the text, which must outlive them.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubLogger.hpp"
#include "pellomar/Utilities/Unicode.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"

namespace pellomar::hub {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
namespace crypto = orvanta::platform::crypto;

namespace {

constexpr std::size_t kHashChunk = 1024 * 1024;

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Split at every newline character, each a separator of its own.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        // nextScalar moves i past the character, so "at" marks where the newline begins and i
        // where the next part starts. A CR LF pair counts as two newlines with an empty part
        // between them, which would shift the fields of a record.
        if (isNewline(unicode::nextScalar(text, i))) {
            parts.push_back(text.substr(start, at - start));
            start = i;
        }
    }
    // The rest after the last newline is a part even when empty: "a\nb\n" gives three parts. A
    // record with no time therefore passes the count of three and fails at the number instead.
    parts.push_back(text.substr(start));
    return parts;
}

// Without white space and newlines at either end.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        if (!unicode::isWhiteSpace(unicode::nextScalar(text, i))) {
            if (!seen) begin = at;
            seen = true;
            // The end moves past each character that is not white space, so inner spaces stay: for
            // " a b " begin is 1 and end is 4.
            end = i;
        }
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::optional<double> parseDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        // from_chars takes no leading plus, so it is dropped here. A second sign is refused at
        // once, or "+-5" would be read as -5.
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be used up: "12x" stops at the x and is refused, as is a number out of a
    // double's range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The shortest plain decimal text that reads back to the same double, with
// ".0" on integral values.
std::string formatTimestamp(double seconds) {
    // Fixed notation writes out every zero, so the largest doubles take 309 digits and the tiniest
    // over 320 characters; 400 holds both.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // 1700000000 becomes "1700000000.0". The letters n and i keep the suffix off "nan" and "inf".
    if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
    return text;
}

std::string removingAll(std::string text, std::string_view what) {
    // The search resumes where the text was cut, so "a.metadata.metadata" gives "a". An empty
    // "what" would match forever and must not be passed.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

}  // namespace

std::optional<LocalDownloadFileMetadata> HubApi::readDownloadMetadata(const fs::path& metadataPath) const {
    std::error_code ec;
    // A failed query also counts as no record, since the error code is not looked at.
    if (!fs::exists(metadataPath, ec)) return std::nullopt;

    bool invalid = false;
    std::string reason;
    try {
        std::string content = files::readFile(metadataPath);
        // Checked before lines and trimmed, which decode the content character by character.
        if (!unicode::isValidUtf8(content)) throw files::FileError(metadataPath, "the file is not UTF-8 text");
        auto parts = lines(content);
        if (parts.size() < 3) throw EnvironmentError::invalidMetadata("Metadata file is missing required fields");
        std::string commit(trimmed(parts[0]));
        std::string etag(trimmed(parts[1]));
        auto seconds = parseDouble(trimmed(parts[2]));
        if (!seconds) throw EnvironmentError::invalidMetadata("Invalid timestamp format");
        return LocalDownloadFileMetadata{
            std::move(commit), std::move(etag), removingAll(metadataPath.filename().string(), ".metadata"),
            MetadataTimestamp(std::chrono::duration<double>(*seconds))};
    } catch (const EnvironmentError& e) {
        // The flag only picks the wording of the log message; the file is removed after either
        // kind of failure.
        invalid = true;
        reason = e.what();
    } catch (const std::exception& e) {
        reason = e.what();
    }

    const std::string where = fileUrlText(metadataPath);
    HubLogger::shared().error((invalid ? "Invalid metadata file " : "Error reading metadata file ") + where + ": " +
                              reason + ". Removing it from disk and continuing.");
    std::error_code removeError;
    // A file that is already gone is no error to remove, so only a record that stays on disk makes
    // this throw.
    fs::remove(metadataPath, removeError);
    if (removeError)
        throw EnvironmentError::invalidMetadata("Could not remove corrupted metadata file: " + removeError.message());
    return std::nullopt;
}

void HubApi::writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                                   const fs::path& metadataPath) const {
    const double now = std::chrono::duration_cast<std::chrono::duration<double>>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A newline inside commitHash or etag would push the later fields down a line and make the
    // record unreadable.
    const std::string content = commitHash + "\n" + etag + "\n" + formatTimestamp(now) + "\n";
    try {
        files::createPrivateDirectory(metadataPath.parent_path());
        files::writeAtomically(metadataPath, content);
    } catch (const std::exception& e) {
        throw EnvironmentError::fileWrite("Failed to write metadata to " + metadataPath.string() + ": " + e.what());
    }
}

std::string HubApi::computeFileHash(const fs::path& file) const {
    files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // Any failure to open, a denied permission included, is reported as FileNotFound with the base
    // name.
    if (!fd.valid()) throw HubClientError(HubClientError::FileNotFound{file.filename().string()});
    crypto::Sha256 hasher;
    for (;;) {
        std::vector<std::uint8_t> chunk(kHashChunk);
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        // A signal can interrupt the read before any data arrives; the read is then tried again
        // rather than taken for the end.
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the digest where it stands.
        if (n <= 0) break;
        hasher.update(crypto::ByteView(chunk.data(), static_cast<std::size_t>(n)));
    }
    auto digest = hasher.finalize();
    return crypto::hexEncode(crypto::ByteView(digest.data(), digest.size()));
}

}  // namespace pellomar::hub
