#include "thumbnail/sheet.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "common/text.h"
#include "convert/first_frame.h"
#include "recording/activity.h"
#include "recording/record_source.h"
#include "thumbnail/digits.h"
#include "thumbnail/picture.h"
#include "thumbnail/thumbnail.h"

namespace kestrel {

namespace {

// The sheet's sides stay within this, so its pixels fit in memory whatever is asked.
constexpr int kMaxSheetSide = 8192;
// Key frames kept from the scan: beyond this every other one goes, so a recording of nothing but
// key frames costs no more memory than a few.
constexpr size_t kMaxKeys = 8192;
// Below this a recording has no quiet level of its own (as --info judges it).
constexpr double kShortestSeconds = 10;

constexpr uint8_t kBackground = 16;
constexpr uint8_t kBlank = 48;
constexpr uint8_t kInk[3] = {235, 235, 235};

struct KeyRecord {
    uint64_t offset = 0;
    uint32_t length = 0;
    int64_t index = 0;  // among the video records, from 0
};

int FontScale(int cellWidth) { return std::clamp(cellWidth / 80, 1, 6); }
int LabelHeight(int scale) { return (kGlyphHeight + 2) * scale + 2; }

std::string Hms(double seconds) { return ClockText(seconds, {.hours = true, .floor = true}); }

// Times to show: even intervals over the recording, or spread over the busy stretches (one each
// at least, the longest ones where there are more stretches than cells).
std::vector<double> Targets(const Activity& activity, size_t cells, bool busy, bool& busyFound)
{
    std::vector<double> targets;
    const double duration = activity.Duration();
    std::vector<BusyStretch> stretches;
    if (busy && duration >= kShortestSeconds) stretches = FindBusy(activity);
    busyFound = !stretches.empty();
    if (stretches.empty()) {
        for (size_t i = 0; i < cells; ++i) targets.push_back(duration * static_cast<double>(i) / static_cast<double>(cells));
        return targets;
    }
    const auto length = [](const BusyStretch& s) { return s.end - s.start; };
    if (stretches.size() > cells) {
        std::stable_sort(stretches.begin(), stretches.end(),
                         [&](const BusyStretch& a, const BusyStretch& b) { return length(a) > length(b); });
        stretches.resize(cells);
        std::sort(stretches.begin(), stretches.end(),
                  [](const BusyStretch& a, const BusyStretch& b) { return a.start < b.start; });
    }
    double total = 0;
    for (const BusyStretch& s : stretches) total += length(s);
    std::vector<size_t> share(stretches.size(), 1);
    size_t given = stretches.size();
    for (size_t i = 0; i < stretches.size() && total > 0; ++i) {
        const auto extra = static_cast<size_t>(static_cast<double>(cells - stretches.size()) * length(stretches[i]) / total);
        share[i] += extra;
        given += extra;
    }
    // What rounding left goes to the longest stretches.
    std::vector<size_t> order(stretches.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return length(stretches[a]) > length(stretches[b]); });
    for (size_t i = 0; given < cells; ++i, ++given) ++share[order[i % order.size()]];
    for (size_t i = 0; i < stretches.size(); ++i)
        for (size_t j = 0; j < share[i]; ++j)
            targets.push_back(stretches[i].start + length(stretches[i]) * (static_cast<double>(j) + 0.5) / static_cast<double>(share[i]));
    return targets;
}

// The key frame at or before each target (the first one for a target before it), each once.
std::vector<KeyRecord> Pick(const std::vector<KeyRecord>& keys, const std::vector<double>& targets, int rate)
{
    std::vector<KeyRecord> picks;
    for (double t : targets) {
        const auto frame = static_cast<int64_t>(std::floor(t * rate));
        auto it = std::upper_bound(keys.begin(), keys.end(), frame, [](int64_t f, const KeyRecord& k) { return f < k.index; });
        const KeyRecord& key = it == keys.begin() ? keys.front() : *(it - 1);
        if (picks.empty() || picks.back().offset != key.offset) picks.push_back(key);
    }
    return picks;
}

void Fill(const AVFrame& sheet, int x, int y, int width, int height, uint8_t value)
{
    for (int row = y; row < y + height; ++row)
        std::memset(sheet.data[0] + static_cast<size_t>(row) * static_cast<size_t>(sheet.linesize[0]) + static_cast<size_t>(x) * 3, value,
                    static_cast<size_t>(width) * 3);
}

// The key frame's picture scaled into the cell at x, y; false where it does not decode or scale.
bool DrawCell(RecordSource& source, AVCodecContext* decoder, const KeyRecord& key, PictureSize cell, const AVFrame& sheet,
              int x, int y)
{
    uint8_t* buffer = source.Payload();
    int error = 0;
    const size_t got = source.Reader().PeekAt(key.offset + AVHEAD_SIZE, buffer, key.length, &error);
    if (error != 0 || got == 0) return false;
    // What a short last record lacks reads as zero, and the decoder's padding behind it.
    std::memset(buffer + got, 0, key.length - got + PAYLOAD_PADDING);
    avcodec_flush_buffers(decoder);
    FramePtr picture(av_frame_alloc());
    FramePtr rgb;
    if (!picture || DecodeKeyFrame(decoder, buffer, key.length, picture.get()) || ScaleToRgb(*picture, cell, rgb)) return false;
    for (int row = 0; row < cell.height; ++row)
        std::memcpy(sheet.data[0] + static_cast<size_t>(y + row) * static_cast<size_t>(sheet.linesize[0]) + static_cast<size_t>(x) * 3,
                    rgb->data[0] + static_cast<size_t>(row) * static_cast<size_t>(rgb->linesize[0]), static_cast<size_t>(cell.width) * 3);
    return true;
}

}  // namespace

