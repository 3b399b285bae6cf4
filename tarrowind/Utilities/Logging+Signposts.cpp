/*
 * Passes interval events to one process-wide tracing back end and gives each category its own
 * logger and signposter. beginSignpost takes an id from the signposter and emits a begin event;
 * endSignpost clears the open flag carried by the returned state and emits the matching end event.
 * emit stamps both with the logger's subsystem and category. While no back end is installed,
 * neither event is produced.
 */
#include "tarrowind/Utilities/Logging+Signposts.hpp"

#include <mutex>

namespace tarrowind {

namespace {

// Created on first use, so a call made during static initialization of another source file still
// finds a ready mutex.
std::mutex& backendMutex() {
    static std::mutex mutex;
    return mutex;
}

Signposter::Backend& backendSlot() {
    static Signposter::Backend backend;
    return backend;
}

}  // namespace

bool Signposter::isEnabled() const {
    std::lock_guard lock(backendMutex());
    return static_cast<bool>(backendSlot());
}

std::uint64_t Signposter::makeSignpostID() {
    return nextId_.fetch_add(1);
}

void Signposter::emit(SignpostEvent::Phase phase, std::string_view name, std::uint64_t id, std::string message) const {
    // Copying under the lock and calling after its release lets the back end call setBackend
    // itself without deadlocking on this non-recursive mutex.
    Backend backend;
    {
        std::lock_guard lock(backendMutex());
        backend = backendSlot();
    }
    if (backend) {
        backend(SignpostEvent{phase, logger_.subsystem, logger_.category, name, id, std::move(message)});
    }
}

void Signposter::setBackend(Backend backend) {
    std::lock_guard lock(backendMutex());
    backendSlot() = std::move(backend);
}

#define TARROWIND_SIGNPOST_CATEGORY(Category)                                   \
    const SignpostLogger& Logging::Category::logger() {                         \
        static const SignpostLogger logger{tracingSubsystem, #Category};        \
        return logger;                                                          \
    }                                                                           \
    Signposter& Logging::Category::signposter() {                               \
        static Signposter signposter(logger());                                 \
        return signposter;                                                      \
    }

TARROWIND_SIGNPOST_CATEGORY(AudioEncoding)
TARROWIND_SIGNPOST_CATEGORY(FeatureExtractor)
TARROWIND_SIGNPOST_CATEGORY(TranscribeTask)

#undef TARROWIND_SIGNPOST_CATEGORY

SignpostIntervalState Logging::beginSignpost(std::string_view name, Signposter& signposter) {
    SignpostIntervalState state;
    state.id = signposter.makeSignpostID();
    if (signposter.isEnabled()) {
        signposter.emit(SignpostEvent::Phase::begin, name, state.id, "");
    }
    return state;
}

void Logging::endSignpost(std::string_view name, const SignpostIntervalState& interval, Signposter& signposter) {
    if (!signposter.isEnabled()) {
        return;
    }
    // The exchange is atomic and copies share the flag, so just one end call sees true; a later
    // one still emits, with the error text.
    const bool wasOpen = interval.open->exchange(false);
    signposter.emit(SignpostEvent::Phase::end, name, interval.id, wasOpen ? "" : "[Error] Interval already ended");
}

}  // namespace tarrowind
