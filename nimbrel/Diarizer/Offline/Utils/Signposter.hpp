#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nimbrel {

// One interval mark as a tracing back end receives it.
struct SignpostEvent {
    enum class Phase { begin, end };
    Phase phase = Phase::begin;
    std::string subsystem;
    std::string category;
    std::string name;
    std::uint64_t id = 0;
};

// Marks intervals of long diarisation steps. Linux has no system facility for
// them: marks go to the process-wide back end installed with setBackend and
// are dropped while there is none.
class Signposter {
public:
    using Backend = std::function<void(const SignpostEvent&)>;

    static constexpr std::string_view diarizationSubsystem = "com.nimbrel.diarization";
    static constexpr std::string_view pointsOfInterest = "PointsOfInterest";

    Signposter(std::string subsystem, std::string category);

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    // Ends the interval it began when it goes out of scope, on every path.
    class Interval {
    public:
        Interval(const Signposter& signposter, std::string_view name);
        ~Interval();
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;

    private:
        const Signposter& signposter_;
        std::string name_;
        std::uint64_t id_;
    };

    // An empty function switches the marks off again.
    static void setBackend(Backend backend);

private:
    void emit(SignpostEvent::Phase phase, std::string_view name, std::uint64_t id) const;

    std::string subsystem_;
    std::string category_;
};

}  // namespace nimbrel
