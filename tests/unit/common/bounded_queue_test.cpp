#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"
#include "common/spin_budget.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// Polls until done() or two seconds pass: a thread that should block has reached its wait.
template <typename Done>
bool Eventually(Done done)
{
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct EndCase {
    const char* name;
    int code;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndsWith : public ::testing::TestWithParam<EndCase> {};

// Items arrive in order, the producer never runs more than the capacity ahead of a slow consumer,
// and the end (a plain one or an error) comes after the last item, every time it is asked for.
TEST_P(EndsWith, ItemsInOrderWithinTheCapacityThenTheEnd)
{
    constexpr size_t CAPACITY = 4;
    constexpr int COUNT = 2000;
    BoundedQueue<std::unique_ptr<int>> queue(QueueLimits{CAPACITY, CAPACITY / 2, 1});
    std::atomic<int> popped = 0;
    int mostAhead = 0;
    std::thread producer([&] {
        for (int i = 0; i < COUNT; ++i) {
            ASSERT_TRUE(queue.Push(std::make_unique<int>(i)));
            mostAhead = std::max(mostAhead, i + 1 - popped.load());
        }
        queue.End(GetParam().code);
    });
    std::unique_ptr<int> item;
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(queue.Pop(item));
        ASSERT_EQ(*item, i);
        ++popped;
        if (i % 100 == 0) std::this_thread::sleep_for(1ms);  // the producer fills the queue meanwhile
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_FALSE(queue.Pop(item));
        EXPECT_EQ(queue.EndCode(), GetParam().code);
    }
    producer.join();
    // The one the consumer has just taken is out of the queue before it counts.
    EXPECT_LE(mostAhead, static_cast<int>(CAPACITY) + 1);
    EXPECT_FALSE(queue.Push(std::make_unique<int>(0))) << "nothing is queued after the end";
    queue.End(0);
    EXPECT_EQ(queue.EndCode(), GetParam().code) << "the first end stays";
}

INSTANTIATE_TEST_SUITE_P(BoundedQueue, EndsWith,
                         ::testing::Values(EndCase{"End", 0}, EndCase{"ReadError", EIO}, EndCase{"NoMemory", ENOMEM}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every wait of either side ends when either side finishes: the consumer's failure wakes a
// producer blocked for room, the producer's end (with an error) wakes a consumer blocked for items
// after it has what was queued, and Close ends all. The woken side gets false.
struct WaitCase {
    const char* name;
    const char* waiter;  // "producer" or "consumer", as ProducerWaiting / ConsumerWaiting tell
    // Fills the queue so that wait blocks.
    std::function<void(BoundedQueue<int>&)> prepare;
    // Blocks; what it gives once woken.
    std::function<bool(BoundedQueue<int>&)> wait;
    std::function<void(BoundedQueue<int>&)> finish;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class EveryWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(EveryWait, EndsWhenEitherSideFinishes)
{
    const WaitCase& c = GetParam();
    BoundedQueue<int> queue(QueueLimits{2, SIZE_MAX, 1});
    c.prepare(queue);
    std::atomic<int> result = -1;
    std::thread waiter([&] { result = c.wait(queue) ? 1 : 0; });
    const bool producer = std::string(c.waiter) == "producer";
    ASSERT_TRUE(Eventually([&] { return producer ? queue.ProducerWaiting() : queue.ConsumerWaiting(); }));
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(result, -1) << "did not wait";
    c.finish(queue);
    const bool woken = Eventually([&] { return result.load() >= 0; });
    // Once either side has finished, nothing more goes in.
    EXPECT_FALSE(queue.Push(9, 0));
    queue.Close();  // so that the thread ends either way
    waiter.join();
    ASSERT_TRUE(woken) << "the finish did not end the wait";
    EXPECT_EQ(result, 0);
}

const auto fill = [](BoundedQueue<int>& q) {
    ASSERT_TRUE(q.Push(1));
    ASSERT_TRUE(q.Push(2));
};
const auto none = [](BoundedQueue<int>&) {};
const auto push = [](BoundedQueue<int>& q) { return q.Push(3); };
const auto room = [](BoundedQueue<int>& q) { return q.WaitForRoom(); };
const auto pop = [](BoundedQueue<int>& q) {
    int item = 0;
    return q.Pop(item);
};
const auto take = [](BoundedQueue<int>& q) {
    std::vector<int> batch;
    return q.Take(batch, 4);
};
// Waits for three with one there: the end gives that one, then false (a wrong one counts as true).
const auto takeAll = [](BoundedQueue<int>& q) {
    std::vector<int> out;
    if (!q.TakeAll(out, 3)) return false;
    if (out != std::vector<int>{5}) return true;
    return q.TakeAll(out, 1);
};
const auto one = [](BoundedQueue<int>& q) { ASSERT_TRUE(q.Push(5)); };
const auto failed = [](BoundedQueue<int>& q) { q.Fail(-EIO); };
const auto ended = [](BoundedQueue<int>& q) { q.End(EIO); };
const auto closed = [](BoundedQueue<int>& q) { q.Close(); };

INSTANTIATE_TEST_SUITE_P(
    BoundedQueue, EveryWait,
    ::testing::Values(WaitCase{"PushFailed", "producer", fill, push, failed},
                      WaitCase{"PushClosed", "producer", fill, push, closed},
                      WaitCase{"RoomFailed", "producer", fill, room, failed},
                      WaitCase{"RoomClosed", "producer", fill, room, closed},
                      WaitCase{"PopEnded", "consumer", none, pop, ended},
                      WaitCase{"PopFailed", "consumer", none, pop, failed},
                      WaitCase{"PopClosed", "consumer", none, pop, closed},
                      WaitCase{"TakeEnded", "consumer", none, take, ended},
                      WaitCase{"TakeClosed", "consumer", none, take, closed},
                      WaitCase{"TakeAllEnded", "consumer", one, takeAll, ended},
                      WaitCase{"TakeAllClosed", "consumer", none, takeAll, closed}),
    [](const auto& info) { return std::string(info.param.name); });

// The consumer's failure: a blocked producer gets false, the error is kept (the first one), every
// later push fails, and the consumer takes nothing more; a batch in its hands stays its own.
TEST(BoundedQueue, TheConsumersFailureStopsTheProducer)
{
    BoundedQueue<int> queue(QueueLimits{2, SIZE_MAX, 1});
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    std::atomic<int> result = -1;
    std::thread producer([&] { result = queue.Push(3) ? 1 : 0; });
    std::vector<int> batch;
    ASSERT_TRUE(queue.Take(batch, 1));
    ASSERT_TRUE(Eventually([&] { return queue.ProducerWaiting(); }));
    EXPECT_EQ(queue.Error(), 0);
    queue.Fail(-ENOSPC);
    producer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(queue.Error(), -ENOSPC);
    EXPECT_FALSE(queue.Push(4, 0)) << "not even an item of no weight";
    EXPECT_FALSE(queue.WaitForRoom());
    queue.Fail(-EIO);
    EXPECT_EQ(queue.Error(), -ENOSPC) << "the first failure stays";
    EXPECT_EQ(batch, std::vector<int>{1});
    queue.Done();
    int item = 0;
    EXPECT_FALSE(queue.Pop(item)) << "a failed consumer takes no more";
    // Reset opens it again, empty.
    queue.Reset();
    EXPECT_EQ(queue.Error(), 0);
    ASSERT_TRUE(queue.Push(5));
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_EQ(item, 5);
    EXPECT_EQ(queue.Count(), 0u);
}

// The producer's error comes after every item queued before it, to a consumer that sleeps when
// it comes, and to one that only asks later.
TEST(BoundedQueue, TheProducersErrorComesAfterTheItems)
{
    for (const bool sleeping : {true, false}) {
        BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 100});
        std::vector<int> got;
        std::atomic<bool> over = false;
        std::thread consumer([&] {
            int item = 0;
            while (queue.Pop(item)) got.push_back(item);
            over = true;
        });
        if (sleeping) {
            ASSERT_TRUE(Eventually([&] { return queue.ConsumerWaiting(); }));
        }
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.Push(i));
        queue.End(-EIO);
        EXPECT_TRUE(Eventually([&] { return over.load(); })) << "the end below the threshold did not wake it";
        queue.Close();
        consumer.join();
        EXPECT_EQ(got, (std::vector<int>{1, 2, 3})) << sleeping;
        EXPECT_EQ(queue.EndCode(), -EIO);
    }
}

// Below its threshold a sleeping consumer is left asleep; the item that reaches it, or a kick,
// wakes it.
TEST(BoundedQueue, ASleepingConsumerWakesAtItsThresholdOrAKick)
{
    BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 100});
    std::atomic<int> got = 0;
    std::thread consumer([&] {
        int item = 0;
        while (queue.Pop(item)) got += item;
    });
    ASSERT_TRUE(Eventually([&] { return queue.ConsumerWaiting(); }));
    ASSERT_TRUE(queue.Push(1, 60));
    ASSERT_TRUE(queue.Push(2, 39));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(got, 0) << "woken below the threshold";
    EXPECT_TRUE(queue.ConsumerWaiting());
    ASSERT_TRUE(queue.Push(4, 1));  // 100 queued
    EXPECT_TRUE(Eventually([&] { return got == 7 && queue.ConsumerWaiting(); }));
    ASSERT_TRUE(queue.Push(8, 1));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(got, 7);
    queue.Kick();
    EXPECT_TRUE(Eventually([&] { return got == 15; }));
    queue.Close();
    consumer.join();
}

