#include "core/PendingSaves.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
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
        case EINVAL: return {"valeur impossible à enregistrer", "Corrigez la dernière valeur modifiée"};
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

// A background round: the writes it was handed, and for each whether the
// main thread withdrew it meanwhile. Each write runs under its own lock, so
// once a withdrawal returns, that write is either done or never made; a
// stalled write holds up only a withdrawal of the same save.
struct PendingSaves::Flight {
    struct Item {
        Item(std::string k, std::uint64_t g, Write w) : key(std::move(k)), generation(g), write(std::move(w)) {}
        const std::string key;
        const std::uint64_t generation;
        Write write;
        std::mutex mutex;  // guards what follows
        bool withdrawn = false;
        bool tried = false;
        std::error_code error;
    };
    std::vector<std::unique_ptr<Item>> items;
};

namespace {
// Rounds that write nothing are spaced out up to this many periods.
constexpr int kMaxRetryPeriods = 16;
}  // namespace

PendingSaves::PendingSaves() : alive_(std::make_shared<int>(0)) {}

PendingSaves::~PendingSaves() {
    // The saves' data and the stores they write go with the owner.
    withdraw([](const std::string&) { return true; });
}

std::string PendingSaves::cause(std::error_code error) { return explain(error).cause; }

std::string PendingSaves::remedy(std::error_code error) { return std::string(explain(error).remedy); }

std::string PendingSaves::failureText(const std::string& what, std::error_code error) {
    const Explanation why = explain(error);
    return what + " : " + why.cause + ". " + std::string(why.remedy) + " ; " + std::string(Brand::name) +
           " garde les données en mémoire et réessaie tout seul, ne le quittez pas d'ici là.";
}

bool PendingSaves::save(const std::string& key, const std::string& what, Write write) {
    const bool waited = !kept_.empty();
    // A round under way must not land the older data of this key after this write.
    withdraw([&](const std::string& k) { return k == key; });
    if (!kept_.empty() && !flight_) writeKept();
    const std::error_code error = attempt(write);
    if (error) {
        keep(key, what, error, std::move(write));
        return false;
    }
    // Newer data went through: the older version kept under that key is done with.
    std::erase_if(kept_, [&](const Kept& kept) { return kept.key == key; });
    wroteSomething();
    if (waited && kept_.empty() && onRecovered) onRecovered(std::string(recoveredText));
    return true;
}

void PendingSaves::failed(const std::string& key, const std::string& what, std::error_code error, Write write) {
    withdraw([&](const std::string& k) { return k == key; });
    keep(key, what, error, std::move(write));
}

void PendingSaves::keep(const std::string& key, const std::string& what, std::error_code error, Write write) {
    auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.key == key; });
    // Told once per thing left unsaved and per cause: the same settings failing
    // again at every change would only repeat the same words.
    const bool known = found != kept_.end() && found->what == what && found->error == error;
    Kept next{key, what, error, std::move(write), ++generations_};
    if (found != kept_.end())
        *found = std::move(next);
    else
        kept_.push_back(std::move(next));
    // A save failed just now: the cause may be brief, the next round comes soon.
    spacing_ = 1;
    periodsLeft_ = 1;
    if (!known && onFailure) onFailure(failureText(what, error));
}

bool PendingSaves::writeKept() {
    bool wrote = false;
    std::vector<Kept> left;
    for (auto& kept : kept_) {
        const std::error_code error = attempt(kept.write);
        if (!error) {
            wrote = true;
            continue;
        }
        kept.error = error;
        left.push_back(std::move(kept));
    }
    kept_ = std::move(left);
    if (wrote) wroteSomething();
    return wrote;
}

bool PendingSaves::retry() {
    if (kept_.empty()) return true;
    // Done here and now: a round under way writes nothing more.
    withdraw([](const std::string&) { return true; });
    flight_.reset();
    writeKept();
    if (kept_.empty() && onRecovered) onRecovered(std::string(recoveredText));
    return kept_.empty();
}

void PendingSaves::holdBackground() { withdraw([](const std::string&) { return true; }); }

void PendingSaves::forget(std::string_view prefix) {
    withdraw([&](const std::string& key) { return key.starts_with(prefix); });
    std::erase_if(kept_, [&](const Kept& kept) { return kept.key.starts_with(prefix); });
}

bool PendingSaves::retryDue() {
    if (kept_.empty() || flight_) return false;
    if (--periodsLeft_ > 0) return false;
    periodsLeft_ = spacing_;
    return true;
}

bool PendingSaves::retryInBackground(const Runner& run, std::function<void(bool wrote)> wrote) {
    if (kept_.empty() || flight_) return false;
    auto flight = std::make_shared<Flight>();
    for (const auto& kept : kept_) flight->items.push_back(std::make_unique<Flight::Item>(kept.key, kept.generation, kept.write));
    flight_ = flight;
    std::weak_ptr<int> alive = alive_;
    run(
        [flight] {
            for (auto& item : flight->items) {
                std::lock_guard lock(item->mutex);
                if (item->withdrawn) continue;
                item->error = attempt(item->write);
                item->tried = true;
            }
        },
        [this, alive, flight, wrote = std::move(wrote)] {
            if (alive.lock()) land(flight, wrote);
        });
    return true;
}

void PendingSaves::land(const std::shared_ptr<Flight>& flight, const std::function<void(bool)>& wrote) {
    if (flight_ != flight) return;  // taken over by a retry made here
    flight_.reset();
    bool any = false;
    for (const auto& item : flight->items) {
        std::lock_guard lock(item->mutex);
        if (item->withdrawn || !item->tried) continue;
        // Only the very save that was tried: a newer one under the key stays kept.
        auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
            return kept.key == item->key && kept.generation == item->generation;
        });
        if (found == kept_.end()) continue;
        if (item->error) {
            found->error = item->error;
            continue;
        }
        kept_.erase(found);
        any = true;
    }
    if (any) {
        wroteSomething();
    } else {
        spacing_ = std::min(spacing_ * 2, kMaxRetryPeriods);
        periodsLeft_ = spacing_;
    }
    if (any && kept_.empty() && onRecovered) onRecovered(std::string(recoveredText));
    if (wrote) wrote(any);
}

void PendingSaves::withdraw(const std::function<bool(const std::string& key)>& matches) {
    if (!flight_) return;
    for (auto& item : flight_->items) {
        if (!matches(item->key)) continue;
        std::lock_guard lock(item->mutex);
        item->withdrawn = true;
    }
}

std::vector<std::string> PendingSaves::waiting() const {
    std::vector<std::string> out;
    for (const auto& kept : kept_) out.push_back(kept.what);
    return out;
}

std::string PendingSaves::waitingWithCauses() const {
    std::string out;
    for (const auto& kept : kept_) out += (out.empty() ? "" : " ; ") + kept.what + " : " + cause(kept.error);
    return out;
}

}  // namespace orvanta
