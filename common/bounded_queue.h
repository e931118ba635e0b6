// The one queue between two threads of a conversion (as fftools' thread queues): one mutex, a
// finished flag for each side that every wait looks at, so that neither side can be left waiting
// for one that has gone. Bounded by weight (items, or bytes); a sleeping side is woken at a
// threshold, not for each item, since a wake-up costs as much as a small piece of work.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrel {

struct QueueLimits {
    // A push waits while this much is queued or taken and not yet done.
    size_t capacity = SIZE_MAX;
    // A producer waiting for room is woken once no more than this is left: one wake-up, several pushes.
    size_t roomAt = SIZE_MAX;
    // A sleeping consumer is woken once this much is queued, or by Kick or either side's finish.
    size_t wakeAt = 1;
};

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(QueueLimits limits = {}) : m_limits(limits) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Empty, neither side finished, as new; only while no other thread uses the queue.
    void Reset()
    {
        std::deque<Entry> items;
        std::lock_guard lock(m_mutex);
        items.swap(m_items);
        m_nCount.store(0, std::memory_order_relaxed);
        m_nQueued = m_nTaken = 0;
        m_bProducerDone = m_bConsumerDone = false;
        m_nEndCode = m_nError = 0;
    }

    // Both sides finish: every wait ends at once, every later push or take fails. What is queued
    // stays until Reset or the queue's end.
    void Close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bProducerDone = m_bConsumerDone = true;
        }
        m_producer.notify_all();
        m_consumer.notify_all();
    }

    // ---- The producer's side.

    // Waits for room (an item of no weight takes none) and queues the item; false once either
    // side has finished (the item goes).
    bool Push(T item, size_t weight = 1)
    {
        std::unique_lock lock(m_mutex);
        if (weight > 0) WaitForRoomLocked(lock);
        if (m_bProducerDone || m_bConsumerDone) return false;
        m_items.push_back(Entry{std::move(item), weight});
        m_nCount.store(m_items.size(), std::memory_order_release);
        m_nQueued += weight;
        const bool wake = m_bConsumerWaiting && m_nQueued >= m_limits.wakeAt && m_items.size() >= m_nLeast;
        lock.unlock();
        if (wake) m_consumer.notify_one();
        return true;
    }
    // For a producer that makes an item only once there is room for it: false once either side
    // has finished.
    bool WaitForRoom()
    {
        std::unique_lock lock(m_mutex);
        WaitForRoomLocked(lock);
        return !m_bProducerDone && !m_bConsumerDone;
    }
    // The producer has finished: the consumer takes what is queued, then learns code (0 for a plain
    // end, else the error that ended the producer) from EndCode. The first end stays.
    void End(int code = 0)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_bProducerDone) return;
            m_bProducerDone = true;
            m_nEndCode = code;
        }
        m_consumer.notify_all();
    }
    // Wakes a sleeping consumer for what is queued below its threshold.
    void Kick() { m_consumer.notify_one(); }
    // The consumer's failure, 0 while none.
    int Error() const
    {
        std::lock_guard lock(m_mutex);
        return m_nError;
    }

    // ---- The consumer's side.

    // Waits for items and takes up to most of them into batch, an item for which alone() holds by
    // itself; they weigh in the queue until Done. False once the consumer has finished, or once the
    // producer has and nothing is left.
    template <typename Alone>
    bool Take(std::vector<T>& batch, size_t most, Alone alone)
    {
        std::unique_lock lock(m_mutex);
        WaitForItems(lock, 1);
        if (m_bConsumerDone || m_items.empty()) return false;
        do {
            const bool single = alone(m_items.front().item);
            if (single && !batch.empty()) break;
            m_nTaken += m_items.front().weight;
            MoveFront(batch);
            if (single) break;
        } while (!m_items.empty() && batch.size() < most);
        return true;
    }
    bool Take(std::vector<T>& batch, size_t most = 1)
    {
        return Take(batch, most, [](const T&) { return false; });
    }
    // What was taken is finished with: its weight leaves the queue.
    void Done()
    {
        std::unique_lock lock(m_mutex);
        m_nTaken = 0;
        const bool wake = m_bProducerWaiting && RoomAtThreshold();
        lock.unlock();
        if (wake) m_producer.notify_one();
    }
    // The next item, its weight gone from the queue at once; false as Take.
    bool Pop(T& item)
    {
        std::unique_lock lock(m_mutex);
        WaitForItems(lock, 1);
        if (m_bConsumerDone || m_items.empty()) return false;
        m_nQueued -= m_items.front().weight;
        item = std::move(m_items.front().item);
        m_items.pop_front();
        m_nCount.store(m_items.size(), std::memory_order_release);
        const bool wake = m_bProducerWaiting && RoomAtThreshold();
        lock.unlock();
        if (wake) m_producer.notify_one();
        return true;
    }
    // Everything queued, appended to out, once at least least items are there (none: no wait); its
    // weight goes at once. False as Take.
    template <typename Out>
    bool TakeAll(Out& out, size_t least = 0)
    {
        std::unique_lock lock(m_mutex);
        if (least > 0) WaitForItems(lock, least);
        if (m_bConsumerDone || m_items.empty()) return false;
        while (!m_items.empty()) MoveFront(out);
        const bool wake = m_bProducerWaiting && RoomAtThreshold();
        lock.unlock();
        if (wake) m_producer.notify_one();
        return true;
    }
    // How many items are queued, without locking: for a poll or a spin before a wait.
    size_t Count() const { return m_nCount.load(std::memory_order_acquire); }
    // The producer's end code once it has finished and nothing is left.
    int EndCode() const
    {
        std::lock_guard lock(m_mutex);
        return m_nEndCode;
    }
    // The consumer has finished, failing with error: every push fails and every wait ends. The first
    // failure stays.
    void Fail(int error)
    {
        {
            std::lock_guard lock(m_mutex);
            m_bConsumerDone = true;
            if (m_nError == 0) m_nError = error;
        }
        m_producer.notify_all();
        m_consumer.notify_all();
    }

    // Whether a side sleeps in a wait now, for tests.
    bool ConsumerWaiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_bConsumerWaiting;
    }
    bool ProducerWaiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_bProducerWaiting;
    }