// A consumer waiting for several items is woken once that many are there, not before.
TEST(BoundedQueue, AWaitForSeveralEndsWhenTheyAreThere)
{
    BoundedQueue<int> queue;
    std::vector<int> got;
    std::atomic<bool> over = false;
    std::thread consumer([&] {
        EXPECT_TRUE(queue.TakeAll(got, 3));
        over = true;
    });
    ASSERT_TRUE(Eventually([&] { return queue.ConsumerWaiting(); }));
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(over) << "woken with two of three";
    EXPECT_EQ(queue.Count(), 2u);
    ASSERT_TRUE(queue.Push(3));
    EXPECT_TRUE(Eventually([&] { return over.load(); }));
    consumer.join();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_FALSE(queue.TakeAll(got)) << "nothing there, and no wait";
}

// A producer waiting for room is woken once the queue is down to roomAt, not at the first pop.
TEST(BoundedQueue, RoomIsGivenAtItsThreshold)
{
    BoundedQueue<int> queue(QueueLimits{10, 4, 1});
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.Push(i, 3));
    ASSERT_TRUE(queue.Push(4, 1));  // full
    std::atomic<bool> pushed = false;
    std::thread producer([&] {
        EXPECT_TRUE(queue.Push(5, 1));
        pushed = true;
    });
    ASSERT_TRUE(Eventually([&] { return queue.ProducerWaiting(); }));
    int item = 0;
    ASSERT_TRUE(queue.Pop(item));  // 7 left
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(pushed);
    EXPECT_TRUE(queue.ProducerWaiting());
    ASSERT_TRUE(queue.Pop(item));  // 4 left
    EXPECT_TRUE(Eventually([&] { return pushed.load(); }));
    producer.join();
    for (int expected : {3, 4, 5}) {
        ASSERT_TRUE(queue.Pop(item));
        EXPECT_EQ(item, expected);
    }
}

