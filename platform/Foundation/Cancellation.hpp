#pragma once

#include <exception>
#include <stop_token>

namespace orvanta::platform {

// Thrown when work ends because its caller asked it to stop. Callers treat it
// as a silent stop: no error is shown for it.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace orvanta::platform
