#include "convert/packet_order.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

extern "C" {
#include <libavcodec/defs.h>
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

namespace kestrel {

namespace {

// How far reading may run ahead of the encoder: the loop waits for the oldest frame once this
// much video or this many frames wait behind it. A few seconds of recording either way.
constexpr size_t MAX_PENDING_BYTES = 1024 * 1024;
constexpr size_t MAX_PENDING_FRAMES = 32;
constexpr size_t KICK_BYTES = MAX_PENDING_BYTES / 2;
// The thread is woken for a few frames, not for each: a wake-up costs as much as encoding one.
constexpr size_t WAKE_FRAMES = 8;
// Held back by the video bytes, the loop waits for one frame, mostly 10 to 60 us; a sleep and the
// wake-up that ends it would cost the encoder more than the wait. Where waits outlast the spin
// (more busy threads than cores), it spins less.
constexpr auto SPIN_MAX = std::chrono::microseconds(100);
constexpr auto SPIN_MIN = std::chrono::microseconds(2);

// An AAC frame of one channel holds at most 6144 bits; libfaac's stay far below. A larger one is
// copied as it is.
constexpr size_t POOL_BYTES = 1024;

}  // namespace

int PacketOrder::Collector::WritePacket(AVPacket* packet)
{
    // The encoding thread allocates little per frame: packets are kept with the item, bytes come
    // from the pool.
    AVPacket* copy = nullptr;
    if (item->nPackets < item->packets.size()) {
        copy = item->packets[item->nPackets];
    } else if ((copy = av_packet_alloc()) != nullptr) {
        item->packets.push_back(copy);
    }
    int ret = copy == nullptr ? AVERROR(ENOMEM) : 0;
    const auto size = static_cast<size_t>(packet->size);
    AVBufferRef* buf = nullptr;
    if (ret == 0 && pool != nullptr && size + AV_INPUT_BUFFER_PADDING_SIZE <= POOL_BYTES)
        buf = av_buffer_pool_get(pool);
    if (buf != nullptr) {
        std::memcpy(buf->data, packet->data, size);
        std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        ret = av_packet_copy_props(copy, packet);
        copy->buf = buf;
        copy->data = buf->data;
        copy->size = packet->size;
    } else if (ret == 0) {
        ret = av_packet_ref(copy, packet);
    }
    av_packet_unref(packet);
    if (ret < 0) {
        if (copy != nullptr) av_packet_unref(copy);
        item->lost = true;
        return ret;
    }
    ++item->nPackets;
    return 0;
}

PacketOrder::PacketOrder(Mp4Output& output, AacEncoder& encoder)
    : m_output(output),
      m_nAudioIndex(output.AudioStreamIndex()),
      m_collector(output.AudioStreamIndex()),
      m_encodingTrack(encoder, m_collector, m_noTrace),
      m_queue(QueueLimits{SIZE_MAX, SIZE_MAX, WAKE_FRAMES}),
      m_spin(SPIN_MIN, SPIN_MAX)
{
}

PacketOrder::~PacketOrder()
{
    Stop();
    for (auto& item : m_pending) Recycle(std::move(item));
    for (auto& item : m_spare) {
        av_packet_free(&item->video);
        for (AVPacket*& p : item->packets) av_packet_free(&p);
    }
    av_packet_free(&m_pThreadPacket);
    // Buffers the muxer still holds go when it lets them go.
    av_buffer_pool_uninit(&m_pPool);
}

bool PacketOrder::Start()
{
    m_pThreadPacket = av_packet_alloc();
    m_pPool = av_buffer_pool_init(POOL_BYTES, nullptr);
    m_collector.pool = m_pPool;
    if (m_pThreadPacket == nullptr || !m_encodingTrack.Prepare()) return false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PacketOrder::Stop()
{
    m_queue.Close();
    if (m_thread.joinable()) m_thread.join();
}

void PacketOrder::Fail(int error)
{
    if (m_nWriteError == 0) m_nWriteError = error;
}

std::unique_ptr<PacketOrder::Item> PacketOrder::TakeSpare()
{
    if (m_spare.empty()) return std::make_unique<Item>();
    std::unique_ptr<Item> item = std::move(m_spare.back());
    m_spare.pop_back();
    return item;
}

void PacketOrder::Recycle(std::unique_ptr<Item> item)
{
    if (item->video != nullptr) av_packet_unref(item->video);
    for (size_t i = 0; i < item->nPackets; ++i) av_packet_unref(item->packets[i]);
    item->nPackets = 0;
    item->end = item->lost = false;
    item->encodeError = 0;
    item->isVideo = false;
    m_spare.push_back(std::move(item));
}

int PacketOrder::WritePacket(AVPacket* packet)
{
    std::unique_ptr<Item> item = TakeSpare();
    if (item->video == nullptr) item->video = av_packet_alloc();
    // A reference moves over; a packet without one is copied.
    int ret = item->video == nullptr ? AVERROR(ENOMEM) : 0;
    if (ret == 0 && packet->buf != nullptr) av_packet_move_ref(item->video, packet);
    else if (ret == 0) ret = av_packet_ref(item->video, packet);
    av_packet_unref(packet);
    if (ret < 0) {
        m_spare.push_back(std::move(item));
        Fail(ret);
        return ret;
    }
    item->isVideo = true;
    const size_t before = m_nPendingBytes;
    m_nPendingBytes += static_cast<size_t>(item->video->size);
    // Dense video reaches the byte limit before the encoder's batch of frames is full: the thread
    // is woken halfway there, so that it has the oldest frame encoded before the loop must wait.
    if (m_nPendingFrames > 0 && before < KICK_BYTES && m_nPendingBytes >= KICK_BYTES) m_queue.Kick();
    Queue(std::move(item), false);
    WriteReady(false);
    return m_nWriteError;
}

void PacketOrder::Frame(const int16_t* samples)
{
    std::unique_ptr<Item> item = TakeSpare();
    item->samples.assign(samples, samples + m_encodingTrack.FrameSamples());
    Queue(std::move(item), true);
    WriteReady(false);
}

void PacketOrder::End()
{
    std::unique_ptr<Item> item = TakeSpare();
    item->end = true;
    Queue(std::move(item), true);
}

void PacketOrder::Queue(std::unique_ptr<Item> item, bool encode)
{
    Item* raw = item.get();
    m_pending.push_back(std::move(item));
    if (!encode) return;
    ++m_nPendingFrames;
    m_queue.Push(raw);
    // The drain goes at once: nothing follows it to make up the thread's batch.
    if (raw->end) m_queue.Kick();
}

void PacketOrder::WriteReady(bool all)
{
    while (!m_pending.empty()) {
        Item& head = *m_pending.front();
        if (!head.isVideo) {
            if (!HeadEncoded(all)) return;
            m_encoded.pop_front();
            --m_nPendingFrames;
        } else {
            m_nPendingBytes -= static_cast<size_t>(head.video->size);
        }
        std::unique_ptr<Item> item = std::move(m_pending.front());
        m_pending.pop_front();
        // Nothing more can reach a file that refused bytes (full disk, removed drive).
        if (m_nWriteError == 0) WriteItem(*item);
        Recycle(std::move(item));
    }
}

bool PacketOrder::HeadEncoded(bool all)
{
    if (m_encoded.empty() && m_back.Count() > 0) m_back.TakeAll(m_encoded);
    if (!m_encoded.empty()) return true;
    const bool full = m_nPendingBytes > MAX_PENDING_BYTES || m_nPendingFrames > MAX_PENDING_FRAMES;
    if (!all && !full) return false;
    // Held back by the frame count, the loop is woken once half of the waiting frames are encoded
    // instead of for each: a wake-up per frame cost the encoder as much as a frame. Held back by the
    // video bytes (dense video, few frames waiting), it goes on at each frame, or the encoder would
    // run dry while the loop catches up; that wait is for one frame, so it first spins.
    const bool byCount = !all && m_nPendingFrames > MAX_PENDING_FRAMES;
    const size_t need = byCount ? (m_nPendingFrames + 1) / 2 : 1;
    m_queue.Kick();
    if (!byCount) m_spin.Spin([this] { return m_back.Count() > 0; });
    m_back.TakeAll(m_encoded, need);
    return !m_encoded.empty();
}

void PacketOrder::WriteItem(Item& item)
{
    if (item.lost) Fail(AVERROR(ENOMEM));
    // A hole in the sound is no conversion of it.
    if (item.encodeError != 0) {
        if (m_nEncodeError == 0) m_nEncodeError = item.encodeError;
        Fail(AVERROR_EXTERNAL);
        return;
    }
    if (item.isVideo) {
        ++m_nVideoWritten;
        const int ret = m_output.WritePacket(item.video);
        if (ret < 0) Fail(ret);
        return;
    }
    for (size_t i = 0; i < item.nPackets; ++i) {
        if (m_nWriteError != 0) break;
        AVPacket* p = item.packets[i];
        ++m_nAudioWritten;
        const int ret = m_output.WritePacket(p);
        if (ret < 0) Fail(ret);
    }
}

void PacketOrder::Run()
{
    std::vector<Item*> taken;
    while (m_queue.Take(taken)) {
        Item* item = taken.front();
        m_collector.item = item;
        if (item->end) m_encodingTrack.DrainEncoder(m_pThreadPacket);
        else m_encodingTrack.EncodeFrame(item->samples.data(), m_pThreadPacket);
        item->encodeError = m_encodingTrack.EncodeError();
        taken.clear();
        m_queue.Done();
        m_back.Push(item);
    }
    m_back.End();
}

void PacketOrder::Finish()
{
    WriteReady(true);
    Stop();
}

}  // namespace kestrel