bool ParseSheetSize(const char* text, int& columns, int& rows)
{
    const char* x = std::strchr(text, 'x');
    if (x == nullptr) return false;
    const auto part = [](const char* from, const char* to, int most, int& value) {
        if (from == to || to - from > 3) return false;
        int v = 0;
        for (const char* p = from; p < to; ++p) {
            if (*p < '0' || *p > '9') return false;
            v = v * 10 + (*p - '0');
        }
        if (v < 1 || v > most) return false;
        value = v;
        return true;
    };
    return part(text, x, kMaxSheetColumns, columns) && part(x + 1, x + std::strlen(x), kMaxSheetRows, rows);
}

namespace {

// The headers only: where the key frames are (every one, or every second, fourth... of a long
// recording, at most kMaxKeys), and the P frames' bytes for the busy stretches into counter.
std::vector<KeyRecord> ScanKeys(RecordSource& source, ActivityCounter& counter)
{
    std::vector<KeyRecord> keys;
    uint64_t stride = 1;
    uint64_t ordinal = 0;
    for (;;) {
        const RecordEvent& e = source.Next();
        if (e.kind != RecordEventKind::Record) break;
        const int type = e.head.type();
        if (!IsVideoType(type)) continue;
        if (IsKeyFrameType(type) && ordinal++ % stride == 0) {
            keys.push_back({e.offset, e.head.length(), counter.Result().videoFrames});
            if (keys.size() >= kMaxKeys) {
                for (size_t i = 0; i < keys.size() / 2; ++i) keys[i] = keys[2 * i];
                keys.resize(keys.size() / 2);
                stride *= 2;
            }
        }
        counter.AddVideo(type, e.head.length());
    }
    return keys;
}

}  // namespace

