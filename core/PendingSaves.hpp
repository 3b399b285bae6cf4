#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvanta {

// Saves that could not be written (disk full, quota, no descriptor left…):
// each is kept with its data, in memory, and written again until it goes
// through, so nothing the user made is lost while the cause lasts. The user
// hears of every save that fails, and once more when all of them went
// through. Main thread only; the writes of a background retry run on the
// thread the runner gives them.
class PendingSaves {
public:
    // Writes once; an empty error when written. A write kept here may be run
    // off the main thread by retryInBackground.
    using Write = std::function<std::error_code()>;
    // Runs `work` off the main thread, then `done` on the main thread.
    using Runner = std::function<void(std::function<void()> work, std::function<void()> done)>;

    PendingSaves();
    ~PendingSaves();
    PendingSaves(const PendingSaves&) = delete;
    PendingSaves& operator=(const PendingSaves&) = delete;

    // Tries the kept saves first (the cause may be gone) unless a background
    // retry is trying them, then this one. A failed write is kept under
    // `key`, in place of an older one under the same key (its data is older),
    // and told with `what` ("Appel non enregistré"). True when written; the
    // recovery is told only when nothing is left waiting afterwards.
    bool save(const std::string& key, const std::string& what, Write write);
    // A save that failed on its own: kept and told as above.
    void failed(const std::string& key, const std::string& what, std::error_code error, Write write);
    // Writes every kept save again, oldest first, here; true when none is left.
    bool retry();
    // Drops the kept saves whose key starts with `prefix` (their data was
    // deleted). Once it returns, none of them is written, not even by a
    // background retry under way.
    void forget(std::string_view prefix);

    // The periodic retry, called every retry period: true when a round is due.
    // A round that writes nothing spaces the next ones out (after 1, 2, 4, 8,
    // then every 16 periods); a save that goes through, or one that fails
    // just now, brings them back to every period.
    bool retryDue();
    // Writes the kept saves again through `run`, off the main thread, and
    // settles the outcome on the main thread: `wrote` hears whether any went
    // through. A save made, failed again or forgotten meanwhile is left as the
    // main thread made it: an older write never lands over a newer one. False
    // when nothing was started (nothing kept, or a round is under way).
    bool retryInBackground(const Runner& run, std::function<void(bool wrote)> wrote = nullptr);
    bool retrying() const noexcept { return flight_ != nullptr; }
    // Once it returns, no write of a background round under way starts any
    // more (the one in progress is waited for); what is kept stays kept.
    void holdBackground();
    // Periods between the last round and the next one.
    int retryPeriods() const noexcept { return spacing_; }

    bool empty() const noexcept { return kept_.empty(); }
    std::size_t size() const noexcept { return kept_.size(); }
    // What is waiting, as told ("Appel non enregistré"), oldest first.
    std::vector<std::string> waiting() const;
    // The same, each with the cause of its last failure ("Appel non
    // enregistré : disque plein"), joined for a sentence.
    std::string waitingWithCauses() const;

    // The French text told when `what` failed for `error`: the cause in words,
    // what to do, and that the data waits in memory.
    static std::string failureText(const std::string& what, std::error_code error);
    // The cause alone ("disque plein").
    static std::string cause(std::error_code error);
    // What to do about it ("Libérez de la place sur le disque").
    static std::string remedy(std::error_code error);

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
        std::uint64_t generation = 0;
    };
    struct Flight;

    void keep(const std::string& key, const std::string& what, std::error_code error, Write write);
    // Writes the kept saves here without telling anything; true when any went through.
    bool writeKept();
    // Makes sure a background round under way writes none of the matching saves from now on.
    void withdraw(const std::function<bool(const std::string& key)>& matches);
    void land(const std::shared_ptr<Flight>& flight, const std::function<void(bool)>& wrote);
    void wroteSomething() noexcept {
        spacing_ = 1;
        periodsLeft_ = 1;
    }

    std::vector<Kept> kept_;
    std::uint64_t generations_ = 0;
    std::shared_ptr<Flight> flight_;
    // Expires with this object: a round's end handed back later is dropped.
    std::shared_ptr<int> alive_;
    int spacing_ = 1;
    int periodsLeft_ = 1;
};

}  // namespace orvanta
