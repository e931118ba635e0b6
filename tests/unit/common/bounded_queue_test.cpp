#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"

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
    int end = -1;
    EXPECT_FALSE(queue.Pop(item, &end));
    EXPECT_EQ(end, GetParam().code);
    end = -1;
    EXPECT_FALSE(queue.Pop(item, &end));
    EXPECT_EQ(end, GetParam().code);
    producer.join();
    // The one the consumer has just taken is out of the queue before it counts.
    EXPECT_LE(mostAhead, static_cast<int>(CAPACITY) + 1);
    EXPECT_FALSE(queue.Push(std::make_unique<int>(0))) << "nothing is queued after the end";
}

INSTANTIATE_TEST_SUITE_P(BoundedQueue, EndsWith,
                         ::testing::Values(EndCase{"End", 0}, EndCase{"ReadError", EIO}, EndCase{"NoMemory", ENOMEM}),
                         [](const auto& info) { return std::string(info.param.name); });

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

// A batch in the consumer's hands weighs until it is done; then it comes back to the producer.
TEST(BoundedQueue, ATakenBatchWeighsUntilDone)
{
    BoundedQueue<int> queue(QueueLimits{2, SIZE_MAX, 1});
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    std::vector<int> batch;
    ASSERT_TRUE(queue.Take(batch, 1));
    EXPECT_EQ(batch, std::vector<int>{1});
    std::atomic<bool> pushed = false;
    std::vector<int> back;
    std::thread producer([&] {
        EXPECT_TRUE(queue.Push(3, 1, &back));
        pushed = true;
    });
    ASSERT_TRUE(Eventually([&] { return queue.ProducerWaiting(); }));
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(pushed);
    queue.Done(batch);
    EXPECT_TRUE(Eventually([&] { return pushed.load(); }));
    producer.join();
    EXPECT_EQ(back, std::vector<int>{1});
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
        queue.Done(batch);
        EXPECT_TRUE(batch.empty());
    }
    std::vector<int> batch;
    EXPECT_FALSE(queue.Take(batch, 3, alone));
    std::vector<int> back;
    queue.TakeDone(back);
    EXPECT_EQ(back, (std::vector<int>{1, 2, 3, -4, -5, 6, 7, 8, 9, 10}));
}

// The consumer's failure ends a wait for room and a wait for idleness with its error, and every
// later push fails; the consumer still gets what was queued.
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
    queue.Fail(-ENOSPC);
    producer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(queue.Error(), -ENOSPC);
    EXPECT_EQ(queue.WaitIdle(), -ENOSPC) << "with a batch in hand";
    EXPECT_FALSE(queue.PushAnyway(4));
    queue.Fail(-EIO);
    EXPECT_EQ(queue.Error(), -ENOSPC) << "the first failure stays";
    queue.Done(batch);
    int item = 0;
    ASSERT_TRUE(queue.Pop(item));
    EXPECT_EQ(item, 2);
}

// A producer waiting for finished items is not left waiting by a consumer that fails instead.
TEST(BoundedQueue, TheConsumersFailureEndsAWaitForFinishedItems)
{
    BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 1});
    ASSERT_TRUE(queue.Push(1));
    std::vector<int> batch;
    ASSERT_TRUE(queue.Take(batch, 1));
    std::atomic<int> result = -1;
    std::thread producer([&] {
        std::vector<int> back;
        result = queue.TakeDone(back, 1) ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return queue.ProducerWaiting(); }));
    queue.Fail(-EIO);
    const bool woken = Eventually([&] { return result.load() >= 0; });
    queue.Close();  // so that the thread ends either way
    producer.join();
    EXPECT_TRUE(woken) << "the failure did not end the wait";
    EXPECT_EQ(result, 0) << "nothing came back";
}

// An item popped is in the consumer's hands until it comes back for the next: idleness waits for it.
TEST(BoundedQueue, IdleWaitsForThePoppedItem)
{
    BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 1});
    std::atomic<bool> inHand = false;
    std::atomic<int> handled = 0;
    std::thread consumer([&] {
        int item = 0;
        while (queue.Pop(item)) {
            inHand = true;
            // Finished only once the producer waits for it.
            Eventually([&] { return queue.ProducerWaiting(); });
            handled += item;
        }
    });
    ASSERT_TRUE(queue.Push(7));
    ASSERT_TRUE(Eventually([&] { return inHand.load(); }));
    EXPECT_EQ(queue.WaitIdle(), 0);
    EXPECT_EQ(handled, 7) << "idle while the item was still being handled";
    queue.Close();
    consumer.join();
}

