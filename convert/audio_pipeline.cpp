/*
 * Encodes sound on a worker thread while packets still reach the output in the order they were
 * submitted. m_track turns records into frames, which come back through Frames and wait in
 * m_pending among the video packets. The worker encodes them through m_encodeTrack into each
 * item's own packet list, and WriteHead writes items from the front. The calling side alone
 * touches m_pending and the output; the mutex guards m_toEncode, m_bQuit and done. Prepare comes
 * before any audio, Finish or Abandon last.
 */
#include "convert/audio_pipeline.h"

#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

namespace kestrel {

namespace {

// Enough records in flight to keep the encoder busy; beyond that the loop waits, which bounds
// the memory the copies take.
constexpr size_t MAX_PENDING = 128;
constexpr size_t MAX_PENDING_BYTES = 1024 * 1024;
// Buffers kept for reuse; beyond this a used item is freed, so a few large frames do not stay.
constexpr size_t MAX_SPARE_BYTES = 512 * 1024;

}  // namespace

// Runs on the worker, so it only copies the packet into the item Run has set; one item may gather
// none or several. WriteItem adds the stream index and flags.
int AudioPipeline::Collector::WritePacket(AVPacket* packet)
{
    EncodedPacket out;
    out.data.assign(packet->data, packet->data + packet->size);
    out.pts = packet->pts;
    out.dts = packet->dts;
    out.duration = packet->duration;
    m_item->packets.push_back(std::move(out));
    return 0;
}

AudioPipeline::AudioPipeline(AacEncoder& encoder, PacketSink& output, AVPacket* packet, TraceSink& trace)
    : m_output(output),
      m_packet(packet),
      m_trace(trace),
      m_collector(output),
      m_frames(*this),
      m_track(encoder, output, trace),
      m_encodeTrack(encoder, m_collector, m_noTrace)
{
    m_track.SendFramesTo(&m_frames);
}

void AudioPipeline::Frames::Frame(const int16_t* samples)
{
    std::unique_ptr<Item> item = m_pipeline.TakeSpare();
    item->audio = true;
    // Copied because the worker reads the samples after this call has returned.
    item->samples.assign(samples, samples + m_pipeline.m_track.FrameSamples());
    m_pipeline.Submit(std::move(item));
}

// The end travels through the same queue as the frames, so the encoder is drained only after every
// earlier frame has gone into it.
void AudioPipeline::Frames::End()
{
    std::unique_ptr<Item> item = m_pipeline.TakeSpare();
    item->audio = true;
    item->end = true;
    m_pipeline.Submit(std::move(item));
}

AudioPipeline::~AudioPipeline()
{
    StopThread();
    av_packet_free(&m_pWorkerPacket);
}

// Items not yet started are dropped and never become done, so nothing may wait for them
// afterwards. m_bQuit stays set: no audio may be submitted after this. A second call finds no
// thread to join.
void AudioPipeline::StopThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_toEncode.clear();
    }
    m_work.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

bool AudioPipeline::Prepare()
{
    m_pWorkerPacket = av_packet_alloc();
    return m_pWorkerPacket != nullptr && m_track.Prepare() && m_encodeTrack.Prepare();
}

std::unique_ptr<AudioPipeline::Item> AudioPipeline::TakeSpare()
{
    if (m_spare.empty()) return std::make_unique<Item>();
    std::unique_ptr<Item> item = std::move(m_spare.back());
    m_spare.pop_back();
    m_nSpareBytes -= item->payload.capacity();
    item->packets.clear();
    // A done flag left from the last use would let WriteHead write the item before it is encoded.
    item->done = false;
    item->end = false;
    return item;
}

void AudioPipeline::Recycle(std::unique_ptr<Item> item)
{
    // With 400 KiB kept, an item of 150 KiB would make 550 and is freed instead.
    if (m_nSpareBytes + item->payload.capacity() > MAX_SPARE_BYTES) return;
    m_nSpareBytes += item->payload.capacity();
    m_spare.push_back(std::move(item));
}

