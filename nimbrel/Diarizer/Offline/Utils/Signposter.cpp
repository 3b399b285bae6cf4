/*
 * Sends begin and end marks to one process-wide back end. An Interval draws its id from a shared
 * atomic counter, so overlapping intervals of the same name can be told apart. The back end is
 * read afresh for each mark, so one installed in mid-interval receives an end without its begin.
 */
#include "nimbrel/Diarizer/Offline/Utils/Signposter.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace nimbrel {

namespace signposting {

std::mutex backendMutex;
std::shared_ptr<const Signposter::Backend> backend;
std::atomic<std::uint64_t> nextId{1};

}  // namespace signposting

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Signposter::setBackend(Backend backend) {
    std::lock_guard lock(signposting::backendMutex);
    signposting::backend = backend ? std::make_shared<const Backend>(std::move(backend)) : nullptr;
}

void Signposter::emit(SignpostEvent::Phase phase, std::string_view name, std::uint64_t id) const {
    std::shared_ptr<const Backend> backend;
    {
        std::lock_guard lock(signposting::backendMutex);
        // Sharing ownership keeps the function alive through the call below even if setBackend
        // replaces it meanwhile.
        backend = signposting::backend;
    }
    // Called outside the lock, so a back end may itself switch the marks.
    if (backend) (*backend)(SignpostEvent{phase, subsystem_, category_, std::string(name), id});
}

Signposter::Interval::Interval(const Signposter& signposter, std::string_view name)
    : signposter_(signposter), name_(name), id_(signposting::nextId.fetch_add(1)) {
    // If the back end throws here, construction fails and no end mark follows.
    signposter_.emit(SignpostEvent::Phase::begin, name_, id_);
}

Signposter::Interval::~Interval() {
    try {
        signposter_.emit(SignpostEvent::Phase::end, name_, id_);
    } catch (...) {
        // Tracing never ends a clustering run.
    }
}

}  // namespace nimbrel
