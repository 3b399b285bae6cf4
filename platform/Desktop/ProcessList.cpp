#include "platform/Desktop/ProcessList.hpp"

#include <cctype>
#include <fstream>
#include <system_error>

namespace orvanta::platform::desktop {

namespace {

// Replaces bytes that do not form valid UTF-8 with U+FFFD.
std::string repairedUtf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::optional<std::string> readComm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string name;
    if (!std::getline(in, name, '\n')) return std::nullopt;
    if (auto zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
    if (name.empty()) return std::nullopt;
    return repairedUtf8(name);
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::vector<std::string> ProcessList::processNames(const std::filesystem::path& proc) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (!allDigits(pid) || pid == "0") continue;
        if (auto name = readComm(it->path() / "comm")) names.push_back(std::move(*name));
    }
    return names;
}

std::optional<std::string> ProcessList::processName(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) return std::nullopt;
    return readComm(proc / std::to_string(pid) / "comm");
}

}  // namespace orvanta::platform::desktop
