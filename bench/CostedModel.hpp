#pragma once

// Models of known cost for the recogniser benchmarks: a wrapper that runs the
// real (generated) graph, then stays busy until a fixed cost per call has
// passed, and adds the time spent inside to a counter. With a realistic cost
// per call, the time left over in a run is the recogniser's own.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"

namespace orvanta::bench {

// The calling thread's processor time. On a shared machine a run is
// preempted now and then: on the wall clock, a pause inside a model call is
// absorbed by its fixed cost while one inside our own code is counted as
// ours; in processor time neither is counted.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec spec{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
    }
};

// What a costed model counts: the time spent inside it and its calls. The
// cost per call may be set after registration (a run that first counts the
// calls of a stretch of audio, then prices them).
struct ModelMeter {
    std::atomic<std::int64_t> nanos{0};
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> costNanos{0};
};

// `Clock`: how the cost and the time inside are counted.
template <typename Clock = std::chrono::steady_clock>
platform::ml::FakeModel costedModel(const platform::ml::MLModel& model, ModelMeter& meter) {
    // The caller's output backings go to the wrapped model, which writes into
    // them as a model loaded directly would (no output of its own to free
    // after the call).
    return platform::ml::FakeModel{model.modelDescription(), nullptr,
                                   [model, &meter](const platform::ml::MLFeatureProvider& input, platform::ml::MLState*,
                                                   const platform::ml::MLPredictionOptions& options) {
                                       const auto start = Clock::now();
                                       auto output = model.prediction(input, options);
                                       const std::chrono::nanoseconds cost(meter.costNanos.load());
                                       // Busy on the wall clock, read without a system call, for
                                       // what is left, then `Clock` again: a model computes, it does
                                       // not enter the kernel thousands of times per call.
                                       for (auto spent = Clock::now() - start; spent < cost; spent = Clock::now() - start) {
                                           const auto until = std::chrono::steady_clock::now() + (cost - spent);
                                           while (std::chrono::steady_clock::now() < until) {
                                           }
                                       }
                                       meter.nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
                                       ++meter.calls;
                                       return output;
                                   }};
}

// A fixed cost per call, the time inside added to `nanos`.
template <typename Clock = std::chrono::steady_clock>
platform::ml::FakeModel costedModel(const platform::ml::MLModel& model, std::atomic<std::int64_t>& nanos,
                                    std::chrono::microseconds cost) {
    auto meter = std::make_shared<ModelMeter>();
    meter->costNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(cost).count();
    auto inner = costedModel<Clock>(model, *meter);
    inner.predictWithOptions = [meter, &nanos, call = std::move(inner.predictWithOptions)](
                                   const platform::ml::MLFeatureProvider& input, platform::ml::MLState* state,
                                   const platform::ml::MLPredictionOptions& options) {
        const auto before = meter->nanos.load();
        auto output = call(input, state, options);
        nanos += meter->nanos.load() - before;
        return output;
    };
    return inner;
}

}  // namespace orvanta::bench
