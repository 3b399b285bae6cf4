#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Hub/HubApi.hpp"

namespace pellomar {

// The package's front of the model hub client: it owns one client, names
// repositories with its own types, forwards every call and hands results and
// errors back unchanged.
struct HubApiWrapper {
    enum class RepoType { models, datasets, spaces };

    struct Repo {
        std::string id;
        RepoType type = RepoType::models;
        bool operator==(const Repo&) const = default;
    };

    // Absent values take the client's defaults (HUB_TOKEN / MODEL_HUB_TOKEN,
    // HUB_ENDPOINT, the "modelhub" folder in Documents); the network monitor
    // decides offline mode.
    explicit HubApiWrapper(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                           std::optional<std::string> hubToken = std::nullopt,
                           std::optional<std::string> endpoint = std::nullopt, bool useBackgroundSession = false);

    // A copy of the wrapper made on first use with every setting absent.
    static HubApiWrapper shared();

    std::filesystem::path snapshot(const Repo& repo, const std::string& revision,
                                   const std::vector<std::string>& matching = {},
                                   const hub::HubApi::ProgressHandler& progressHandler = {},
                                   std::stop_token stop = {}) const;
    std::vector<std::string> getFilenames(const Repo& repo, const std::string& revision,
                                          const std::vector<std::string>& matching = {},
                                          std::stop_token stop = {}) const;
    // download base / kind / owner / name; touches no file.
    std::filesystem::path localRepoLocation(const Repo& repo) const;

    static hub::Repo clientRepo(const Repo& repo);

    hub::HubApi impl;
};

std::string_view toRaw(HubApiWrapper::RepoType type) noexcept;
std::optional<HubApiWrapper::RepoType> repoTypeFromRaw(std::string_view raw) noexcept;

// JSON {"id": …, "type": …}; decoding throws hub::JsonReadError for a
// missing key or an unknown kind.
std::string encodeRepo(const HubApiWrapper::Repo& repo);
HubApiWrapper::Repo decodeWrapperRepo(std::string_view json);

}  // namespace pellomar

template <>
struct std::hash<pellomar::HubApiWrapper::Repo> {
    std::size_t operator()(const pellomar::HubApiWrapper::Repo& repo) const noexcept;
};
