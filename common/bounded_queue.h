// The queue between two threads of a conversion: the reading ahead, the sound's encoding and the
// file's writing each hand their work over through one. What it holds is bounded by weight (items,
// or bytes); a sleeping side is woken at a threshold, not for each item, since a wake-up costs as
// much as a small piece of work; the producer may end it with an error as its last item (as
// fftools' thread queues end), and the consumer's failure stops the producer. One producer thread
// and one consumer thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrel {

struct QueueLimits {
    // A push waits while this much is queued or in the consumer's hands.
    size_t capacity = SIZE_MAX;
    // A producer waiting for room is woken once no more than this is left: one wake-up, several pushes.
    size_t roomAt = SIZE_MAX;
    // A sleeping consumer is woken once this much is queued, or by Kick, the end, a flush or Close.
    size_t wakeAt = 1;
};

// A wait that spins before it sleeps, for waits mostly shorter than a sleep and the wake-up that
// ends it. Where a spin runs out (more busy threads than cores), the next one is half as long, so
// the waiter soon sleeps at once; where it succeeds, twice as long, up to the most.
class SpinBudget {
public:
    SpinBudget(std::chrono::microseconds least, std::chrono::microseconds most)
        : m_least(least), m_most(most), m_limit(most)
    {
    }

    // Spins until ready() or the budget runs out; ready()'s last answer.
    template <typename Ready>
    bool Spin(Ready ready)
    {
        const auto until = std::chrono::steady_clock::now() + m_limit;
        while (!ready()) {
            for (int i = 0; i < 64; ++i) Relax();
            if (std::chrono::steady_clock::now() >= until) {
                m_limit = std::max(m_least, m_limit / 2);
                return false;
            }
        }
        m_limit = std::min(m_most, m_limit * 2);
        return true;
    }

