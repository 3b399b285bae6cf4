/*
 * Exercises the lock wrappers, the weak reference wrapper and the per-run stop flags, mostly on a
 * single thread; one test has four threads write to the same PropertyLock. Result puts two such
 * locks in a struct with JSON functions that nlohmann finds by argument-dependent lookup, so the
 * coding test passes through them both ways.
 */
#include "pellomar/Utilities/Concurrency.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace concurrencyTests {

using namespace pellomar;
using orvanta::platform::Uuid;

namespace {

// get<Result>() default-constructs a Result before from_json fills it, so both fields must stay
// default-constructible.
struct Result {
    PropertyLock<std::string> text;
    PropertyLock<std::vector<int>> tokens;
};

void to_json(nlohmann::json& j, const Result& r) {
    j = nlohmann::json{{"text", r.text}, {"tokens", r.tokens}};
}

void from_json(const nlohmann::json& j, Result& r) {
    // at() throws on a missing key, so an incomplete object is an error and not a half-filled
    // Result.
    j.at("text").get_to(r.text);
    j.at("tokens").get_to(r.tokens);
}

}  // namespace

TEST(UnfairLock, ReturnsTheResultAndIsFreeAfterAnException) {
    UnfairLock lock;
    EXPECT_EQ(lock.withLock([] { return 42; }), 42);
    // The int return type is spelled out because a body that only throws would deduce void.
    EXPECT_THROW(lock.withLock([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(lock.withLock([] { return std::string("free"); }), "free");
}

TEST(PropertyLock, EncodesAsThePlainValue) {
    Result r;
    r.text.setWrappedValue("bonjour");
    r.tokens.modify([](std::vector<int>& v) { v.push_back(7); });
    const nlohmann::json encoded = r;
    EXPECT_EQ(encoded, (nlohmann::json{{"text", "bonjour"}, {"tokens", {7}}}));
    const Result decoded = encoded.get<Result>();
    EXPECT_EQ(decoded.text.wrappedValue(), "bonjour");
    EXPECT_EQ(decoded.tokens.wrappedValue(), std::vector<int>{7});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_THROW((nlohmann::json{{"text", 3}, {"tokens", {}}}.get<Result>()), nlohmann::json::exception);
}

TEST(PropertyLock, GuardsConcurrentWrites) {
    PropertyLock<std::vector<int>> values;
    UnfairLock updates;  // a read-modify-write needs a lock of the caller's own
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // The outer lock covers the writers only. The read below goes without it and can
                // overlap a modify.
                updates.withLock([&] { values.modify([](std::vector<int>& v) { v.push_back(1); }); });
                (void)values.wrappedValue().size();
            }
        });
    }
    // The threads use locals by reference, so they must end before the final read: 4 threads times
    // 1000 pushes give 4000.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(values.wrappedValue().size(), 4000u);
}

TEST(ProtectedValue, StartsEmptyForOptionalsAndSharesStateBetweenCopies) {
    Protected<std::optional<int>> model;
    EXPECT_EQ(model.wrappedValue(), std::nullopt);
    // The copy is a second handle on one value: the 5 set through it is read back through model.
    Protected<std::optional<int>> copy = model;
    copy.setWrappedValue(5);
    EXPECT_EQ(model.wrappedValue(), 5);
    Protected<std::string> text("a");
    text.modify([](std::string& s) { s += "b"; });
    EXPECT_EQ(text.wrappedValue(), "ab");
}

TEST(WeakSendableWrapper, ReadsNothingOnceTheObjectIsGone) {
    auto object = std::make_shared<int>(3);
    WeakSendableWrapper<int> weak(object);
    ASSERT_NE(weak.value(), nullptr);
    EXPECT_EQ(*weak.value(), 3);
    object.reset();
    EXPECT_EQ(weak.value(), nullptr);
}

TEST(EarlyStopActor, FlagsPerRun) {
    EarlyStopActor actor;
    const Uuid run = Uuid::random();
    const Uuid other = Uuid::random();
    EXPECT_FALSE(actor.get(run));
    EXPECT_EQ(actor.remove(run), std::nullopt);
    actor.set(false, run);
    actor.set(true, other);
    EXPECT_FALSE(actor.get(run));
    EXPECT_TRUE(actor.get(other));
    actor.set(true, run);
    // remove hands back the last flag set, here true over the earlier false, and forgets the run;
    // get then falls back to false.
    EXPECT_EQ(actor.remove(run), true);
    EXPECT_FALSE(actor.get(run));
    EXPECT_TRUE(actor.get(other));
}

TEST(ConcurrencyUtilities, ReportsAtLeastOneProcessor) {
    EXPECT_GE(ConcurrencyUtilities::activeProcessorCount(), 1);
}

}  // namespace concurrencyTests
