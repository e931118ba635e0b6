// The packets of one conversion in record order. The sound's frames are encoded on a thread of
// their own while the record loop goes on reading; every packet, video or audio, still reaches
// the MP4 on the loop's thread at the place a single thread would have written it, so the file is
// the same.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "common/bounded_queue.h"
#include "common/spin_budget.h"
#include "mp4out/aac_encoder.h"
#include "mp4out/aac_track.h"
#include "mp4out/mp4_output.h"
#include "common/trace.h"

struct AVBufferPool;
struct AVPacket;

namespace kestrel {

class PacketOrder final : public PacketSink, public FrameHandoff {
public:
    PacketOrder(Mp4Output& output, AacEncoder& encoder);
    // Drops what was not written yet and ends the thread.
    ~PacketOrder() override;
    PacketOrder(const PacketOrder&) = delete;
    PacketOrder& operator=(const PacketOrder&) = delete;

    // Prepares the encoding thread's track and starts the thread; false when either fails.
    bool Start();

    int AudioStreamIndex() const override { return m_nAudioIndex; }
    // A video packet: queued behind the frames before it (a reference-counted packet as it is,
    // any other as a copy), then whatever is ready is written. Returns the first write error.
    int WritePacket(AVPacket* packet) override;
    // A frame of the sound, in order: encoded on the thread, written in its place.
    void Frame(const int16_t* samples) override;
    void End() override;

    // Writes everything still queued, waiting for the thread's last frames, and ends the thread.
    void Finish();
    // Ends the writing as a failed write would: nothing more reaches the file.
    void Fail(int error);
    // The first failed write, 0 while all went well. A failure of the encoder is one too: nothing
    // more is written, and EncodeError() says so.
    int WriteError() const { return m_nWriteError; }
    // What the encoder returned when it failed, 0 while it did not.
    int EncodeError() const { return m_nEncodeError; }

    // Packets handed to libavformat, by stream.
    int64_t VideoPacketsWritten() const { return m_nVideoWritten; }
    int64_t AudioPacketsWritten() const { return m_nAudioWritten; }

private:
    // One place in the order: a video packet, or a frame to encode (or the encoder's drain) and
    // the packets that came of it.
    struct Item {
        bool isVideo = false;
        AVPacket* video = nullptr;  // kept, blank, by a recycled item
        bool end = false;
        bool lost = false;  // audio: a packet could not be kept
        int encodeError = 0;  // audio: the encoder failed on it (or before it)
        std::vector<int16_t> samples;
        std::vector<AVPacket*> packets;  // the first nPackets hold packets, the rest are kept blank
        size_t nPackets = 0;
    };
    // What the encoding track writes is kept with the item being encoded.
    class Collector final : public PacketSink {
    public:
        explicit Collector(int audioIndex) : m_nAudioIndex(audioIndex) {}
        int AudioStreamIndex() const override { return m_nAudioIndex; }
        int WritePacket(AVPacket* packet) override;
        Item* item = nullptr;
        AVBufferPool* pool = nullptr;

    private:
        const int m_nAudioIndex;
    };

    std::unique_ptr<Item> TakeSpare();
    void Queue(std::unique_ptr<Item> item, bool encode);
    // Writes the items at the head that are ready; waits for the thread while too much is queued,
    // or, with all, until everything is written.
    void WriteReady(bool all);
    // Whether the frame at the head is encoded, waiting for it as WriteReady says.
    bool HeadEncoded(bool all);
    void WriteItem(Item& item);
    void Recycle(std::unique_ptr<Item> item);
    void Run();
    void Stop();

    Mp4Output& m_output;
    const int m_nAudioIndex;
    Collector m_collector;
    NullTrace m_noTrace;
    // The thread's: encodes the frames the conversion's own track gathers and hands over (Frame),
    // stamps and collects their packets.
    AudioTrack m_encodingTrack;
    AVPacket* m_pThreadPacket = nullptr;
    AVBufferPool* m_pPool = nullptr;  // the sound's packet bytes

    std::deque<std::unique_ptr<Item>> m_pending;  // record order; the loop's thread only
    std::vector<std::unique_ptr<Item>> m_spare;   // the loop's thread only
    size_t m_nPendingBytes = 0;                   // video bytes in m_pending
    size_t m_nPendingFrames = 0;                  // frames in m_pending

    // Frames to the thread, which gives each back encoded through m_back: the oldest first, so the
    // first one it gives back is always the oldest frame waiting in m_pending.
    BoundedQueue<Item*> m_queue;
    BoundedQueue<Item*> m_back;   // ended by the thread as it ends
    std::deque<Item*> m_encoded;  // given back, not yet written; the loop's thread only
    SpinBudget m_spin;            // the loop's thread only
    std::thread m_thread;

    int m_nWriteError = 0;
    int m_nEncodeError = 0;
    int64_t m_nVideoWritten = 0;
    int64_t m_nAudioWritten = 0;
};

}  // namespace kestrel
