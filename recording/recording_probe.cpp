#include "recording/recording_probe.h"

#include "recording/hevc_sps.h"

namespace kestrel {

std::string FirstRecordProblem(RecordReader& reader, uint8_t* databuff, RecordingInfo& info)
{
    info = RecordingInfo{};
    AvHead avhead;
    if (reader.ReadHeader(avhead) == 0) return "empty file";
    if (!avhead.IsWellFormed()) return "not a recording: bad first record header";
    if (reader.ReadPayload(databuff, avhead.length()) == 0) return "not a recording: first record has no payload";
    info.firstType = avhead.type();
    info.firstLength = avhead.length();
    info.frameRate = avhead.frameRate();
    if (avhead.type() == FRAME_H264_I) {
        ExtractSpsPps(databuff, info.spsPps, info.spsPpsSize);
        return "";
    }
    if (avhead.type() == FRAME_H265_I) {
        info.isHevc = true;
        // The muxer parses this frame's parameter sets for the track header; corrupt counts there
        // would keep it busy for minutes.
        if (!HevcParameterSetsAreSafe(databuff, avhead.length()))
            return "not a recording: the first key frame's parameter sets are corrupt";
        return "";
    }
    return "not a recording: does not begin with a video key frame";
}

}  // namespace kestrel