// A batch in the consumer's hands weighs until it is done; an item of no weight needs no room.
TEST(BoundedQueue, ATakenBatchWeighsUntilDone)
{
    BoundedQueue<int> queue(QueueLimits{2, SIZE_MAX, 1});
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    std::vector<int> batch;
    ASSERT_TRUE(queue.Take(batch, 1));
    EXPECT_EQ(batch, std::vector<int>{1});
    EXPECT_TRUE(queue.Push(0, 0)) << "waited for room";
    std::atomic<bool> pushed = false;
    std::thread producer([&] {
        EXPECT_TRUE(queue.Push(3, 1));
        pushed = true;
    });
    ASSERT_TRUE(Eventually([&] { return queue.ProducerWaiting(); }));
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(pushed);
    queue.Done();
    EXPECT_TRUE(Eventually([&] { return pushed.load(); }));
    producer.join();
    std::vector<int> rest;
    ASSERT_TRUE(queue.TakeAll(rest));
    EXPECT_EQ(rest, (std::vector<int>{2, 0, 3}));
}

// Batches stop at the limit and before an item that goes alone; that one goes by itself.
TEST(BoundedQueue, BatchesStopAtTheLimitAndAroundAnItemThatGoesAlone)
{
    BoundedQueue<int> queue;
    for (int i : {1, 2, 3, -4, -5, 6, 7, 8, 9, 10}) ASSERT_TRUE(queue.Push(i));
    queue.End(0);
    auto alone = [](int i) { return i < 0; };
    const std::vector<std::vector<int>> expected = {{1, 2, 3}, {-4}, {-5}, {6, 7, 8}, {9, 10}};
    for (const std::vector<int>& want : expected) {
        std::vector<int> batch;
        ASSERT_TRUE(queue.Take(batch, 3, alone));
        EXPECT_EQ(batch, want);
        queue.Done();
    }
    std::vector<int> batch;
    EXPECT_FALSE(queue.Take(batch, 3, alone));
    EXPECT_TRUE(batch.empty());
}

