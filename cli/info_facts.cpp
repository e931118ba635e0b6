#include "cli/info_facts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "cli/problem_text.h"
#include "convert/first_frame.h"
#include "recording/clip_plan.h"
#include "recording/record_source.h"
#include "recording/sound_timeline.h"

namespace kestrel::cli {

namespace {

struct ParserFree {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// libavcodec's parser reads each video record's parameter sets and slice headers: picture type
// and picture order, without decoding a picture.
class VideoParser {
public:
    explicit VideoParser(bool hevc)
        : m_parser(av_parser_init(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264)),
          m_ctx(avcodec_alloc_context3(nullptr))
    {
        // Each record is one whole access unit: no need to wait for the next one to see its end.
        if (m_parser) m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }

    void Parse(const uint8_t* data, uint32_t size, bool key, RecordingFacts& facts)
    {
        if (!m_parser || !m_ctx) return;
        uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(m_parser.get(), m_ctx.get(), &out, &outSize, data, static_cast<int>(size), AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (m_parser->pict_type == AV_PICTURE_TYPE_B) ++facts.bPictures;
        const int order = m_parser->output_picture_number;
        // Picture order counts start again at every key frame; within a run, a picture shown
        // before one decoded earlier means the two orders differ.
        if (!key && m_bHaveOrder && order < m_nLastOrder) facts.reordered = true;
        m_nLastOrder = order;
        m_bHaveOrder = true;
        if (!facts.haveVideo && m_parser->width > 0) TakeStreamFacts(facts);
    }

private:
    void TakeStreamFacts(RecordingFacts& facts) const
    {
        facts.haveVideo = true;
        const char* profile = avcodec_profile_name(facts.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, m_ctx->profile);
        facts.profile = profile != nullptr ? profile : "unknown profile";
        facts.level = m_ctx->level;
        facts.width = m_parser->width;
        facts.height = m_parser->height;
        // H.264 timing counts fields: two ticks a frame, which the parser leaves undivided.
        if (m_ctx->framerate.num > 0 && m_ctx->framerate.den > 0)
            facts.streamRate = av_q2d(m_ctx->framerate) / (facts.hevc ? 1 : 2);
    }

    std::unique_ptr<AVCodecParserContext, ParserFree> m_parser;
    std::unique_ptr<AVCodecContext, ContextFree> m_ctx;
    int m_nLastOrder = 0;
    bool m_bHaveOrder = false;
};

void CountRecord(const AvHead& head, RecordingFacts& f, std::set<int>& unknown)
{
    const int type = head.type();
    if (IsVideoType(type)) {
        ++f.videoRecords;
        if (IsKeyFrameType(type)) ++f.keyFrames;
    } else if (type == FRAME_G711A) {
        ++f.alawRecords;
        f.alawSamples += head.length();
    } else if (type == FRAME_ADPCM) {
        ++f.adpcmRecords;
        f.adpcmSamples += 2 * static_cast<int64_t>(head.length());
    } else {
        ++f.unknownRecords;
        unknown.insert(type);
    }
}

// Of a video payload the parser needs the front only: parameter sets and slice headers. The rest
// is passed over unread, as are all other payloads.
constexpr uint32_t kKeyFramePrefix = 8192;
constexpr uint32_t kFramePrefix = 1024;

void NoteDamage(const RecordEvent& e, const RecordSource& source, RecordingFacts& f)
{
    DamagedStretch d;
    d.offset = e.offset;
    d.length = e.length;
    d.recordedSeconds = source.InputSeconds(e.videoBefore);
    d.readErrno = e.error;
    d.unreadableOffset = e.unreadableOffset;
    d.unreadableLength = e.unreadableLength;
    f.damaged.push_back(d);
}

// What ended the walk: a malformed record or a read error is described; the end of the file says nothing.
void NoteEnd(const RecordEvent& e, const RecordSource& source, RecordingFacts& f)
{
    if (e.kind == RecordEventKind::Malformed) {
        f.records = e.number;
        f.malformedRecord = e.number;
        f.malformedOffset = e.offset;
        f.malformedSeconds = source.InputSeconds(e.videoBefore);
    }
    if (e.kind == RecordEventKind::ReadError) {
        f.readErrno = e.error;
        f.readErrorOffset = e.offset;
    }
}

// The front of a video record's payload, for the parser; false, with the read error noted, when
// it cannot be read.
bool ParseFront(const RecordEvent& e, RecordSource& source, VideoParser& parser, RecordingFacts& f)
{
    uint8_t* const buffer = source.Payload();
    // Until the parameter sets are found a key frame is read whole.
    const bool key = IsKeyFrameType(e.head.type());
    const uint32_t want = std::min(e.head.length(), !f.haveVideo && key ? AVHEAD_MAX_LENGTH : key ? kKeyFramePrefix : kFramePrefix);
    int error = 0;
    const size_t got = source.Reader().PeekAt(e.offset + AVHEAD_SIZE, buffer, want, &error);
    if (error != 0) {
        f.readErrno = error;
        f.readErrorOffset = e.offset + AVHEAD_SIZE + got;
        return false;
    }
    // What a short last record lacks reads as zero, and the parser's padding behind it.
    std::memset(buffer + got, 0, want - got + PAYLOAD_PADDING);
    parser.Parse(buffer, want, key, f);
    return true;
}

// Every record once, as a conversion would meet them, up to the end or the first malformed one.
// The source reads headers only; of each video payload its front is read into buffer (the
// source's payload buffer, large enough for any payload and its padding).
void ScanRecords(RecordSource& source, RecordingFacts& f, const ScanProgress& progress)
{
    VideoParser parser(f.hevc);
    ActivityCounter activity(f.FrameRate());
    std::set<int> unknown;
    uint64_t at = 0;
    SoundTimeline sound(f.FrameRate(), 1);  // where a conversion would fill the sound
    for (int64_t n = 0;; ++n) {
        if (progress && n % 1024 == 0) progress(at, f.size, static_cast<double>(f.videoRecords) / f.FrameRate());
        const RecordEvent& e = source.Next();
        at = e.offset;
        if (e.kind == RecordEventKind::Damaged) {
            NoteDamage(e, source, f);
            sound.Damaged();
            continue;
        }
        if (e.kind != RecordEventKind::Record) {
            NoteEnd(e, source, f);
            break;
        }
        f.records = e.number;
        CountRecord(e.head, f, unknown);
        const int type = e.head.type();
        if (!IsVideoType(type)) {
            sound.Sound(AudioSamplesOf(e.head));
            continue;
        }
        sound.Frame();
        activity.AddVideo(type, e.head.length());
        if (!ParseFront(e, source, parser, f)) break;
    }
    sound.Finish();
    for (const SoundGap& gap : sound.Gaps())
        f.soundFills.push_back({0, static_cast<double>(gap.at) / 8000, static_cast<double>(gap.samples) / 8000});
    for (int t : unknown) f.unknownTypes += (f.unknownTypes.empty() ? "" : ", ") + std::to_string(t);
    f.activity.activity = activity.Result();
    FindActivity(f.activity);
}

}  // namespace


int RecordingFacts::FrameRate() const { return timingRate; }
double RecordingFacts::Duration() const { return static_cast<double>(videoRecords) / FrameRate(); }

std::string RefusalAtStart(const std::string& path)
{
    RecordSource source({path}, RecordSourceOptions{});
    RecordingInfo first;
    const Problem problem = source.Open(first);
    if (problem) return problem.kind == Problem::Kind::Refused ? ProblemText(problem) : "";
    return ProblemText(CheckFirstKeyFrame(VideoConfigOf(first), source.Payload(), first.firstLength));
}

RecordingFacts ReadRecordingFacts(const std::string& path, bool salvage, const ScanProgress& progress)
{
    RecordingFacts f;
    f.path = path;
    f.salvage = salvage;
    RecordSource source({path}, RecordSourceOptions{.salvage = salvage, .headersOnly = true});
    RecordingInfo first;
    const Problem problem = source.Open(first);
    if (problem.kind == Problem::Kind::ReadError) {
        f.size = source.Reader().Size();
        f.opened = true;
        f.readErrno = problem.error;
        f.readErrorOffset = problem.offset;
        f.refusal = ProblemText(problem.Because(Message::NotReadWhole));
        return f;
    }
    if (problem.kind == Problem::Kind::Failed || !source.Reader().IsOpen()) {
        f.error = ProblemText(problem);
        return f;
    }
    f.size = source.Reader().Size();
    f.opened = true;
    f.refusal = ProblemText(problem);
    f.hevc = first.isHevc || first.firstType == FRAME_H265_I || first.firstType == FRAME_H265_P;
    f.headerRate = first.frameRate;
    f.rateUnusable = source.FrameRateWasUnusable();
    f.timingRate = source.FrameRate();
    if (f.refusal.empty())
        f.refusal = ProblemText(CheckFirstKeyFrame(VideoConfigOf(first), source.Payload(), first.firstLength));
    ScanRecords(source, f, progress);
    f.scanned = true;
    // A conversion would fail there, whatever it made of what came before.
    if (f.readErrno != 0 && f.refusal.empty())
        f.refusal = ProblemText(Problem::Read(f.readErrno, f.readErrorOffset).Because(Message::NotReadWhole));
    return f;
}

}  // namespace kestrel::cli
