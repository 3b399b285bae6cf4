// What the model hub and the cache hand the hub client: listing answers,
// repository records, JSON configuration files, response headers and the
// cache's metadata files. The first byte picks the reader; the rest is its
// input. Their own errors are expected answers; anything else is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubClientError.hpp"

namespace {

namespace fs = std::filesystem;
namespace hub = pellomar::hub;

// A private folder for the file readers, made once per process.
const fs::path& folder() {
    static const fs::path made = [] {
        auto path = fs::temp_directory_path() / ("hub-responses-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return made;
}

void writeInput(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 6) {
            case 0: {
                const auto listing = hub::decodeSiblingsResponse(input);
                (void)hub::decodeSiblingsResponse(hub::encodeSiblingsResponse(listing));
                break;
            }
            case 1: {
                const auto repo = hub::decodeRepo(input);
                (void)hub::decodeRepo(hub::encodeRepo(repo));
                try {
                    (void)hub::repositoryFolder(folder() / "base", repo);
                } catch (const hub::EnvironmentError&) {
                }
                break;
            }
            case 2: {
                const auto config = hub::bomPreservingJsonObject(input);
                (void)config.description();
                // A number beyond float range reads as an infinity, which
                // encoding refuses by contract.
                try {
                    (void)hub::Config::decode(config.encode());
                } catch (const std::domain_error&) {
                }
                (void)config["tokenizerClass"].string();
                (void)config["addedTokens"].get();
                (void)config["model"]["vocab"].token();
                break;
            }
            case 3: {
                (void)hub::Config::decode(input);
                (void)hub::normalizeEtag(std::string(input));
                (void)hub::parseSizeHeader(input);
                (void)hub::isValidHash(input, hub::HubApi::sha256Pattern);
                break;
            }
            case 4: {
                const hub::HubApi api{folder(), std::string(""), std::string("http://127.0.0.1:9"), false, true};
                const auto path = folder() / "model.bin.metadata";
                writeInput(path, input);
                (void)api.readDownloadMetadata(path);
                break;
            }
            default: {
                const hub::HubApi api{folder(), std::string(""), std::string("http://127.0.0.1:9"), false, true};
                const auto path = folder() / "config.json";
                writeInput(path, input);
                (void)api.configuration(path);
                break;
            }
        }
    } catch (const hub::JsonReadError&) {
    } catch (const hub::ConfigFileError&) {
    } catch (const hub::EnvironmentError&) {
    } catch (const hub::HubClientError&) {
    }
    return 0;
}
