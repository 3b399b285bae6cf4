#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvanta {

// Saves that could not be written (disk full, quota, no descriptor left…):
// each is kept with its data, in memory, and written again until it goes
// through, so nothing the user made is lost while the cause lasts. The user
// hears of every save that fails, and once more when all of them went
// through. Main thread only.
class PendingSaves {
public:
    // Writes once; an empty error when written.
    using Write = std::function<std::error_code()>;

    // Tries the kept saves first (the cause may be gone), then this one. A
    // failed write is kept under `key`, in place of an older one under the
    // same key (its data is older), and told with `what` ("Appel non
    // enregistré"). True when written.
    bool save(const std::string& key, const std::string& what, Write write);
    // A save that failed on its own: kept and told as above.
    void failed(const std::string& key, const std::string& what, std::error_code error, Write write);
    // Writes every kept save again, oldest first; true when none is left.
    bool retry();
    // Drops the kept saves whose key starts with `prefix` (their data was deleted).
    void forget(std::string_view prefix);

    bool empty() const noexcept { return kept_.empty(); }
    std::size_t size() const noexcept { return kept_.size(); }
    // What is waiting, as told ("Appel non enregistré"), oldest first.
    std::vector<std::string> waiting() const;

    // The French text told when `what` failed for `error`: the cause in words,
    // what to do, and that the data waits in memory.
    static std::string failureText(const std::string& what, std::error_code error);
    // The cause alone ("disque plein").
    static std::string cause(std::error_code error);

    // Told at once: a save failed (failureText), then all went through.
    std::function<void(const std::string&)> onFailure;
    std::function<void(const std::string&)> onRecovered;

    static constexpr std::string_view recoveredText =
        "Enregistrement rétabli : ce qui attendait en mémoire est maintenant sur le disque.";

private:
    struct Kept {
        std::string key;
        std::string what;
        std::error_code error;
        Write write;
    };
    void keep(const std::string& key, const std::string& what, std::error_code error, Write write);

    std::vector<Kept> kept_;
};

}  // namespace orvanta
