#include "recording/record_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "recording/resync.h"

namespace kestrel {

bool IsEnvironmentError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// m_inputs is declared before m_hashes and so is initialised first; the size has to come from the
// member, as the parameter has been moved from by then.
RecordSource::RecordSource(std::vector<std::string> inputs, RecordSourceOptions options)
    : m_inputs(std::move(inputs)), m_options(options), m_hashes(m_inputs.size())
{
}

namespace {

// A machine that ran short fails the conversion; anything else about the file refuses it.
Problem OpenProblem(Problem problem)
{
    if (problem.error == ENOMEM) return Problem::OutOfMemory();
    if (IsEnvironmentError(problem.error)) problem.kind = Problem::Kind::Failed;
    return problem;
}

}  // namespace

Problem RecordSource::Open(RecordingInfo& info)
{
    info = RecordingInfo{};
    if (!m_payload) m_payload = AllocatePayloadBuffer();
    if (!m_payload) return Problem::OutOfMemory();
    if (m_inputs.empty()) return Problem::Refusal(Message::NoRecordingGiven);
    m_bStarted = true;
    m_nInput = 0;
    if (m_options.readAhead) m_reader.EnableReadAhead();
    if (m_options.hash) m_reader.EnableHash();
    if (Problem problem = m_reader.Open(m_inputs[0].c_str())) return OpenProblem(std::move(problem));
    const Problem first = CheckFirstRecord(m_reader, m_payload.get(), info);
    if (first.kind == Problem::Kind::ReadError) return first;
    m_nFrameRate = info.frameRate > 0 ? info.frameRate : DEFAULT_FRAME_RATE;
    m_bRateDefaulted = info.frameRate <= 0;
    // Even a refused recording can be read on, to describe it.
    m_bInputOpen = true;
    SeekTo(0, 0, 0);
    return first;
}

bool RecordSource::SeekTo(uint64_t offset, int64_t recordsBefore, int64_t videoBefore)
{
    m_nRecords = recordsBefore;
    m_nVideo = videoBefore;
    m_nPos = offset;
    m_bEndAfterDamage = false;
    return m_options.headersOnly || m_reader.SeekTo(offset);
}

RecordEvent& RecordSource::Next()
{
    m_event.frame.reset();
    m_event.data = nullptr;
    m_event.hash = nullptr;
    m_event.error = 0;
    m_event.length = 0;
    m_event.unreadableOffset = 0;
    m_event.unreadableLength = 0;
    while (!m_bInputOpen) {
        const size_t next = m_bStarted ? m_nInput + 1 : 0;
        m_bStarted = true;
        if (next >= m_inputs.size()) {
            m_nInput = m_inputs.size();
            m_event.kind = RecordEventKind::End;
            return m_event;
        }
        m_nInput = next;
        m_event.input = next;
        if (m_options.readAhead) m_reader.EnableReadAhead();
        if (m_options.hash) m_reader.EnableHash();
        // Its first record was checked before; opening it again may still fail.
        if (const Problem problem = m_reader.Open(m_inputs[next].c_str())) {
            m_event.kind = RecordEventKind::ReadError;
            m_event.offset = 0;
            m_event.error = problem.error != 0 ? problem.error : EIO;
            return m_event;
        }
        SeekTo(0, 0, 0);
        m_bInputOpen = true;
    }
    return ReadRecord();
}

void RecordSource::FinishHash(const HashRest* rest)
{
    if (m_bInputOpen && m_nInput < m_hashes.size()) m_hashes[m_nInput] = m_reader.FinishHash(rest);
}

RecordEvent& RecordSource::EndInput(RecordEventKind kind)
{
    // An input that could not be read to its end has no hash.
    if (kind != RecordEventKind::ReadError) FinishHash();
    m_bInputOpen = false;
    m_event.kind = kind;
    return m_event;
}

RecordEvent& RecordSource::ReadFailure(uint64_t recordOffset, uint64_t badOffset, int error)
{
    if (!m_options.salvage) {
        m_event.offset = badOffset;
        m_event.error = error;
        return EndInput(RecordEventKind::ReadError);
    }
    // What stays unreadable is passed over, and the search for whole records starts behind it.
    const uint64_t readable = m_reader.SkipUnreadable(badOffset, nullptr, m_options.stop);
    Damage(recordOffset, error, readable);
    m_event.unreadableOffset = badOffset;
    m_event.unreadableLength += readable - badOffset;
    return m_event;
}

RecordEvent& RecordSource::Damage(uint64_t from, int error, uint64_t searchFrom)
{
    int readError = 0;
    uint64_t unreadableAt = 0;
    uint64_t unreadable = 0;
    const uint64_t start = std::max(searchFrom, from + 1) - 1;
    // Never before from: a read that failed past the size the file had when opened.
    const uint64_t next =
        std::max(from, FindNextRecord(m_reader, start, m_options.stop, &readError, &unreadableAt, &unreadable));
    m_event.unreadableOffset = unreadableAt;
    m_event.unreadableLength = unreadable;
    m_event.kind = RecordEventKind::Damaged;
    m_event.offset = from;
    m_event.length = next - from;
    m_event.error = error != 0 ? error : readError;
    m_event.videoBefore = m_nVideo;
    // A stop cuts the search short: reading has not got past the stretch, whose end is not known.
    const bool stopped = m_options.stop != nullptr && m_options.stop->load();
    m_nPos = stopped ? from : next;
    if (!m_options.headersOnly) m_reader.SeekTo(m_nPos);
    // Nothing is left to read behind a stretch that reaches the end: reading there again would meet
    // the same unreadable bytes, for ever.
    m_bEndAfterDamage = stopped || next >= m_reader.Size();
    return m_event;
}

RecordSource::PayloadRead RecordSource::ReadPayload()
{
    const AvHead& head = m_event.head;
    const uint32_t length = head.length();
    if (m_options.headersOnly) {
        // m_nPos now points behind the payload, and m_nPos - length is where the payload starts.
        // One byte of it inside the file is enough, which matches the rule for payloads that are
        // really read.
        m_nPos += AVHEAD_SIZE + length;
        return length > 0 && m_nPos - length < m_reader.Size() ? PayloadRead::Read : PayloadRead::None;
    }
    if (length == 0) return PayloadRead::None;
    m_event.data = m_payload.get();
    // The offset is noted before TakePayload, which moves the reading position when it succeeds.
    if (IsVideoType(head.type()) && m_getFrame) {
        // Where the frame lies whole in what was read ahead, it is referred to there.
        m_event.dataOffset = m_reader.Position();
        m_event.frame.reset(m_reader.TakePayload(length, &m_event.data, &m_event.hash));
        if (m_event.frame) return PayloadRead::Read;
        m_event.frame.reset(m_getFrame(length + PAYLOAD_PADDING));
        if (!m_event.frame) return PayloadRead::NoMemory;
        // Only the padding needs clearing here: the reader zeroes whatever part of the declared
        // length it cannot deliver.
        std::memset(m_event.frame->data + length, 0, PAYLOAD_PADDING);
        m_event.data = m_event.frame->data;
    }
    const size_t got = m_reader.ReadPayload(m_event.data, length);
    if (m_reader.Error() != 0) return PayloadRead::Failed;
    return got > 0 ? PayloadRead::Read : PayloadRead::None;
}

RecordEvent& RecordSource::ReadRecord()
{
    RecordEvent& e = m_event;
    e.input = m_nInput;
    if (m_bEndAfterDamage) return EndInput(RecordEventKind::InputEnded);
    const uint64_t offset = m_options.headersOnly ? m_nPos : m_reader.Position();
    size_t got = 0;
    int error = 0;
    uint64_t badOffset = 0;
    if (m_options.headersOnly) {
        e.head.Clear();
        got = m_reader.PeekAt(offset, e.head.bytes, AVHEAD_SIZE, &error);
        badOffset = offset + got;
    } else {
        got = m_reader.ReadHeader(e.head);
        error = m_reader.Error();
        badOffset = m_reader.ErrorOffset();
    }
    if (error != 0) return ReadFailure(offset, badOffset, error);
    if (got == 0) return EndInput(RecordEventKind::InputEnded);
    e.number = ++m_nRecords;
    e.offset = offset;
    e.videoBefore = m_nVideo;
    const bool salvage = m_options.salvage;
    if (!e.head.IsWellFormed()) return salvage ? Damage(offset, 0, offset) : EndInput(RecordEventKind::Malformed);
    switch (ReadPayload()) {
    case PayloadRead::Read:
        break;
    case PayloadRead::None:
        // A record without payload ends a recording only as the last thing in it: with more behind
        // it, it is a malformed record; where damage is looked for, it is damage.
        e.frame.reset();
        if (salvage) return Damage(offset, 0, offset);
        return EndInput(e.head.length() == 0 && offset + AVHEAD_SIZE < m_reader.Size() ? RecordEventKind::Malformed
                                                                                       : RecordEventKind::InputEnded);
    case PayloadRead::Failed:
        e.frame.reset();
        return ReadFailure(offset, m_reader.ErrorOffset(), m_reader.Error());
    case PayloadRead::NoMemory:
        e.offset = offset;
        e.error = ENOMEM;
        return EndInput(RecordEventKind::ReadError);
    }
    if (IsVideoType(e.head.type())) ++m_nVideo;
    e.kind = RecordEventKind::Record;
    return e;
}

}  // namespace kestrel
