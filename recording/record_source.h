// recording/: what a recording is (its records, their header, their sound) and how it is read.
//
// The records of one recording, or of several joined into one, as every reader of recordings
// meets them: the conversion, the description, clip planning and the benchmark. The reading rules
// live here once: what a recording must begin with, its frame rate, what ends an input quietly,
// what is malformed, what a read error is, and where salvaging resumes after damage.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/buffer_ref.h"
#include "common/problem.h"
#include "recording/avhead.h"
#include "recording/record_reader.h"
#include "recording/recording_probe.h"

namespace kestrel {

// The errno of a failed open told apart: the machine's limits fail a conversion, the rest refuse it.
bool IsEnvironmentError(int error);

struct RecordSourceOptions {
    bool salvage = false;      // damage is passed over to where whole records start again
    bool readAhead = false;    // each input is read ahead on a thread of its own
    bool headersOnly = false;  // payloads are passed over unread (planning from the headers)
    const std::atomic<bool>* stop = nullptr;  // ends a salvage scan that is still searching
    bool hash = false;         // each input's SHA-256 is taken from its bytes as they are read
};

enum class RecordEventKind {
    Record,      // a record that passes the reading rules, with its payload
    Malformed,   // a header that does not; its input ends there
    Damaged,     // salvaging: a stretch passed over (error set when reads kept failing in it); one
                 // that reaches the end, or whose search a stop cut short, ends its input
    ReadError,   // a read (or the opening) of the input failed; its input ends there
    InputEnded,  // the input ended quietly: no further header, or a record without payload
    End,         // no input is left
};

struct RecordEvent {
    RecordEventKind kind = RecordEventKind::End;
    size_t input = 0;
    int64_t number = 0;       // Record, Malformed: the record's number within its input, from 1
    uint64_t offset = 0;      // where within its input: the header, the stretch, the unreadable byte
    uint64_t length = 0;      // Damaged: the bytes passed over
    int error = 0;            // ReadError, and a Damaged stretch that could not be read: the errno
    // Damaged: the bytes of it that stayed unreadable, from the first of them.
    uint64_t unreadableOffset = 0;
    uint64_t unreadableLength = 0;
    int64_t videoBefore = 0;  // video records of its input before it, for its recorded time
    AvHead head;              // Record, Malformed
    // Record: head.length() payload bytes (what a short last record lacks reads as zero). In the
    // source's payload buffer, valid until the next event, or held by frame.
    uint8_t* data = nullptr;
    BufferRef frame;  // Record of video with frame buffers set: the reference that holds data
    // Record whose data lies in a block read ahead that its input's hash reads too: a change to
    // those bytes goes through hash->Changing first. dataOffset: where data lies in the input.
    FileHash* hash = nullptr;
    uint64_t dataOffset = 0;
};

class RecordSource {
public:
    RecordSource(std::vector<std::string> inputs, RecordSourceOptions options);
    RecordSource(const RecordSource&) = delete;
    RecordSource& operator=(const RecordSource&) = delete;

    // Video payloads that do not lie whole in a block read ahead are read into a buffer of this
    // size or more from get (null when there is none: a Failed problem). Without it they go to the
    // payload buffer as other records do.
    void SetFrameBuffers(std::function<AVBufferRef*(size_t size)> get) { m_getFrame = std::move(get); }

    // Opens the first input and reads its first record into the payload buffer: whether it can
    // begin a recording, what it says in info. Next then starts from that record.
    Problem Open(RecordingInfo& info);

    // The next event; its data stays valid until the next call.
    RecordEvent& Next();

    // Reading goes on at a record of the current input: offset, its number less one and the video
    // records before it (from a plan made with headersOnly).
    bool SeekTo(uint64_t offset, int64_t recordsBefore, int64_t videoBefore);

    // The recording's frame rate: its first header's, or a common camera rate where that is
    // unusable (0 or negative would give no timestamps at all).
    int FrameRate() const { return m_nFrameRate; }
    bool FrameRateWasUnusable() const { return m_bRateDefaulted; }
    // Recorded seconds of video of the current input before its current record.
    double InputSeconds(int64_t videoBefore) const { return static_cast<double>(videoBefore) / m_nFrameRate; }

    // Hashing: the SHA-256 (hex) of each input whose reading ended; what reading passed over (a
    // clip's outside, a malformed end) was read for it. Empty for an input not ended yet, or one
    // with a byte that could not be read.
    const std::string& InputHash(size_t input) const { return m_hashes[input]; }
    // Ends the current input's hash now, reading what is left of it, when reading stops early.
    void FinishHash(const HashRest* rest = nullptr);

    size_t InputCount() const { return m_inputs.size(); }
    const std::string& InputPath(size_t input) const { return m_inputs[input]; }
    size_t CurrentInput() const { return m_nInput; }
    // The current input's reader: how far it got, its size, its identity.
    const RecordReader& Reader() const { return m_reader; }
    uint8_t* Payload() { return m_payload.get(); }

private:
    enum class PayloadRead { Read, None, Failed, NoMemory };
    RecordEvent& ReadRecord();
    PayloadRead ReadPayload();
    RecordEvent& EndInput(RecordEventKind kind);
    // A read that failed at badOffset within the record at recordOffset.
    RecordEvent& ReadFailure(uint64_t recordOffset, uint64_t badOffset, int error);
    // Salvaging: the stretch from from up to where whole records start again, searched from
    // searchFrom on.
    RecordEvent& Damage(uint64_t from, int error, uint64_t searchFrom);

    const std::vector<std::string> m_inputs;
    const RecordSourceOptions m_options;
    std::function<AVBufferRef*(size_t)> m_getFrame;
    RecordReader m_reader;
    PayloadBuffer m_payload;
    std::vector<std::string> m_hashes;  // by input
    RecordEvent m_event;
    size_t m_nInput = 0;
    bool m_bStarted = false;
    bool m_bInputOpen = false;
    int64_t m_nRecords = 0;  // of the current input
    int64_t m_nVideo = 0;    // of the current input
    uint64_t m_nPos = 0;     // where the next header is, in headersOnly mode
    bool m_bEndAfterDamage = false;  // salvaging: a damaged stretch reached the input's end
    int m_nFrameRate = 25;
    bool m_bRateDefaulted = false;
};

}  // namespace kestrel
