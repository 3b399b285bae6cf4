#include "core/EnvFile.hpp"

#include "core/SecurityKit/Utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvanta {

namespace {

// Lines split at every newline character (LF, VT, FF, CR, CR LF, NEL, LS,
// PS); empty lines dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t pos = 0;
    auto flush = [&](std::size_t end) {
        if (end > start) out.push_back(text.substr(start, end - start));
    };
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            breakLength = (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        } else if (text.substr(pos, 2) == "\u0085") {
            breakLength = 2;
        } else if (text.substr(pos, 3) == "\u2028" || text.substr(pos, 3) == "\u2029") {
            breakLength = 3;
        }
        if (breakLength) {
            flush(pos);
            pos += breakLength;
            start = pos;
        } else {
            ++pos;
        }
    }
    flush(text.size());
    return out;
}

std::string_view trimmed(std::string_view s, std::string_view set) {
    const auto first = s.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(set);
    return s.substr(first, last - first + 1);
}

constexpr std::string_view spacesAndTabs = " \t";

}  // namespace

std::optional<std::string> EnvFile::anthropicKey(std::string_view text) {
    for (std::string_view line : lines(text)) {
        line = trimmed(line, spacesAndTabs);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line.remove_prefix(7);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view value = trimmed(line.substr(equals + 1), spacesAndTabs);
        if (const auto comment = value.find(" #"); comment != std::string_view::npos)
            value = trimmed(value.substr(0, comment), spacesAndTabs);
        value = trimmed(value, "\"'");
        if (value.starts_with(keyPrefix) && Utf8::scalarCount(value) > 20) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> EnvFile::anthropicKey(const std::vector<std::filesystem::path>& directories) {
    for (const auto& folder : directories) {
        auto text = readEnvFile(folder);
        if (!text) continue;
        if (auto key = anthropicKey(*text)) return key;
    }
    return std::nullopt;
}

std::optional<std::string> EnvFile::workspaceID(const std::vector<std::filesystem::path>& directories) {
    for (const auto& folder : directories) {
        auto text = readEnvFile(folder);
        if (!text) continue;
        for (std::string_view line : lines(*text)) {
            const auto equals = line.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string_view value = trimmed(line.substr(equals + 1), " \"'");
            if (value.starts_with(workspacePrefix)) return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> EnvFile::readEnvFile(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / ".env";
    // Non-blocking open: a FIFO planted under the name must not hang the caller.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // A key is taken only from a file the user owns and no one else can rewrite.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return std::nullopt;
    if (static_cast<std::uintmax_t>(st.st_size) > maxFileSize) return std::nullopt;

    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > maxFileSize) return std::nullopt;  // grew while read
    }
    if (!Utf8::isValid(text)) return std::nullopt;
    return text;
}

}  // namespace orvanta
