#pragma once

#include <string_view>

namespace pellomar {

// Life cycle of a model.
enum class ModelState { unloading, unloaded, loading, loaded, prewarming, prewarmed, downloading, downloaded };

// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing", "Specialized",
// "Downloading", "Downloaded".
std::string_view description(ModelState state) noexcept;
// True for the four states of work in progress.
bool isBusy(ModelState state) noexcept;

}  // namespace pellomar