    std::chrono::microseconds Limit() const { return m_limit; }

private:
    static void Relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    const std::chrono::microseconds m_least;
    const std::chrono::microseconds m_most;
    std::chrono::microseconds m_limit;
};

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(QueueLimits limits = {}) : m_limits(limits) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Empty, open, not ended or failed, as new; only while no other thread uses the queue.
    void Reset()
    {
        std::deque<Entry> items;
        std::deque<T> done;
        std::lock_guard lock(m_mutex);
        items.swap(m_items);
        done.swap(m_done);
        m_nDone.store(0, std::memory_order_relaxed);
        m_nQueued = m_nTaken = 0;
        m_bTaking = m_bEnded = m_bClosed = false;
        m_nEndCode = m_nError = 0;
        ++m_nEpoch;
    }

    // Quits: every wait returns at once, every later push or pop fails. What is queued stays until
    // Reset or the queue's end.
    void Close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bClosed = true;
        }
        m_producer.notify_all();
        m_consumer.notify_all();
    }

    // ---- The producer's side.

    // Waits for room and queues the item; false once the queue failed, ended or closed (the item
    // goes). With done, also hands over what the consumer gave back.
    bool Push(T item, size_t weight = 1, std::vector<T>* done = nullptr)
    {
        std::unique_lock lock(m_mutex);
        if (!RoomOrOver()) Wait(lock, ProducerWait::Room);
        if (done != nullptr) TakeDoneLocked(*done);
        return Queue(lock, std::move(item), weight);
    }
    // Queues without waiting for room: an item that only keeps a place in the order.
    bool PushAnyway(T item, size_t weight = 0)
    {
        std::unique_lock lock(m_mutex);
        return Queue(lock, std::move(item), weight);
    }

    // For a producer that makes an item only when there is room for it (a read into a pooled
    // block): waits for room, and while the queue is ended, for a flush. The epoch to make the item
    // for; none once the queue is closed.
    std::optional<uint64_t> WaitForRoom()
    {
        std::unique_lock lock(m_mutex);
        if (!RoomAfterEnd()) Wait(lock, ProducerWait::RoomAfterEnd);
        if (m_bClosed) return std::nullopt;
        return m_nEpoch;
    }
    // Queues an item made for epoch; dropped when the queue was flushed since.
    bool PushFor(uint64_t epoch, T item, size_t weight = 1)
    {
        std::unique_lock lock(m_mutex);
        if (epoch != m_nEpoch) return false;
        return Queue(lock, std::move(item), weight);
    }
    // The last item: the consumer gets everything before it, then Pop gives false with code (0 for
    // a plain end, else the error that ended the producer). Nothing is queued after it until a flush.
    void EndFor(uint64_t epoch, int code)
    {
        {
            std::lock_guard lock(m_mutex);
            if (epoch != m_nEpoch || m_bEnded) return;
            m_bEnded = true;
            m_nEndCode = code;
        }
        m_consumer.notify_one();
    }
    void End(int code) { EndFor(Epoch(), code); }

    // Wakes the consumer for what is queued below its threshold (a producer about to wait for it).
    void Kick() { m_consumer.notify_one(); }

    // Waits until the consumer has finished all that is queued (a popped item once it comes back
    // for the next, a batch once done); 0, or the consumer's failure.
    int WaitIdle(std::vector<T>* done = nullptr)
    {
        Kick();
        std::unique_lock lock(m_mutex);
        if (!Idle() && m_nError == 0 && !m_bClosed) Wait(lock, ProducerWait::Idle);
        if (done != nullptr) TakeDoneLocked(*done);
        return m_nError;
    }

    // What the consumer gave back with Done, oldest first, appended to out. Waits until at least need
    // items are there (none: no wait), spinning first when spin is given; false when closed or failed
    // first with nothing given back.
    template <typename Out>
    bool TakeDone(Out& out, size_t need = 0, SpinBudget* spin = nullptr)
    {
        if (need > 0) {
            Kick();
            if (spin != nullptr) spin->Spin([this, need] { return DoneCount() >= need; });
        }
        std::unique_lock lock(m_mutex);
        if (m_done.size() < need && !m_bClosed && m_nError == 0) {
            m_nDoneNeed = need;
            Wait(lock, ProducerWait::Done);
        }
        TakeDoneLocked(out);
        return (!m_bClosed && m_nError == 0) || !out.empty();
    }
    // How many items wait in TakeDone's list, without locking.
    size_t DoneCount() const { return m_nDone.load(std::memory_order_acquire); }

    // Whether a side sleeps in a wait now (the consumer for items; the producer for room, idleness
    // or finished items), for tests and traces.
    bool ConsumerWaiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_bConsumerWaiting;
    }
    bool ProducerWaiting() const
    {
        std::lock_guard lock(m_mutex);
        return m_producerWait != ProducerWait::None;
    }

    // The consumer's failure, 0 while none.
    int Error() const
    {
        std::lock_guard lock(m_mutex);
        return m_nError;
    }

    // ---- The consumer's side.

    // Waits for the next item; its weight leaves the queue at once, but the queue is idle only once
    // the consumer comes back for another. False at the end, with End's code in *endCode, or once
    // closed.
    bool Pop(T& item, int* endCode = nullptr)
    {
        std::unique_lock lock(m_mutex);
        if (m_bTaking) {
            // Back for another: the one popped before is finished.
            m_bTaking = false;
            if (ProducerMayGo()) m_producer.notify_one();
        }
        WaitForItems(lock);
        if (m_bClosed || m_items.empty()) {
            if (endCode != nullptr) *endCode = m_bClosed ? 0 : m_nEndCode;
            return false;
        }
        item = std::move(m_items.front().item);
        m_nQueued -= m_items.front().weight;
        m_items.pop_front();
        m_bTaking = true;
        const bool wake = ProducerMayGo();
        lock.unlock();
        if (wake) m_producer.notify_one();
        return true;
    }

    // Waits for items and takes up to most of them into batch, an item for which alone() holds by
    // itself; they weigh in the queue until Done. False at the end or once closed.
    template <typename Alone>
    bool Take(std::vector<T>& batch, size_t most, Alone alone)
    {
        std::unique_lock lock(m_mutex);
        WaitForItems(lock);
        if (m_bClosed || m_items.empty()) return false;
        do {
            const bool single = alone(m_items.front().item);
            if (single && !batch.empty()) break;
            m_nQueued -= m_items.front().weight;
            m_nTaken += m_items.front().weight;
            batch.push_back(std::move(m_items.front().item));
            m_items.pop_front();
            if (single) break;
        } while (!m_items.empty() && batch.size() < most);
        m_bTaking = true;
        return true;
    }
    bool Take(std::vector<T>& batch, size_t most = 1)
    {
        return Take(batch, most, [](const T&) { return false; });
    }
    // The batch taken last is finished: its weight leaves the queue, and its items go back to the
    // producer (TakeDone), so that, for one, memory is let go of on the thread that made it.
    void Done(std::vector<T>& batch)
    {
        std::unique_lock lock(m_mutex);
        for (T& item : batch) m_done.push_back(std::move(item));
        batch.clear();
        m_nDone.store(m_done.size(), std::memory_order_release);
        m_nTaken = 0;
        m_bTaking = false;
        const bool wake = ProducerMayGo();
        lock.unlock();
        if (wake) m_producer.notify_one();
    }

    // The consumer cannot go on: every later push fails, and a wait for room or idleness ends,
    // with error (the first one stays). The consumer still takes what is queued.
    void Fail(int error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_nError == 0) m_nError = error;
        }
        m_producer.notify_one();
    }

    // Drops what is queued and opens an ended queue again, in a new epoch: an item made for an
    // older one is dropped when pushed.
    void Flush()
    {
        std::deque<Entry> items;
        {
            std::lock_guard lock(m_mutex);
            items.swap(m_items);
            m_nQueued = 0;
            m_bEnded = false;
            m_nEndCode = 0;
            ++m_nEpoch;
        }
        m_producer.notify_one();
    }

