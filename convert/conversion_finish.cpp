#include "convert/conversion.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
}

#include "convert/conversion_resources.h"
#include "convert/naming.h"
#include "convert/video_timing.h"
#include "mp4out/av_problem.h"
#include "mp4out/part_file.h"
#include "mp4out/source_tag.h"

namespace kestrel {

void Conversion::NameSources()
{
    RecordSource& source = m_resources->source;
    // A clip ends before its recording does: the rest is read for the hash, as progress. A stop
    // does not wait for that: the clip is whole, its recording then named without a hash.
    const HashRest rest{m_request.stop, [this](uint64_t at) { ReportProgress(at); }};
    if (!m_outcome.stopped) source.FinishHash(&rest);
    std::vector<SourceEntry> sources;
    for (size_t i = 0; i < source.InputCount(); ++i) {
        m_outcome.inputSha256.push_back(source.InputHash(i));
        sources.push_back({LastComponent(source.InputPath(i)), source.InputHash(i)});
    }
    m_resources->output.NameSource(SourceTagText(sources));
}

void Conversion::Finish()
{
    Resources& p = *m_resources;
    LoopState& s = m_loop;
    ApplySound(s.sound->Finish());
    NoteSound();
    // Every sample is in; the packets that hold the last ones are still to be written.
    p.output.SetSoundSamples(p.gatheringTrack->SamplesIn());
    if (p.order->WriteError() == 0) p.gatheringTrack->Flush(p.packet.get());
    p.order->Finish();
    // What reached libavformat: after a failed write the rest was not handed on.
    const int64_t videonum = p.order->VideoPacketsWritten();
    TraceF(m_host, "totolnum = %d\n", static_cast<int>(videonum));
    m_outcome.videoPackets = videonum;
    m_outcome.audioPackets = p.order->AudioPacketsWritten();
    const double videoSeconds = s.videonum > 0 ? static_cast<double>(VideoPts(s.videonum - 1, s.framerate) + s.duration) / 1e6 : 0;
    const int64_t soundSamples = p.gatheringTrack->SamplesIn() - s.soundSkip;
    m_outcome.mediaSeconds = videonum > 0 ? std::max(videoSeconds, static_cast<double>(soundSamples) / 8000) : 0;
    m_outcome.bytesRead = p.source.Reader().Position();
    m_outcome.totalBytes = p.source.Reader().Size();
    m_outcome.result = s.formaterr ? ConversionResult::FormatError : ConversionResult::Converted;

    // A conversion that did not read its recording whole never takes the place of an earlier file.
    const bool earlier = p.output.FinalNameTaken();
    if (m_outcome.readErrno != 0) {
        // What could be read is not the recording: it must not pass for its conversion.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.result = ConversionResult::ReadError;
        m_outcome.problem = Problem::Read(m_outcome.readErrno, m_outcome.readErrorOffset);
        m_outcome.earlierKept = earlier;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    if (p.order->EncodeError() != 0) {
        // The sound would have a hole where the encoder failed: that is no conversion of it.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.result = ConversionResult::Failed;
        m_outcome.problem = Problem::Failure(Message::AacFailed);
        m_outcome.earlierKept = earlier;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    if (m_outcome.stopped && (videonum == 0 || earlier)) {
        // Stopped before its first frame, or over an earlier file: a partial MP4 would only replace
        // what the name held.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.earlierKept = earlier;
        return;
    }
    if (videonum == 0 && p.order->WriteError() == 0) {
        // No player shows an MP4 without a picture: a clip or a join that holds no frame.
        p.output.Abandon();
        m_resources.reset();
        m_outcome.result = ConversionResult::Refused;
        m_outcome.problem = Problem::Refusal(m_request.clip ? Message::ClipHoldsNoFrame : Message::NoFrameWritten);
        return;
    }
    // Where no file stood, what a stop converted is kept, marked as incomplete inside the MP4 so that
    // a later run converts it again.
    const unsigned percent = m_outcome.stopped ? MarkStopped() : 0;
    NameSources();
    p.output.HashWhenFinished(m_request.hashOutput);
    // A packet that never reached libavformat (memory ran short) fails the file as a write would.
    const int lost = p.order->WriteError();
    if (lost < 0) p.output.Abandon();
    const Problem writeError = lost < 0 ? LibavProblem(Problem::Kind::Failed, Message::WriteFailed, lost).WithPath(m_request.outputPath)
                                        : p.output.Finish(!m_outcome.stopped);
    m_outcome.outputSha256 = p.output.FinishedHash();
    m_resources.reset();
    if (m_outcome.stopped && writeError.error == EEXIST) {
        // An entry appeared under the name while it converted: that one stays.
        m_outcome.earlierKept = true;
        return;
    }
    m_outcome.incomplete = m_outcome.stopped && !writeError;

    // A file that lost packets or its trailer is not finished, whatever else the loop met.
    if (writeError) {
        const int code = writeError.error != 0 ? AVERROR(writeError.error) : writeError.libavError;
        TraceF(m_host, "Error occurred when writing output file: %d %s", code, AvErrorText(code).c_str());
        m_outcome.result = ConversionResult::Failed;
        m_outcome.problem = writeError;
        m_outcome.earlierKept = earlier;
        m_outcome.writeFailed = true;
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换失败", m_inName.c_str(), m_outName.c_str()));
        return;
    }
    m_outcome.written = true;
    ShowWrittenStatus(percent);
}

unsigned Conversion::MarkStopped()
{
    Resources& p = *m_resources;
    const RecordReader& reader = p.source.Reader();
    const auto percent = static_cast<unsigned>(reader.Size() > 0 ? reader.Position() * 100 / reader.Size() : 0);
    p.output.MarkIncomplete("stopped at " + std::to_string(percent) + "% of " +
                            LastComponent(p.source.InputPath(std::min(p.source.CurrentInput(), p.source.InputCount() - 1))));
    return percent;
}

void Conversion::ShowWrittenStatus(unsigned stoppedPercent)
{
    if (m_outcome.result == ConversionResult::FormatError)
        ShowStatus(FormatText("状态: 检测到 [%s] 格式不正确, 无法转换", m_request.inputPath.c_str()));
    else if (m_outcome.incomplete)
        // Scripts read the status lines: a stopped conversion never says it completed.
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换已停止, 只转换了前 %u%%", m_inName.c_str(), m_outName.c_str(), stoppedPercent));
    else
        ShowStatus(FormatText("状态: [%s] -> [%s] 转换完成", m_inName.c_str(), m_outName.c_str()));
}

}  // namespace kestrel
