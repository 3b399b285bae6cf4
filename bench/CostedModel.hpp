#pragma once

// Models of known cost for the recogniser benchmarks: a wrapper that runs the
// real (generated) graph, then stays busy until a fixed cost per call has
// passed, and adds the time spent inside to a counter. With a realistic cost
// per call, the time left over in a run is the recogniser's own.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// Busy until `cost` has passed on `Clock` since `start`: on the wall clock,
// read without a system call, for what is left, then `Clock` again (a model
// computes, it does not enter the kernel thousands of times per call).
template <typename Clock>
void spendUntil(typename Clock::time_point start, std::chrono::nanoseconds cost) {
    for (auto spent = Clock::now() - start; spent < cost; spent = Clock::now() - start) {
        const auto until = std::chrono::steady_clock::now() + (cost - spent);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
}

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
                                       spendUntil<Clock>(start, cost);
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

// The generated models of one engine, each registered under the bundle name
// the engine loads, behind a meter and a price: the engine loads them as
// usual, and the time left over in a run is its own.
template <typename Clock = ThreadCpuClock>
class MeteredModels {
public:
    using Nanos = std::chrono::nanoseconds;
    // The cost of one call read from its inputs, for prices that follow the
    // work a call does (a share of the audio it covers).
    using CostOf = std::function<Nanos(const platform::ml::MLFeatureProvider&)>;
    // An adapter around the priced model (inputs the generated graph folds).
    using Wrap = std::function<platform::ml::FakeModel(platform::ml::FakeModel)>;

    // `bare`: no model is priced, for profiling the engine's own code.
    explicit MeteredModels(bool bare = false) : bare_(bare) {}

    // `price`: how the summary names the cost; empty gives the fixed cost.
    void add(const std::filesystem::path& modelFile, const std::string& bundle, Nanos cost, const Wrap& wrap = {},
             CostOf costOf = {}, std::string price = {}) {
        if (!std::filesystem::exists(modelFile)) throw std::runtime_error("no generated model " + modelFile.string());
        const auto model = platform::ml::MLModel::load(modelFile);
        auto meter = std::make_unique<ModelMeter>();
        meter->costNanos = bare_ ? 0 : cost.count();
        auto priced = costedModel<Clock>(model, *meter);
        if (costOf && !bare_) {
            // The meter reads its cost at each call: set it from this call's inputs first.
            priced.predictWithOptions = [costOf = std::move(costOf), m = meter.get(),
                                         call = std::move(priced.predictWithOptions)](
                                            const platform::ml::MLFeatureProvider& input, platform::ml::MLState* state,
                                            const platform::ml::MLPredictionOptions& options) {
                m->costNanos = costOf(input).count();
                return call(input, state, options);
            };
        }
        if (bare_) price = "unpriced";
        else if (price.empty()) price = std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(cost).count()) + " us";
        registrations_.push_back(platform::ml::FakeModelBackend::registerModel(bundle, wrap ? wrap(std::move(priced)) : std::move(priced)));
        entries_.push_back({bundle, std::move(price), std::move(meter)});
    }

    std::int64_t calls(const std::string& bundle) const {
        for (const auto& e : entries_)
            if (e.bundle == bundle) return e.meter->calls;
        return 0;
    }
    std::int64_t insideNanos() const {
        std::int64_t n = 0;
        for (const auto& e : entries_) n += e.meter->nanos;
        return n;
    }
    void resetCounts() {
        for (auto& e : entries_) e.meter->nanos = e.meter->calls = 0;
    }
    // "bundle calls (price, time inside)" for every bundle called at least
    // once; the time inside exceeds the price where the graph itself is slower.
    std::string summary() const {
        std::string out;
        for (const auto& e : entries_) {
            if (e.meter->calls == 0) continue;
            char inside[32];
            std::snprintf(inside, sizeof inside, "%.3f s", static_cast<double>(e.meter->nanos.load()) / 1e9);
            if (!out.empty()) out += ", ";
            out += e.bundle + " " + std::to_string(e.meter->calls.load()) + " (" + e.price + ", " + inside + ")";
        }
        return out;
    }

    // The cost of one call read from its inputs and outputs.
    using PriceOf = std::function<Nanos(const platform::ml::MLFeatureProvider&,
                                        const platform::ml::MLDictionaryFeatureProvider&)>;

    // A model written in C++ (no file), priced per call by `priceOf`.
    void add(const std::string& bundle, platform::ml::FakeModel model, PriceOf priceOf, std::string price) {
        auto meter = std::make_unique<ModelMeter>();
        model.predict = [inner = std::move(model.predict), priceOf = std::move(priceOf), bare = bare_,
                         m = meter.get()](const platform::ml::MLFeatureProvider& input, platform::ml::MLState* state) {
            const auto start = Clock::now();
            auto output = inner(input, state);
            spendUntil<Clock>(start, bare ? Nanos(0) : priceOf(input, output));
            m->nanos += std::chrono::duration_cast<Nanos>(Clock::now() - start).count();
            ++m->calls;
            return output;
        };
        registrations_.push_back(platform::ml::FakeModelBackend::registerModel(bundle, std::move(model)));
        entries_.push_back({bundle, bare_ ? "unpriced" : std::move(price), std::move(meter)});
    }

private:
    struct Entry {
        std::string bundle;
        std::string price;
        std::unique_ptr<ModelMeter> meter;
    };
    bool bare_;
    std::vector<Entry> entries_;
    std::vector<platform::ml::FakeModelBackend::Registration> registrations_;
};

}  // namespace orvanta::bench
