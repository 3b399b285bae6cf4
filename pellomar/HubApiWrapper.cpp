/*
 * Translates the package's repository names into the client's and forwards each call to the client
 * held in `impl`. Kinds cross between the two enums by their raw text and not by a cast, so the
 * enumerators may be numbered differently, but both sides must agree on the texts.
 */
#include "pellomar/HubApiWrapper.hpp"

#include <utility>

namespace pellomar {

namespace fs = std::filesystem;

std::string_view toRaw(HubApiWrapper::RepoType type) noexcept {
    switch (type) {
        case HubApiWrapper::RepoType::models: return "models";
        case HubApiWrapper::RepoType::datasets: return "datasets";
        case HubApiWrapper::RepoType::spaces: return "spaces";
    }
    // Reached only by a value outside the named kinds, such as one cast from an integer.
    return "models";
}

std::optional<HubApiWrapper::RepoType> repoTypeFromRaw(std::string_view raw) noexcept {
    auto kind = hub::repoTypeFromRaw(raw);
    if (!kind) return std::nullopt;
    switch (*kind) {
        case hub::RepoType::models: return HubApiWrapper::RepoType::models;
        case hub::RepoType::datasets: return HubApiWrapper::RepoType::datasets;
        case hub::RepoType::spaces: return HubApiWrapper::RepoType::spaces;
    }
    return std::nullopt;
}

std::string encodeRepo(const HubApiWrapper::Repo& repo) { return hub::encodeRepo(HubApiWrapper::clientRepo(repo)); }

HubApiWrapper::Repo decodeWrapperRepo(std::string_view json) {
    const hub::Repo decoded = hub::decodeRepo(json);
    // The dereference relies on every client kind having a counterpart here; an unknown kind in
    // the JSON has already made decodeRepo throw.
    return HubApiWrapper::Repo{decoded.id, *repoTypeFromRaw(hub::toRaw(decoded.type))};
}

HubApiWrapper::HubApiWrapper(std::optional<fs::path> downloadBase, std::optional<std::string> hubToken,
                             std::optional<std::string> endpoint, bool useBackgroundSession)
    : impl(std::move(downloadBase), std::move(hubToken), std::move(endpoint), useBackgroundSession, std::nullopt) {}

HubApiWrapper HubApiWrapper::shared() {
    // The static is initialised once even when threads race here, and the caller gets a wrapper
    // object of its own.
    static const HubApiWrapper instance;
    return instance;
}

hub::Repo HubApiWrapper::clientRepo(const Repo& repo) {
    // Dereferencing an empty optional is undefined, so a kind added to the wrapper must also have
    // a raw text that the client recognises.
    return hub::Repo{repo.id, *hub::repoTypeFromRaw(toRaw(repo.type))};
}

fs::path HubApiWrapper::snapshot(const Repo& repo, const std::string& revision,
                                 const std::vector<std::string>& matching,
                                 const hub::HubApi::ProgressHandler& progressHandler, std::stop_token stop) const {
    return impl.snapshot(clientRepo(repo), revision, matching, progressHandler, std::move(stop));
}

std::vector<std::string> HubApiWrapper::getFilenames(const Repo& repo, const std::string& revision,
                                                     const std::vector<std::string>& matching,
                                                     std::stop_token stop) const {
    return impl.getFilenames(clientRepo(repo), revision, matching, std::move(stop));
}

fs::path HubApiWrapper::localRepoLocation(const Repo& repo) const {
    // The slash in the id acts as a path separator: a dataset "owner/name" lands in
    // base/datasets/owner/name.
    return impl.downloadBase / std::string(toRaw(repo.type)) / repo.id;
}

}  // namespace pellomar

std::size_t std::hash<pellomar::HubApiWrapper::Repo>::operator()(
    const pellomar::HubApiWrapper::Repo& repo) const noexcept {
    // Hashing the converted value keeps the rule that equal repositories hash alike, since
    // conversion depends on just the id and type that equality compares.
    return std::hash<pellomar::hub::Repo>{}(pellomar::HubApiWrapper::clientRepo(repo));
}
