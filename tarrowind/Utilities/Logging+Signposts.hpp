#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pellomar/Utilities/Logging.hpp"

namespace tarrowind {

// A named logger of the package's tracing: a subsystem and a category.
struct SignpostLogger {
    std::string_view subsystem;
    std::string_view category;
};

// One interval event as a tracing back end receives it.
struct SignpostEvent {
    enum class Phase { begin, end };
    Phase phase = Phase::begin;
    std::string_view subsystem;
    std::string_view category;
    std::string_view name;
    std::uint64_t id = 0;
    std::string message;
};

// Marks intervals on one logger. Linux has no system tracing facility for
// them: events go to the back end installed with setBackend, and intervals
// are not recorded (signposts disabled) while there is none.
class Signposter {
public:
    using Backend = std::function<void(const SignpostEvent&)>;

    explicit Signposter(const SignpostLogger& logger) : logger_(logger) {}
    const SignpostLogger& logger() const noexcept { return logger_; }

    bool isEnabled() const;
    std::uint64_t makeSignpostID();
    void emit(SignpostEvent::Phase phase, std::string_view name, std::uint64_t id, std::string message) const;

    // Process-wide; an empty function switches the events off again.
    static void setBackend(Backend backend);

private:
    SignpostLogger logger_;
    std::atomic<std::uint64_t> nextId_{1};
};

// The state of one interval: its identifier and whether it is still open.
// Copies share the open flag.
struct SignpostIntervalState {
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
    bool isOpen() const { return open->load(); }
};

// The package's logging: the shared facility plus three tracing categories
// of the subsystem "com.pellomar.tarrowind", each made once on first use.
struct Logging : pellomar::Logging {
    static constexpr std::string_view tracingSubsystem = "com.pellomar.tarrowind";

    struct AudioEncoding {
        static const SignpostLogger& logger();
        static Signposter& signposter();
    };
    struct FeatureExtractor {
        static const SignpostLogger& logger();
        static Signposter& signposter();
    };
    struct TranscribeTask {
        static const SignpostLogger& logger();
        static Signposter& signposter();
    };

    // Callers pass the same name and signposter to both calls and end every
    // interval they began, on every path. Neither call fails.
    static SignpostIntervalState beginSignpost(std::string_view name, Signposter& signposter);
    static void endSignpost(std::string_view name, const SignpostIntervalState& interval, Signposter& signposter);
};

}  // namespace tarrowind