private:
    struct Entry {
        T item;
        size_t weight;
    };
    enum class ProducerWait { None, Room, RoomAfterEnd, Idle, Done };

    uint64_t Epoch() const
    {
        std::lock_guard lock(m_mutex);
        return m_nEpoch;
    }
    size_t Weight() const { return m_nQueued + m_nTaken; }
    bool Idle() const { return m_items.empty() && !m_bTaking; }
    // A push goes on: room, or it fails.
    bool RoomOrOver() const { return m_bClosed || m_bEnded || m_nError != 0 || Weight() < m_limits.capacity; }
    // Room, and a flush after an end.
    bool RoomAfterEnd() const { return m_bClosed || m_nError != 0 || (!m_bEnded && Weight() < m_limits.capacity); }

    // Whether the producer's wait is over; lock held.
    bool ProducerMayGo() const
    {
        switch (m_producerWait) {
        case ProducerWait::Room:
        case ProducerWait::RoomAfterEnd:
            return Weight() < m_limits.capacity && Weight() <= m_limits.roomAt && !m_bEnded;
        case ProducerWait::Idle:
            return Idle();
        case ProducerWait::Done:
            return m_done.size() >= m_nDoneNeed || m_nError != 0;
        case ProducerWait::None:
            break;
        }
        return false;
    }
    void Wait(std::unique_lock<std::mutex>& lock, ProducerWait what)
    {
        m_producerWait = what;
        m_producer.wait(lock, [this, what] {
            if (m_bClosed) return true;
            switch (what) {
            case ProducerWait::Room:
                return RoomOrOver();
            case ProducerWait::RoomAfterEnd:
                return RoomAfterEnd();
            case ProducerWait::Idle:
                return Idle() || m_nError != 0;
            default:
                return m_done.size() >= m_nDoneNeed || m_nError != 0;
            }
        });
        m_producerWait = ProducerWait::None;
    }

    bool Queue(std::unique_lock<std::mutex>& lock, T&& item, size_t weight)
    {
        if (m_bClosed || m_bEnded || m_nError != 0) return false;
        m_items.push_back(Entry{std::move(item), weight});
        m_nQueued += weight;
        const bool wake = m_bConsumerWaiting && m_nQueued >= m_limits.wakeAt;
        lock.unlock();
        if (wake) m_consumer.notify_one();
        return true;
    }

    void WaitForItems(std::unique_lock<std::mutex>& lock)
    {
        while (m_items.empty() && !m_bEnded && !m_bClosed) {
            m_bConsumerWaiting = true;
            m_consumer.wait(lock);
            m_bConsumerWaiting = false;
        }
    }

    template <typename Out>
    void TakeDoneLocked(Out& out)
    {
        for (T& item : m_done) out.push_back(std::move(item));
        m_done.clear();
        m_nDone.store(0, std::memory_order_relaxed);
    }

    const QueueLimits m_limits;
    mutable std::mutex m_mutex;
    std::condition_variable m_producer;  // waits for room, idleness or finished items
    std::condition_variable m_consumer;  // waits for items
    std::deque<Entry> m_items;           // guarded by m_mutex, as everything below
    std::deque<T> m_done;                // finished, for the producer
    std::atomic<size_t> m_nDone = 0;     // m_done's size, also read without the lock
    size_t m_nQueued = 0;                // weight in m_items
    size_t m_nTaken = 0;                 // weight in the consumer's hands, until Done
    size_t m_nDoneNeed = 0;              // the producer waits for this many finished items
    ProducerWait m_producerWait = ProducerWait::None;
    bool m_bConsumerWaiting = false;
    bool m_bTaking = false;  // a batch is taken and not done, or an item popped and the consumer not back
    bool m_bEnded = false;
    bool m_bClosed = false;
    int m_nEndCode = 0;
    int m_nError = 0;
    uint64_t m_nEpoch = 0;
};

}  // namespace kestrel