// Waiting for idleness lasts until the last batch is done, not only until the queue is empty.
TEST(BoundedQueue, IdleMeansTheLastBatchIsDone)
{
    BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 1000});
    std::atomic<int> written = 0;
    std::atomic<bool> inHand = false;
    std::thread consumer([&] {
        std::vector<int> batch;
        while (queue.Take(batch, 4)) {
            inHand = true;
            std::this_thread::sleep_for(batch.front() == 1000 ? 50ms : 2ms);
            for (int i : batch) written += i;
            queue.Done(batch);
        }
    });
    std::vector<int> back;
    int sum = 0;
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(queue.Push(i, 1, &back));
        sum += i;
    }
    // Below the threshold: the wait itself wakes the consumer.
    EXPECT_EQ(queue.WaitIdle(&back), 0);
    EXPECT_EQ(written, sum);
    ASSERT_EQ(back.size(), 50u);
    for (int i = 1; i <= 50; ++i) EXPECT_EQ(back[static_cast<size_t>(i - 1)], i);

    // Nothing queued, and the last batch still in the consumer's hands.
    inHand = false;
    ASSERT_TRUE(queue.Push(1000));
    queue.Kick();
    ASSERT_TRUE(Eventually([&] { return inHand.load(); }));
    EXPECT_EQ(queue.WaitIdle(&back), 0);
    EXPECT_EQ(written, sum + 1000);
    queue.Close();
    consumer.join();
}

// Finished items come back oldest first; a wait for several lasts until that many are back, with or
// without a spin first.
TEST(BoundedQueue, FinishedItemsComeBackInOrderAsManyAsWaitedFor)
{
    BoundedQueue<int> queue(QueueLimits{SIZE_MAX, SIZE_MAX, 8});
    std::thread consumer([&] {
        std::vector<int> batch;
        while (queue.Take(batch)) queue.Done(batch);
    });
    SpinBudget spin(std::chrono::microseconds(2), std::chrono::microseconds(100));
    std::vector<int> back;
    int next = 0;
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + round % 11;
        for (int i = 0; i < count; ++i) ASSERT_TRUE(queue.Push(next++));
        const size_t need = back.size() + static_cast<size_t>(count);
        while (back.size() < need) {
            const size_t before = back.size();
            const size_t want = round % 2 ? need - before : 1;
            ASSERT_TRUE(queue.TakeDone(back, want, round % 3 ? &spin : nullptr));
            ASSERT_GE(back.size(), before + want);
        }
    }
    ASSERT_EQ(back.size(), static_cast<size_t>(next));
    for (int i = 0; i < next; ++i) EXPECT_EQ(back[static_cast<size_t>(i)], i);
    EXPECT_GE(spin.Limit(), std::chrono::microseconds(2));
    EXPECT_LE(spin.Limit(), std::chrono::microseconds(100));
    queue.Close();
    consumer.join();
}

// The spin's budget halves after each spin that runs out, down to the least, and doubles after
// each that succeeds, up to the most.
TEST(BoundedQueue, TheSpinAdaptsToHowLongWaitsLast)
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

// Close ends every wait at once: for room, for a flush after the end, for items, for finished
// items, for idleness.
TEST(BoundedQueue, CloseEndsEveryWait)
{
    BoundedQueue<int> full(QueueLimits{1, SIZE_MAX, 1});
    ASSERT_TRUE(full.Push(1));
    BoundedQueue<int> ended;
    ended.End(0);
    BoundedQueue<int> empty;
    BoundedQueue<int> busy;
    BoundedQueue<int> working;
    for (BoundedQueue<int>* q : {&busy, &working}) {
        ASSERT_TRUE(q->Push(1));
        std::vector<int> batch;
        ASSERT_TRUE(q->Take(batch));
    }
    std::atomic<int> over = 0;
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] { EXPECT_FALSE(full.Push(2)); ++over; });
    waiters.emplace_back([&] { EXPECT_FALSE(ended.WaitForRoom().has_value()); ++over; });
    waiters.emplace_back([&] { int item = 0; EXPECT_FALSE(empty.Pop(item)); ++over; });
    waiters.emplace_back([&] { std::vector<int> b; EXPECT_FALSE(busy.TakeDone(b, 1)); ++over; });
    waiters.emplace_back([&] { EXPECT_EQ(working.WaitIdle(), 0); ++over; });
    ASSERT_TRUE(Eventually([&] {
        return full.ProducerWaiting() && ended.ProducerWaiting() && empty.ConsumerWaiting() && busy.ProducerWaiting() &&
               working.ProducerWaiting();
    }));
    EXPECT_EQ(over, 0);
    for (BoundedQueue<int>* q : {&full, &ended, &empty, &busy, &working}) q->Close();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(over, 5);
    int item = 0;
    EXPECT_FALSE(full.Pop(item)) << "nothing comes out of a closed queue";
    full.Reset();
    ASSERT_TRUE(full.Push(5));
    ASSERT_TRUE(full.Pop(item));
    EXPECT_EQ(item, 5);
}