// The clients' way of giving items back: a second queue the other way. Finished items come back
// oldest first; a wait for several lasts until that many are back, with or without a spin first.
TEST(BoundedQueue, FinishedItemsComeBackInOrderAsManyAsWaitedFor)
{
    BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 8});
    BoundedQueue<int> back;
    std::thread consumer([&] {
        std::vector<int> batch;
        while (queue.Take(batch)) {
            queue.Done();
            for (int i : batch) back.Push(i);
            batch.clear();
        }
        back.End();
    });
    SpinBudget spin(std::chrono::microseconds(2), std::chrono::microseconds(100));
    std::vector<int> got;
    int next = 0;
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + round % 11;
        for (int i = 0; i < count; ++i) ASSERT_TRUE(queue.Push(next++));
        const size_t need = got.size() + static_cast<size_t>(count);
        while (got.size() < need) {
            const size_t before = got.size();
            const size_t want = round % 2 ? need - before : 1;
            queue.Kick();
            if (round % 3) spin.Spin([&] { return back.Count() >= want; });
            ASSERT_TRUE(back.TakeAll(got, want));
            ASSERT_GE(got.size(), before + want);
        }
    }
    ASSERT_EQ(got.size(), static_cast<size_t>(next));
    for (int i = 0; i < next; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
    EXPECT_GE(spin.Limit(), std::chrono::microseconds(2));
    EXPECT_LE(spin.Limit(), std::chrono::microseconds(100));
    queue.Close();
    consumer.join();
    EXPECT_FALSE(back.TakeAll(got, 1)) << "the consumer ended the way back";
}

// The spin's budget halves after each spin that runs out, down to the least, and doubles after
// each that succeeds, up to the most.
TEST(SpinBudget, AdaptsToHowLongWaitsLast)
{
    SpinBudget spin(std::chrono::microseconds(2), std::chrono::microseconds(100));
    const std::chrono::microseconds afterMisses[] = {50us, 25us, 12us, 6us, 3us, 2us, 2us};
    for (auto expected : afterMisses) {
        EXPECT_FALSE(spin.Spin([] { return false; }));
        EXPECT_EQ(spin.Limit(), expected);
    }
    const std::chrono::microseconds afterHits[] = {4us, 8us, 16us, 32us, 64us, 100us, 100us};
    for (auto expected : afterHits) {
        EXPECT_TRUE(spin.Spin([] { return true; }));
        EXPECT_EQ(spin.Limit(), expected);
    }
}

// Two threads pass items of random weights through batches and give them back the other way:
// every item arrives once and in order, comes back, and what is queued or in hand stays near the
// capacity. Under ThreadSanitizer, with items that own memory.
TEST(BoundedQueue, WeightedBatchesUnderLoad)
{
    constexpr size_t CAPACITY = 1000;
    constexpr size_t LARGEST = 200;
    constexpr size_t BATCH = 16;
    constexpr int COUNT = 20000;
    BoundedQueue<std::vector<uint8_t>> queue(QueueLimits{CAPACITY, CAPACITY - 1, 300});
    BoundedQueue<std::vector<uint8_t>> back;
    // Counted up before each push and down after each batch is done: never below what the queue holds.
    std::atomic<size_t> held = 0;
    std::thread consumer([&] {
        std::vector<std::vector<uint8_t>> batch;
        size_t next = 0;
        auto alone = [](const std::vector<uint8_t>& v) { return v.size() == 7; };
        while (queue.Take(batch, BATCH, alone)) {
            EXPECT_TRUE(batch.size() == 1 || std::none_of(batch.begin(), batch.end(), alone));
            size_t bytes = 0;
            for (const auto& v : batch) {
                EXPECT_EQ(v.front(), static_cast<uint8_t>(next++));
                bytes += v.size();
            }
            queue.Done();
            held -= bytes;
            for (auto& v : batch) back.Push(std::move(v));
            batch.clear();
        }
        EXPECT_EQ(next, static_cast<size_t>(COUNT));
        back.End();
    });
    std::mt19937 random(3);
    std::vector<std::vector<uint8_t>> given;
    size_t backCount = 0;
    size_t most = 0;
    for (int i = 0; i < COUNT; ++i) {
        const size_t size = 1 + random() % LARGEST;
        std::vector<uint8_t> v(size, 0);
        v.front() = static_cast<uint8_t>(i);
        held += size;
        ASSERT_TRUE(queue.Push(std::move(v), size));
        most = std::max(most, held.load());
        if (back.Count() > 0 && back.TakeAll(given)) {
            backCount += given.size();
            given.clear();
        }
    }
    queue.End(0);
    while (back.TakeAll(given, 1)) {
        backCount += given.size();
        given.clear();
    }
    consumer.join();
    EXPECT_EQ(backCount, static_cast<size_t>(COUNT));
    // Room before the last push, that push, and a batch done but not yet counted down.
    EXPECT_LE(most, CAPACITY - 1 + LARGEST + BATCH * LARGEST);
}

}  // namespace
}  // namespace kestrel
