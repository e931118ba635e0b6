// The MP4's writes on a thread of their own: the record loop reads, decodes and encodes, and hands
// over each packet; this thread passes them to libavformat in exactly the order they came, so the
// MP4 is the same as when one thread does everything.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "mp4out/mp4_output.h"

struct AVPacket;

namespace kestrel {

class MuxThread final : public PacketSink {
public:
    explicit MuxThread(Mp4Output& output);
    // Drops what was not written yet and ends the thread.
    ~MuxThread() override;
    MuxThread(const MuxThread&) = delete;
    MuxThread& operator=(const MuxThread&) = delete;

    bool Start();

    int AudioStreamIndex() const override { return m_nAudioIndex; }
    // Copies the packet (not reference-counted) and queues it; returns the first write error so far.
    int WritePacket(AVPacket* packet) override;

    // The first failed write, 0 while all went well; once set, nothing more is written.
    int WriteError() const { return m_nWriteError.load(); }
    // Waits until every queued packet has been written, then ends the thread.
    void Finish();

    // Packets handed to libavformat, by stream.
    int64_t VideoPacketsWritten() const { return m_nVideoWritten.load(); }
    int64_t AudioPacketsWritten() const { return m_nAudioWritten.load(); }

private:
    struct Item {
        std::vector<uint8_t> data;
        int64_t pts = 0, dts = 0, duration = 0;
        int flags = 0;
        int streamIndex = 0;
    };

    void Run();
    void WriteItem(Item& item, AVPacket* packet);
    void Stop();

    Mp4Output& m_output;
    const int m_nAudioIndex;
    const int m_nVideoIndex;

    std::mutex m_mutex;
    std::condition_variable m_ready;  // the writer waits for packets
    std::condition_variable m_room;   // the loop waits for room, and Finish for the end
    std::deque<Item> m_queue;         // guarded by m_mutex
    size_t m_nQueuedBytes = 0;        // guarded by m_mutex
    std::vector<std::vector<uint8_t>> m_spare;  // written packets' buffers, for reuse; guarded
    size_t m_nSpareBytes = 0;                    // guarded
    bool m_bWriting = false;  // the writer holds a batch; guarded
    bool m_bDone = false;     // no more packets come; guarded
    bool m_bQuit = false;     // drop what is left; guarded
    std::thread m_thread;

    std::atomic<int> m_nWriteError{0};
    std::atomic<int64_t> m_nVideoWritten{0};
    std::atomic<int64_t> m_nAudioWritten{0};
};

}  // namespace kestrel