// The read-ahead's use: the consumer flushes at random moments and asks for another stream; the
// producer makes each item for the epoch it saw, and after a flush the consumer only ever sees the
// new stream, from its start, up to the end it has. Under ThreadSanitizer, with items that own
// memory.
TEST(BoundedQueue, AFlushDropsWhatWasMadeForTheOldStream)
{
    struct Item {
        uint64_t stream;
        uint64_t index;
    };
    constexpr uint64_t LENGTH = 300;
    BoundedQueue<std::unique_ptr<Item>> queue(QueueLimits{4, 2, 1});
    std::atomic<uint64_t> wanted = 0;
    std::thread producer([&] {
        uint64_t epoch = UINT64_MAX;
        uint64_t stream = 0;
        uint64_t index = 0;
        while (const std::optional<uint64_t> now = queue.WaitForRoom()) {
            if (*now != epoch) {
                epoch = *now;
                stream = wanted;
                index = 0;
            }
            if (index == LENGTH) {
                queue.EndFor(epoch, static_cast<int>(stream % 7));
                continue;
            }
            if (queue.PushFor(epoch, std::make_unique<Item>(Item{stream, index}))) ++index;
        }
    });
    std::mt19937 random(7);
    std::unique_ptr<Item> item;
    for (uint64_t stream = 1; stream <= 300; ++stream) {
        wanted = stream;
        queue.Flush();
        const uint64_t upTo = stream % 5 == 0 ? LENGTH : random() % 20;
        for (uint64_t i = 0; i < upTo; ++i) {
            ASSERT_TRUE(queue.Pop(item));
            ASSERT_EQ(item->stream, stream);
            ASSERT_EQ(item->index, i);
        }
        if (upTo == LENGTH) {
            int end = -1;
            EXPECT_FALSE(queue.Pop(item, &end));
            EXPECT_EQ(end, static_cast<int>(stream % 7));
        }
        if (random() % 4 == 0) std::this_thread::yield();
    }
    queue.Close();
    producer.join();
}

// Two threads pass items of random weights through batches and give them back: every item
// arrives once and in order, comes back, and what is queued or in hand stays near the capacity.
TEST(BoundedQueue, WeightedBatchesUnderLoad)
{
    constexpr size_t CAPACITY = 1000;
    constexpr size_t LARGEST = 200;
    constexpr size_t BATCH = 16;
    constexpr int COUNT = 20000;
    BoundedQueue<std::vector<uint8_t>> queue(QueueLimits{CAPACITY, CAPACITY - 1, 300});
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
            queue.Done(batch);
            held -= bytes;
        }
        EXPECT_EQ(next, static_cast<size_t>(COUNT));
    });
    std::mt19937 random(3);
    std::vector<std::vector<uint8_t>> back;
    size_t backCount = 0;
    size_t most = 0;
    for (int i = 0; i < COUNT; ++i) {
        const size_t size = 1 + random() % LARGEST;
        std::vector<uint8_t> v(size, 0);
        v.front() = static_cast<uint8_t>(i);
        held += size;
        ASSERT_TRUE(queue.Push(std::move(v), size, &back));
        most = std::max(most, held.load());
        backCount += back.size();
        back.clear();
    }
    queue.End(0);
    EXPECT_EQ(queue.WaitIdle(&back), 0);
    backCount += back.size();
    consumer.join();
    EXPECT_EQ(backCount, static_cast<size_t>(COUNT));
    // Room before the last push, that push, and a batch done but not yet counted down.
    EXPECT_LE(most, CAPACITY - 1 + LARGEST + BATCH * LARGEST);
}

}  // namespace
}  // namespace kestrel
