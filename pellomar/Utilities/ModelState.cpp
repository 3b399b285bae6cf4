/*
 * Turns model states into display text and tells which of them are work in progress; ModelManager
 * puts the text into its log lines and errors, as in "Cannot load in state: Specialized".
 */
#include "pellomar/Utilities/ModelState.hpp"

namespace pellomar {

std::string_view description(ModelState state) noexcept {
    switch (state) {
    case ModelState::unloading: return "Unloading";
    case ModelState::unloaded: return "Unloaded";
    case ModelState::loading: return "Loading";
    case ModelState::loaded: return "Loaded";
    case ModelState::prewarming: return "Specializing";
    case ModelState::prewarmed: return "Specialized";
    case ModelState::downloading: return "Downloading";
    case ModelState::downloaded: return "Downloaded";
    }
    // Reached only for a value outside the enumerators, as each of them returns above.
    return "";
}

bool isBusy(ModelState state) noexcept {
    return state == ModelState::unloading || state == ModelState::loading || state == ModelState::prewarming || state == ModelState::downloading;
}

}  // namespace pellomar
