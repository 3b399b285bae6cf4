#pragma once

#include <mutex>
#include <variant>

#include "app/Transcription/SpeechEngine.hpp"

namespace orvanta {

// An engine's load state, read from any thread. `set` stores it and then
// reports it, outside the lock, so a handler may read the engine back.
class EngineStateCell {
public:
    EngineLoadState get() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    bool ready() const {
        std::lock_guard lock(mutex_);
        return std::holds_alternative<EngineReady>(state_);
    }
    void set(const EngineLoadState& state, const SpeechEngine::StateHandler& onState) {
        {
            std::lock_guard lock(mutex_);
            state_ = state;
        }
        if (onState) onState(state);
    }

private:
    mutable std::mutex mutex_;
    EngineLoadState state_ = EngineIdle{};
};

}  // namespace orvanta