void AudioPipeline::WriteVideo(AVPacket* packet)
{
    // With nothing waiting, no earlier sound can be overtaken, so the packet goes out without a
    // copy.
    if (m_pending.empty()) {
        m_output.WritePacket(packet);
        return;
    }
    std::unique_ptr<Item> item = TakeSpare();
    item->audio = false;
    item->payload.assign(packet->data, packet->data + packet->size);
    item->pts = packet->pts;
    item->dts = packet->dts;
    item->duration = packet->duration;
    item->flags = packet->flags;
    item->streamIndex = packet->stream_index;
    m_nPendingBytes += item->payload.size();
    m_pending.push_back(std::move(item));
    if (m_pending.size() >= MAX_PENDING || m_nPendingBytes >= MAX_PENDING_BYTES) WriteHead(false);
}

void AudioPipeline::EncodeAudio(const AvHead& avhead, const uint8_t* payload)
{
    m_track.EncodeAudioRecord(avhead, payload, m_packet);
}

void AudioPipeline::Submit(std::unique_ptr<Item> item)
{
    // Started by the first frame of sound, so a conversion without sound runs no worker.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    {
        std::lock_guard lock(m_mutex);
        // The worker gets a bare pointer; m_pending owns the item and must hold it until done is
        // seen.
        m_toEncode.push_back(item.get());
    }
    m_work.notify_one();
    m_nPendingBytes += item->payload.size();
    m_pending.push_back(std::move(item));
    if (m_pending.size() >= MAX_PENDING || m_nPendingBytes >= MAX_PENDING_BYTES) WriteHead(false);
}

void AudioPipeline::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_bQuit || !m_toEncode.empty(); });
        if (m_bQuit) return;
        Item* item = m_toEncode.front();
        m_toEncode.pop_front();
        // Encoding runs unlocked so that submitting can go on; until done is set, the item's
        // samples and packets are the worker's alone.
        lock.unlock();
        m_collector.m_item = item;
        if (item->end)
            m_encodeTrack.DrainEncoder(m_pWorkerPacket);
        else
            m_encodeTrack.EncodeFrame(item->samples.data(), m_pWorkerPacket);
        lock.lock();
        item->done = true;
        m_doneCv.notify_one();
    }
}

// m_packet only borrows the item's bytes, so the item is recycled after this returns and not
// before.
void AudioPipeline::WriteItem(Item& item)
{
    if (!item.audio) {
        m_packet->stream_index = item.streamIndex;
        m_packet->pts = item.pts;
        m_packet->dts = item.dts;
        m_packet->duration = item.duration;
        m_packet->flags = item.flags;
        m_packet->data = item.payload.data();
        m_packet->size = static_cast<int>(item.payload.size());
        m_output.WritePacket(m_packet);
        return;
    }
    for (EncodedPacket& p : item.packets) {
        m_packet->stream_index = m_output.AudioStreamIndex();
        m_packet->pts = p.pts;
        m_packet->dts = p.dts;
        m_packet->duration = p.duration;
        m_packet->flags = 0;
        m_packet->data = p.data.data();
        m_packet->size = static_cast<int>(p.data.size());
        m_output.WritePacket(m_packet);
        ++m_nAudioWritten;
    }
}

// Stops at the first audio item that is not ready, which also holds back the video behind it and
// so keeps the order. The limits are checked again for each item: at 128 pending it waits for the
// head and writes it, then at 127, if under the byte limit, it returns at the next unfinished one.
void AudioPipeline::WriteHead(bool wait)
{
    while (!m_pending.empty()) {
        Item& head = *m_pending.front();
        if (head.audio) {
            std::unique_lock lock(m_mutex);
            // Full queue or the end: wait for the encoder; otherwise only take what is ready.
            const bool full = m_pending.size() >= MAX_PENDING || m_nPendingBytes >= MAX_PENDING_BYTES;
            if (!head.done && !wait && !full) return;
            m_doneCv.wait(lock, [&head] { return head.done; });
        }
        WriteItem(head);
        m_nPendingBytes -= head.payload.size();
        Recycle(std::move(m_pending.front()));
        m_pending.pop_front();
    }
}

void AudioPipeline::WriteReady() { WriteHead(false); }

void AudioPipeline::Finish()
{
    // The rest of the sound as a padded frame, then the encoder's held frames; nothing without sound.
    m_track.Flush(m_packet);
    // Must come before StopThread, which would throw away frames still queued for the encoder.
    WriteHead(true);
    StopThread();
}

void AudioPipeline::Abandon()
{
    // The worker may still be filling an item that m_pending owns, so it is joined before the
    // items are freed.
    StopThread();
    m_pending.clear();
    m_nPendingBytes = 0;
}

}  // namespace kestrel