Problem RenderSheet(const std::string& input, const SheetRequest& request, const std::string& output,
                    std::vector<uint8_t>& png, SheetFacts* facts)
{
    const int columns = request.columns;
    const int rows = request.rows;
    const int box = request.box;
    if (columns < 1 || columns > kMaxSheetColumns || rows < 1 || rows > kMaxSheetRows || box < kMinSheetBox || box > kMaxSheetBox)
        return Problem::Refusal(Message::SheetSizeOutOfBounds);
    const int bigScale = FontScale(box);
    if (columns * (box + kSheetGap) + kSheetGap > kMaxSheetSide ||
        rows * (box + LabelHeight(bigScale) + kSheetGap) + kSheetGap > kMaxSheetSide)
    {
        Problem large = Problem::Refusal(Message::SheetTooLarge);
        large.numbers[0] = kMaxSheetSide;
        return large;
    }

    RecordSourceOptions options;
    options.headersOnly = true;
    RecordSource source({input}, options);
    RecordingInfo info;
    if (Problem problem = source.Open(info)) return problem;
    if (NamesRecording(source.Reader(), output)) return Problem::Refusal(Message::OutputNamesRecording);
    // The first key frame decodes, as the thumbnail's does, or there is no sheet.
    DecoderPtr decoder;
    if (Problem problem = OpenKeyFrameDecoder(VideoConfigOf(info), true, decoder)) return problem;
    FramePtr first(av_frame_alloc());
    if (!first) return Problem::OutOfMemory();
    if (Problem problem = DecodeKeyFrame(decoder.get(), source.Payload(), info.firstLength, first.get())) return problem;
    const AVRational sar = first->sample_aspect_ratio;
    const PictureSize cell = FitInBox(first->width, first->height, sar.num, sar.den, box);
    first.reset();

    ActivityCounter counter(source.FrameRate());
    const std::vector<KeyRecord> keys = ScanKeys(source, counter);
    const Activity& activity = counter.Result();
    const int rate = activity.frameRate;
    bool busyFound = false;
    std::vector<KeyRecord> picks;
    if (!keys.empty())
        picks = Pick(keys, Targets(activity, static_cast<size_t>(columns) * static_cast<size_t>(rows), request.busy, busyFound), rate);

    const int scale = FontScale(cell.width);
    const int labelHeight = LabelHeight(scale);
    FramePtr sheet(av_frame_alloc());
    if (!sheet) return Problem::OutOfMemory();
    sheet->format = AV_PIX_FMT_RGB24;
    sheet->width = columns * (cell.width + kSheetGap) + kSheetGap;
    sheet->height = rows * (cell.height + labelHeight + kSheetGap) + kSheetGap;
    if (av_frame_get_buffer(sheet.get(), 0) < 0) return Problem::OutOfMemory();
    Fill(*sheet, 0, 0, sheet->width, sheet->height, kBackground);
    const RgbImage image{sheet->data[0], sheet->linesize[0], sheet->width, sheet->height};
    if (facts != nullptr) {
        *facts = SheetFacts{};
        facts->cellWidth = cell.width;
        facts->cellHeight = cell.height;
        facts->labelHeight = labelHeight;
        facts->busyFound = busyFound;
    }
    for (size_t i = 0; i < picks.size(); ++i) {
        const int x = kSheetGap + static_cast<int>(i % static_cast<size_t>(columns)) * (cell.width + kSheetGap);
        const int y = kSheetGap + static_cast<int>(i / static_cast<size_t>(columns)) * (cell.height + labelHeight + kSheetGap);
        if (!DrawCell(source, decoder.get(), picks[i], cell, *sheet, x, y)) Fill(*sheet, x, y, cell.width, cell.height, kBlank);
        const double time = static_cast<double>(picks[i].index) / rate;
        const std::string label = Hms(time);
        const int textX = x + std::max(0, (cell.width - TextWidth(label, scale)) / 2);
        DrawText(image, textX, y + cell.height + scale + 1, label, scale, kInk, x, y + cell.height, cell.width, labelHeight);
        if (facts != nullptr) facts->times.push_back(time);
    }
    return EncodePng(*sheet, png);
}

}  // namespace kestrel
