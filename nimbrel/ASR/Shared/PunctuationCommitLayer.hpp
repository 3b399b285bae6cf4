#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "nimbrel/ASR/Shared/CommitLayerUpdate.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace nimbrel {

// Splits the partial text of a streaming recogniser into committed text, which
// only grows, and a ghost tail that each new partial text replaces. Text is
// committed at the last punctuation mark of a partial text, at an end of
// utterance, on request, and (with commitOnTimeout) when no input has come for
// debounceTimeout seconds after a partial text without a mark.
//
// Public calls are serialised and may come from any thread. The debounce timer
// runs on `timerQueue` (the main queue by default) and commits through the same
// lock; a timer started before the latest input never commits. Updates reach
// the callback in the order the changes were made, without the state lock held;
// the callback must not block and must not call back into the layer.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `punctuationMarks`: UTF-8 texts of one grapheme cluster each. Throws
    // std::invalid_argument for a negative or non-finite timeout, one too large
    // to count in nanoseconds, or a mark that is not exactly one character.
    // The queue and the clock must outlive the layer.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                           orvanta::platform::MainQueue& timerQueue = orvanta::platform::MainQueue::current(),
                           const orvanta::platform::Clock& clock = orvanta::platform::SystemClock::shared());
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // `text` is the newest partial text following the committed text.
    CommitLayerUpdate processPartialText(std::string_view text);
    // Commits the ghost text for an end of utterance (an update also when there is none).
    CommitLayerUpdate processEOU();
    // Commits the ghost text on request (an update also when there is none).
    CommitLayerUpdate manualCommit();
    // Clears both texts and reports an empty update through the callback.
    void reset();
    // Installs or replaces (or, with an empty function, removes) the callback.
    void setUpdateCallback(UpdateCallback callback);

private:
    struct Core;
    std::shared_ptr<Core> core_;  // the timer holds it weakly
};

}  // namespace nimbrel
