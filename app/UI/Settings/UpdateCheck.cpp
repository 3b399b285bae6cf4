/*
 * Builds the French sentences that report on updates: a fixed one on how new versions arrive, and
 * one chosen by the outcome, which uses only the fields belonging to that outcome.
 */
#include "app/UI/Settings/UpdateCheck.hpp"

#include "core/Brand.hpp"

namespace orvanta {

std::string UpdateCheck::howUpdatesArrive() {
    return std::string(Brand::name) +
           " ne se met pas à jour tout seul : il vous signale une nouvelle version, que vous téléchargez et installez "
           "depuis le site.";
}

std::string UpdateCheck::text() const {
    const std::string brand(Brand::name);
    switch (outcome) {
        case Outcome::checking: return "Recherche d'une nouvelle version…";
        case Outcome::upToDate: return "✓ " + brand + " est à jour : aucune version plus récente sur le site.";
        case Outcome::newer:
            // The space travels with the version, so an empty version gives "Nouvelle version
            // disponible" with no double space.
            return "Nouvelle version" + (version.empty() ? std::string() : " " + version) +
                   " disponible : téléchargez-la sur " + link + ", puis installez-la à la place de celle-ci.";
        case Outcome::failed: return "✗ La recherche de mise à jour a échoué : " + reason;
    }
    return {};
}

}  // namespace orvanta