private:
    struct Entry {
        T item;
        size_t weight;
    };

    size_t Weight() const { return m_nQueued + m_nTaken; }
    bool RoomAtThreshold() const { return Weight() < m_limits.capacity && Weight() <= m_limits.roomAt; }

    void WaitForRoomLocked(std::unique_lock<std::mutex>& lock)
    {
        while (!m_bProducerDone && !m_bConsumerDone && Weight() >= m_limits.capacity) {
            m_bProducerWaiting = true;
            m_producer.wait(lock);
            m_bProducerWaiting = false;
        }
    }
    void WaitForItems(std::unique_lock<std::mutex>& lock, size_t least)
    {
        m_nLeast = least;
        while (!m_bProducerDone && !m_bConsumerDone && m_items.size() < least) {
            m_bConsumerWaiting = true;
            m_consumer.wait(lock);
            m_bConsumerWaiting = false;
        }
    }
    template <typename Out>
    void MoveFront(Out& out)
    {
        m_nQueued -= m_items.front().weight;
        out.push_back(std::move(m_items.front().item));
        m_items.pop_front();
        m_nCount.store(m_items.size(), std::memory_order_release);
    }

    const QueueLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_producer;  // waits for room
    std::condition_variable m_consumer;  // waits for items
    std::deque<Entry> m_items;           // guarded by m_mutex, as everything below
    std::atomic<size_t> m_nCount = 0;    // m_items' size, also read without the lock
    size_t m_nQueued = 0;                // weight in m_items
    size_t m_nTaken = 0;                 // weight in the consumer's hands, until Done
    size_t m_nLeast = 1;                 // the sleeping consumer waits for this many items
    bool m_bConsumerWaiting = false;
    bool m_bProducerWaiting = false;
    bool m_bProducerDone = false;
    bool m_bConsumerDone = false;
    int m_nEndCode = 0;
    int m_nError = 0;
};

}  // namespace kestrel
