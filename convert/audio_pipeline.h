// AAC encoding on a thread of its own beside the record loop. The loop decodes the audio records
// and hands over whole frames; every packet, video or audio, still reaches the output at the place
// in the sequence of writes it had when one thread did everything, so the MP4 is the same.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mp4out/aac_encoder.h"
#include "mp4out/aac_track.h"
#include "mp4out/mp4_output.h"
#include "mp4out/trace.h"
#include "recording/avhead.h"

struct AVPacket;

namespace kestrel {

class AudioPipeline {
public:
    // packet: the conversion's one packet, used for every write to output.
    AudioPipeline(AacEncoder& encoder, PacketSink& output, AVPacket* packet, TraceSink& trace);
    ~AudioPipeline();
    AudioPipeline(const AudioPipeline&) = delete;
    AudioPipeline& operator=(const AudioPipeline&) = delete;

    // Sizes the audio track from the open encoder; false when memory is short.
    bool Prepare();

    // The packet (filled for the video stream, its data not reference-counted) goes out now, or as
    // a copy once the audio records before it have been encoded.
    void WriteVideo(AVPacket* packet);
    // Decodes one A-law or ADPCM record; the frames it completes go to the encoding thread.
    void EncodeAudio(const AvHead& avhead, const uint8_t* payload);
    // Writes whatever is ready without waiting.
    void WriteReady();
    // Encodes the sound's rest (AudioTrack::Flush) and writes everything still pending, in order.
    void Finish();
    // Drops what is pending, after a write failed: nothing more can reach the file.
    void Abandon();

    int64_t AudioPacketsWritten() const { return m_nAudioWritten; }
    int64_t SamplesIn() const { return m_track.SamplesIn(); }

private:
    struct EncodedPacket {
        std::vector<uint8_t> data;
        int64_t pts = 0;
        int64_t dts = 0;
        int64_t duration = 0;
    };
    // One write's worth of output, in order: a video packet, or an AAC frame to encode (or the
    // encoder's held frames at the end) and the packets that came of it.
    struct Item {
        bool audio = false;
        bool end = false;
        bool done = false;  // audio: encoded (guarded by m_mutex)
        std::vector<uint8_t> payload;  // video: the packet's bytes
        std::vector<int16_t> samples;  // audio: one frame
        int64_t pts = 0, dts = 0, duration = 0;
        int flags = 0;
        int streamIndex = 0;
        std::vector<EncodedPacket> packets;
    };
    // Whole frames from the record loop's audio track become items.
    class Frames final : public FrameSink {
    public:
        explicit Frames(AudioPipeline& pipeline) : m_pipeline(pipeline) {}
        void Frame(const int16_t* samples) override;
        void End() override;

    private:
        AudioPipeline& m_pipeline;
    };
    // What the encoding thread's track writes is kept with the item it came from.
    class Collector final : public PacketSink {
    public:
        explicit Collector(const PacketSink& output) : m_output(output) {}
        int AudioStreamIndex() const override { return m_output.AudioStreamIndex(); }
        int WritePacket(AVPacket* packet) override;
        Item* m_item = nullptr;

    private:
        const PacketSink& m_output;
    };

    void Submit(std::unique_ptr<Item> item);
    void Run();
    void WriteItem(Item& item);
    // Writes the items at the head of the queue that are complete; with wait, all of them.
    void WriteHead(bool wait);
    std::unique_ptr<Item> TakeSpare();
    void Recycle(std::unique_ptr<Item> item);
    void StopThread();

    PacketSink& m_output;
    AVPacket* m_packet;
    TraceSink& m_trace;
    Collector m_collector;
    Frames m_frames;
    AudioTrack m_track;        // the record loop's: decodes and gathers
    NullTrace m_noTrace;
    AudioTrack m_encodeTrack;  // the encoding thread's: encodes, stamps and collects

    std::mutex m_mutex;
    std::condition_variable m_work;   // the encoding thread waits for records
    std::condition_variable m_doneCv; // the record loop waits for encoded records
    std::deque<Item*> m_toEncode;     // guarded by m_mutex
    bool m_bQuit = false;             // guarded by m_mutex
    std::thread m_thread;

    std::deque<std::unique_ptr<Item>> m_pending;  // record order; only the record loop's thread
    std::vector<std::unique_ptr<Item>> m_spare;   // items to reuse, with their buffers
    size_t m_nPendingBytes = 0;
    size_t m_nSpareBytes = 0;  // buffer capacity kept in m_spare
    AVPacket* m_pWorkerPacket = nullptr;          // the encoding thread's own
    int64_t m_nAudioWritten = 0;
};

}  // namespace kestrel
