#include "core/PendingSaves.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include "core/Brand.hpp"

namespace orvanta {

namespace {

int systemError(std::error_code error) {
    const auto& category = error.category();
    return category == std::system_category() || category == std::generic_category() ? error.value() : 0;
}

// What went wrong, in words, and what the user can do about it.
struct Explanation {
    std::string cause;
    std::string_view remedy = "Vérifiez le disque";
};

Explanation explain(std::error_code error) {
    switch (systemError(error)) {
        case ENOSPC: return {"disque plein", "Libérez de la place sur le disque"};
        case EDQUOT:
            return {"quota de disque dépassé", "Libérez de la place dans votre dossier personnel ou faites relever votre quota"};
        case EMFILE:
        case ENFILE: return {"trop de fichiers ouverts", "Fermez des applications ou des fenêtres"};
        case EACCES:
        case EPERM: return {"accès refusé au dossier des données", "Vérifiez les droits sur le dossier des données"};
        case EROFS: return {"disque en lecture seule"};
        case ENOENT:
        case ENOTDIR: return {"dossier des données introuvable", "Vérifiez que le dossier des données existe"};
        case EIO: return {"erreur d'écriture du disque"};
        case EFBIG: return {"fichier trop gros pour le disque"};
        case ENOMEM: return {"mémoire insuffisante", "Fermez des applications"};
        default: return {"erreur du système (" + error.message() + ")"};
    }
}

// Whatever a write lets escape counts as a failed write.
std::error_code attempt(const PendingSaves::Write& write) {
    try {
        return write();
    } catch (const std::system_error& error) {
        return error.code();
    } catch (...) {
        return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace

std::string PendingSaves::cause(std::error_code error) { return explain(error).cause; }

std::string PendingSaves::failureText(const std::string& what, std::error_code error) {
    const Explanation why = explain(error);
    return what + " : " + why.cause + ". " + std::string(why.remedy) + " ; " + std::string(Brand::name) +
           " garde les données en mémoire et réessaie tout seul, ne le quittez pas d'ici là.";
}

bool PendingSaves::save(const std::string& key, const std::string& what, Write write) {
    if (!kept_.empty()) retry();
    const std::error_code error = attempt(write);
    if (!error) {
        // Newer data went through: the older version kept under that key is done with.
        const bool had = !kept_.empty();
        std::erase_if(kept_, [&](const Kept& kept) { return kept.key == key; });
        if (had && kept_.empty() && onRecovered) onRecovered(std::string(recoveredText));
        return true;
    }
    keep(key, what, error, std::move(write));
    return false;
}

void PendingSaves::failed(const std::string& key, const std::string& what, std::error_code error, Write write) {
    keep(key, what, error, std::move(write));
}

void PendingSaves::keep(const std::string& key, const std::string& what, std::error_code error, Write write) {
    auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.key == key; });
    // Told once per thing left unsaved and per cause: the same settings failing
    // again at every change would only repeat the same words.
    const bool known = found != kept_.end() && found->what == what && found->error == error;
    if (found != kept_.end())
        *found = Kept{key, what, error, std::move(write)};
    else
        kept_.push_back(Kept{key, what, error, std::move(write)});
    if (!known && onFailure) onFailure(failureText(what, error));
}

bool PendingSaves::retry() {
    if (kept_.empty()) return true;
    std::vector<Kept> left;
    for (auto& kept : kept_) {
        const std::error_code error = attempt(kept.write);
        if (!error) continue;
        kept.error = error;
        left.push_back(std::move(kept));
    }
    kept_ = std::move(left);
    if (kept_.empty() && onRecovered) onRecovered(std::string(recoveredText));
    return kept_.empty();
}

void PendingSaves::forget(std::string_view prefix) {
    std::erase_if(kept_, [&](const Kept& kept) { return kept.key.starts_with(prefix); });
}

std::vector<std::string> PendingSaves::waiting() const {
    std::vector<std::string> out;
    for (const auto& kept : kept_) out.push_back(kept.what);
    return out;
}

}  // namespace orvanta
