/*
 * Moves packet writing to a thread of its own behind a bounded queue. WritePacket copies a packet
 * into the queue; Run takes the whole queue, writes it without holding the lock and returns the
 * buffers as spares. m_ready wakes the writer, m_room a producer waiting for space. Finish lets
 * everything queued be handled before it joins, while Stop abandons what is still queued.
 */
#include "convert/mux_thread.h"

#include <cerrno>
#include <system_error>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace kestrel {

namespace {

// Enough to let reading run ahead of writing by a few frames at any bit rate, and bound memory.
constexpr size_t MAX_QUEUED_BYTES = 1024 * 1024;
constexpr size_t MAX_QUEUED = 256;
constexpr size_t MAX_SPARE_BYTES = 1024 * 1024;
// The writer is woken for a batch, not for every packet: a wake-up costs more than a small packet.
constexpr size_t WAKE_QUEUED = 32;
constexpr size_t WAKE_QUEUED_BYTES = 256 * 1024;

}  // namespace

MuxThread::MuxThread(Mp4Output& output)
    : m_output(output), m_nAudioIndex(output.AudioStreamIndex()), m_nVideoIndex(output.VideoStreamIndex())
{
}

MuxThread::~MuxThread() { Stop(); }

// On false there is no writer, and packets queued anyway would block once the limits are reached.
bool MuxThread::Start()
{
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void MuxThread::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_bDone = true;
    }
    m_ready.notify_one();
    m_room.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int MuxThread::WritePacket(AVPacket* packet)
{
    Item item;
    item.pts = packet->pts;
    item.dts = packet->dts;
    item.duration = packet->duration;
    item.flags = packet->flags;
    item.streamIndex = packet->stream_index;
    const auto size = static_cast<size_t>(packet->size);
    std::unique_lock lock(m_mutex);
    // An empty queue takes a packet of any size; otherwise one above 1 MiB would wait forever.
    // Quitting also lets the caller through, so Stop cannot leave it blocked.
    const auto room = [&] {
        return m_bQuit || m_queue.empty() || (m_queue.size() < MAX_QUEUED && m_nQueuedBytes + size <= MAX_QUEUED_BYTES);
    };
    if (!room()) {
        // The writer may be asleep below the wake thresholds: with one 100 KiB packet queued, a
        // 1000 KiB one finds no room, and without this call both threads would wait.
        m_ready.notify_one();
        m_room.wait(lock, room);
    }
    if (!m_spare.empty()) {
        item.data = std::move(m_spare.back());
        m_spare.pop_back();
        m_nSpareBytes -= item.data.capacity();
    }
    // The copy is made under the lock only to pick a buffer; the bytes go in outside it.
    lock.unlock();
    item.data.assign(packet->data, packet->data + size);
    lock.lock();
    m_nQueuedBytes += size;
    m_queue.push_back(std::move(item));
    const bool wake = !m_bWriting && (m_queue.size() >= WAKE_QUEUED || m_nQueuedBytes >= WAKE_QUEUED_BYTES);
    lock.unlock();
    if (wake) m_ready.notify_one();
    // An error here belongs to an earlier packet, as this one has only been queued.
    return m_nWriteError.load();
}

void MuxThread::WriteItem(Item& item, AVPacket* packet)
{
    packet->stream_index = item.streamIndex;
    packet->pts = item.pts;
    packet->dts = item.dts;
    packet->duration = item.duration;
    packet->flags = item.flags;
    packet->data = item.data.data();
    packet->size = static_cast<int>(item.data.size());
    if (item.streamIndex == m_nVideoIndex) ++m_nVideoWritten;
    if (item.streamIndex == m_nAudioIndex) ++m_nAudioWritten;
    const int ret = m_output.WritePacket(packet);
    // Keeps the first error, the cause, rather than those that follow it.
    if (ret < 0 && m_nWriteError.load() == 0) m_nWriteError = ret;
}

void MuxThread::Run()
{
    AVPacket* packet = av_packet_alloc();
    std::deque<Item> batch;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_bQuit || m_bDone || !m_queue.empty(); });
        // Quitting leaves at once; being done leaves only when the queue is empty.
        if (m_bQuit || (m_queue.empty() && m_bDone)) break;
        // batch is empty here, so producers get the full limits again while it is written.
        batch.swap(m_queue);
        m_nQueuedBytes = 0;
        m_bWriting = true;
        lock.unlock();
        m_room.notify_all();
        for (Item& item : batch) {
            // Nothing more can reach a file that refused bytes (full disk, removed drive).
            if (packet != nullptr && m_nWriteError.load() == 0) WriteItem(item, packet);
        }
        lock.lock();
        for (Item& item : batch) {
            // Buffers over the cap are freed by batch.clear: 900 KiB of spares plus 200 KiB
            // exceeds 1024 KiB.
            if (m_nSpareBytes + item.data.capacity() > MAX_SPARE_BYTES) continue;
            m_nSpareBytes += item.data.capacity();
            m_spare.push_back(std::move(item.data));
        }
        batch.clear();
        m_bWriting = false;
        // Without a packet the batches are still emptied, so producers do not block, and they
        // learn of it through this error.
        if (packet == nullptr && m_nWriteError.load() == 0) m_nWriteError = AVERROR(ENOMEM);
    }
    m_bWriting = false;
    lock.unlock();
    m_room.notify_all();
    av_packet_free(&packet);
}

void MuxThread::Finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_bDone = true;
    }
    m_ready.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace kestrel
