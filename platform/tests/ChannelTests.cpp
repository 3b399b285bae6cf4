/*
 * Exercises Channel as a queue shared between threads: items come out in push order, close()
 * refuses new ones but lets queued ones drain, and a pop with nothing to give returns an empty
 * optional. The single-threaded cases fix that contract. The threaded ones check that nothing is
 * lost under load and that a waiting consumer wakes on close, on a stop request or on a push.
 * Worker threads are joined before their results are read, so the results need no lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Concurrency/Channel.hpp"

namespace channelTests {

using namespace std::chrono_literals;
using orvanta::platform::Channel;

TEST(Channel, FifoThenDrainAfterClose) {
    Channel<int> ch;
    EXPECT_EQ(ch.tryPop(), std::nullopt);
    EXPECT_TRUE(ch.push(1));
    EXPECT_TRUE(ch.push(2));
    EXPECT_EQ(ch.pop(), 1);
    EXPECT_TRUE(ch.push(3));
    ch.close();
    ch.close();  // idempotent
    EXPECT_TRUE(ch.isClosed());
    EXPECT_FALSE(ch.push(4));  // refused once closed
    // What was queued before closing is still delivered, then the end.
    EXPECT_EQ(ch.pop(), 2);
    EXPECT_EQ(ch.tryPop(), 3);
    EXPECT_EQ(ch.pop(), std::nullopt);
    EXPECT_EQ(ch.popFor(1ms), std::nullopt);
    EXPECT_EQ(ch.size(), 0u);
}

TEST(Channel, MoveOnlyItems) {
    Channel<std::unique_ptr<int>> ch;
    ch.push(std::make_unique<int>(7));
    auto v = ch.pop();
    // Tests the optional first and then the pointer inside it, because the next line dereferences
    // both.
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(**v, 7);
}

TEST(Channel, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20'000;
    Channel<int> ch;
    std::vector<std::vector<int>> received(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
        consumers.emplace_back([&, c] {
            while (auto v = ch.pop()) received[static_cast<std::size_t>(c)].push_back(*v);
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // Numbers are distinct and name their producer: p = 2, i = 5 pushes 40,005, and 40,005
            // / 20,000 gives 2 back.
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.push(p * kPerProducer + i));
        });
    // The order matters: closing before the producers finish would refuse their pushes, and
    // joining the consumers before closing would leave them blocked in pop.
    for (auto& t : producers) t.join();
    ch.close();
    for (auto& t : consumers) t.join();

    std::vector<int> all;
    for (const auto& r : received) {
        // One producer's items reach any one consumer in the order pushed.
        for (int p = 0; p < kProducers; ++p) {
            std::vector<int> mine;
            std::copy_if(r.begin(), r.end(), std::back_inserter(mine),
                         [&](int v) { return v / kPerProducer == p; });
            EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        }
        all.insert(all.end(), r.begin(), r.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[static_cast<std::size_t>(i)], i);
}

TEST(Channel, CloseWakesEveryWaitingConsumer) {
    Channel<int> ch;
    std::latch started(3);
    // Starts at 0 so that an empty optional afterwards can only have been written by the consumer.
    std::vector<std::optional<int>> results(3, 0);
    std::vector<std::thread> consumers;
    for (std::size_t i = 0; i < 3; ++i)
        consumers.emplace_back([&, i] {
            started.count_down();
            // With a limit of one hour, a prompt empty result from popFor comes from close(), not
            // from the timeout.
            results[i] = (i == 2) ? ch.popFor(1h) : ch.pop();
        });
    started.wait();
    ch.close();
    for (auto& t : consumers) t.join();
    for (const auto& r : results) EXPECT_EQ(r, std::nullopt);
}

TEST(Channel, StopTokenWakesAWaitingConsumer) {
    Channel<int> ch;
    std::optional<int> result = 0;
    std::latch started(1);
    std::jthread consumer([&](std::stop_token stop) {
        started.count_down();
        result = ch.pop(stop);
    });
    started.wait();
    consumer.request_stop();
    consumer.join();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_FALSE(ch.isClosed());
}

TEST(Channel, StoppedConsumerLeavesItemsForOthers) {
    Channel<int> ch;
    ch.push(5);
    std::stop_source source;
    source.request_stop();
    // A stop already requested wins over a queued item, and the item must stay for the next pop.
    EXPECT_EQ(ch.pop(source.get_token()), std::nullopt);
    EXPECT_EQ(ch.pop(std::stop_source().get_token()), 5);
}

TEST(Channel, PopForGivesUpOrReturnsAnItem) {
    Channel<int> ch;
    EXPECT_EQ(ch.popFor(1ms), std::nullopt);
    EXPECT_FALSE(ch.isClosed());

    std::thread producer([&] { ch.push(9); });
    EXPECT_EQ(ch.popFor(1h), 9);
    producer.join();
}

}  // namespace channelTests
