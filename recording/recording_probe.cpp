/*
 * Judges a recording by its first record: the header, then the payload, then what its codec calls
 * for. HoldsRecording stops after the header.
 */
#include "recording/recording_probe.h"

#include "recording/hevc_sps.h"

namespace kestrel {

namespace {

Problem ReadFailure(const RecordReader& reader) { return Problem::Read(reader.Error(), reader.ErrorOffset()); }

}  // namespace

Problem CheckFirstRecord(RecordReader& reader, uint8_t* buffer, RecordingInfo& info)
{
    // ExtractSpsPps needs spsPps cleared by its caller.
    info = RecordingInfo{};
    AvHead avhead;
    const size_t header = reader.ReadHeader(avhead);
    // Tested before the count, so a failed read is not reported as an empty file.
    if (reader.Error() != 0) return ReadFailure(reader);
    if (header == 0) return Problem::Refusal(Message::EmptyFile);
    if (!avhead.IsWellFormed()) return Problem::Refusal(Message::BadFirstHeader);
    const size_t payload = reader.ReadPayload(buffer, avhead.length());
    if (reader.Error() != 0) return ReadFailure(reader);
    if (payload == 0) return Problem::Refusal(Message::FirstRecordEmpty);
    // Filled before the codec is judged, so even a NoKeyFrameFirst refusal leaves the record's
    // type and length in info.
    info.firstType = avhead.type();
    info.firstLength = avhead.length();
    info.frameRate = avhead.frameRate();
    if (avhead.type() == FRAME_H264_I) {
        // The scan can reach buffer byte 103 whatever the length, so a 40-byte payload needs zeros
        // behind it.
        ExtractSpsPps(buffer, info.spsPps, info.spsPpsSize);
        return {};
    }
    if (avhead.type() == FRAME_H265_I) {
        info.isHevc = true;
        // The muxer parses this frame's parameter sets for the track header; corrupt counts there
        // would keep it busy for minutes.
        if (!HevcParameterSetsAreSafe(buffer, avhead.length()))
            return Problem::Refusal(Message::ParameterSetsCorrupt);
        return {};
    }
    return Problem::Refusal(Message::NoKeyFrameFirst);
}

bool HoldsRecording(const std::string& path)
{
    RecordReader reader;
    if (reader.Open(path.c_str())) return false;
    AvHead head;
    // The count is compared first, so head is examined only after a full header was read.
    return reader.ReadHeader(head) == AVHEAD_SIZE && head.IsWellFormed();
}

}  // namespace kestrel
