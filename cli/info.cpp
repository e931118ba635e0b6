/*
 * Turns the facts read from recordings into reports, as aligned text or JSON, and can write a
 * picture of each one that converts. RunInfo takes one input after another: it scans the records
 * with progress shown, adds the output's state and the thumbnail's result to the same
 * RecordingFacts, and then hands them to Report, which picks InfoText or InfoJson. Those two only
 * read the facts, so whatever a report is to show must be filled in before Report runs. A
 * recording that cannot be read or would be refused sets the exit status and the loop goes on; a
 * failed stdout ends it.
 */
#include "cli/info.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "cli/console.h"
#include "cli/i18n.h"
#include "cli/json.h"
#include "cli/problem_text.h"
#include "cli/plan.h"
#include "common/text.h"
#include "convert/naming.h"
#include "mp4out/incomplete_mark.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "thumbnail/sheet.h"
#include "thumbnail/thumbnail.h"

namespace kestrel::cli {

namespace {

// The format must take exactly one double. A result longer than 63 characters is cut, not overrun.
std::string Number(const char* format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The coded level is ten times the H.264 level and thirty times the H.265 one: 31 gives "3.1", and
// with hevc 93 gives "3.1" as well. %g drops a zero fraction, so H.264's 40 reads "4". H.264's 9
// is the level named 1b, which no division would give. Zero or the default -1 means no level is
// known and gives "".
std::string LevelText(const RecordingFacts& f)
{
    if (f.level <= 0) return "";
    if (!f.hevc && f.level == 9) return "1b";
    return Number("%g", f.hevc ? f.level / 30.0 : f.level / 10.0);
}

// Both kinds of sound run at 8000 samples a second, so 20000 samples show as 2.5 seconds. The
// plural form follows the number of records.
std::string SoundText(const char* kind, int64_t records, int64_t samples)
{
    return Fmt(P_("{1} {2} ({3} record)", "{1} {2} ({3} records)", static_cast<uint64_t>(records)),
               {kind, ClockText(static_cast<double>(samples) / 8000, {.millis = true}), std::to_string(records)});
}

std::string VideoText(const RecordingFacts& f)
{
    std::string text = f.hevc ? "H.265" : "H.264";
    // Profile, level and size come from the parameter sets; without them those fields hold only
    // their defaults, so the text stops at the codec's name.
    if (!f.haveVideo) return Fmt(_("{1}, parameter sets not found"), {text});
    text += " " + f.profile;
    if (f.level > 0) text += Fmt(_(", level {1}"), {LevelText(f)});
    text += ", " + std::to_string(f.width) + "x" + std::to_string(f.height) + ", " +
            Fmt(_("{1} fps"), {std::to_string(f.FrameRate())});
    // The rate shown first is the one the MP4 is timed at. It parts from the header's where the
    // header's is unusable, and then both are given.
    if (f.FrameRate() != f.headerRate) text += Fmt(_(" (the header says {1})"), {std::to_string(f.headerRate)});
    if (f.streamRate > 0) text += Fmt(_(", stream timing {1} fps"), {Number("%g", f.streamRate)});
    return text;
}

// "  video:    " and its like: the label in a column of its own, ten columns wide or more.
std::string Label(const char* label)
{
    // Callers mark the label with N_, which leaves it English for the catalogue's tools; it is
    // translated here. The padding therefore has to be measured on the translated text, in display
    // columns and not bytes.
    std::string text = "  " + std::string(_(label));
    const size_t width = DisplayWidth(text);
    // "  video:" is 8 columns wide and gets 4 spaces, so values start at column 12. "  sound
    // missing:" is 16 wide and gets a single space, as 12 - width would wrap around in size_t.
    return text + std::string(width < 12 ? 12 - width : 1, ' ');
}

std::string FramesText(const RecordingFacts& f)
{
    // The plural form follows the key frames, since they are what the message's noun counts; the
    // number of video records stands alone as {1}.
    return Fmt(P_("{1} ({2} key frame), {3}, {4}", "{1} ({2} key frames), {3}, {4}", static_cast<uint64_t>(f.keyFrames)),
               {std::to_string(f.videoRecords), std::to_string(f.keyFrames), ClockText(f.Duration(), {.millis = true}),
                f.reordered ? _("B-frames (decode order differs from display order)") : _("no B-frames")});
}

std::string DamageText(const RecordingFacts& f)
{
    std::string text;
    for (const DamagedStretch& d : f.damaged) {
        // Both formats take the same argument list; the shorter one has no {4} or {5}. The errno
        // is tested again for the last argument so that strerror is not asked about 0.
        const std::string where =
            Fmt(d.readErrno != 0 ? _("{1} bytes at byte {2} (recorded time {3}), {4} of them unreadable: {5}")
                                 : _("{1} bytes at byte {2} (recorded time {3})"),
                {std::to_string(d.length), std::to_string(d.offset), ClockText(d.recordedSeconds, {.millis = true}),
                 std::to_string(d.unreadableLength), d.readErrno != 0 ? std::strerror(d.readErrno) : ""});
        // A stretch that reaches the file's end leaves nothing to resume at: with a size of 1000,
        // offset 900 and length 100 count as the end, while length 99 does not.
        const bool toEnd = d.offset + d.length >= f.size;
        text += Label(N_("damage:")) +
                Fmt(toEnd ? _("{1}; nothing after it can be read: --salvage ends there") : _("{1}; --salvage goes on after it"),
                    {where}) +
                "\n";
    }
    // This errno belongs to the recording as a whole and ended its scan; the one inside a damaged
    // stretch belongs to a read that salvaging passed over.
    if (f.readErrno != 0)
        text += Label(N_("damage:")) +
                Fmt(_("read error at byte {1}: {2}; the recording cannot be read whole"),
                    {std::to_string(f.readErrorOffset), std::strerror(f.readErrno)}) +
                "\n";
    // Records are numbered from 1, so 0 means that no malformed record was met.
    if (f.malformedRecord > 0)
        text += Label(N_("damage:")) +
                Fmt(_("malformed record {1} at byte {2} (recorded time {3}); a conversion stops there"),
                    {std::to_string(f.malformedRecord), std::to_string(f.malformedOffset), ClockText(f.malformedSeconds, {.millis = true})}) +
                "\n";
    return text;
}

}  // namespace

std::string InfoText(const RecordingFacts& f, size_t columns)
{
    std::string text = f.path + ": ";
    // With an error there are no facts to list, and the line holds the path and the reason only.
    if (!f.error.empty()) return text + f.error + "\n";
    text += Fmt(P_("{1}, {2} record", "{1}, {2} records", static_cast<uint64_t>(f.records)),
                {SizeText(f.size), std::to_string(f.records)}) +
            "\n";
    text += Label(N_("video:")) + (f.videoRecords > 0 ? VideoText(f) : std::string(_("none"))) + "\n";
    if (f.videoRecords > 0) text += Label(N_("frames:")) + FramesText(f) + "\n";
    std::string sound;
    if (f.alawRecords > 0) sound = SoundText("G.711 A-law", f.alawRecords, f.alawSamples);
    // A recording may hold both kinds of sound; the separator goes in only when A-law text stands
    // before it.
    if (f.adpcmRecords > 0) sound += (sound.empty() ? "" : _("; ")) + SoundText("IMA ADPCM", f.adpcmRecords, f.adpcmSamples);
    text += Label(N_("sound:")) + (sound.empty() ? std::string(_("none")) : sound) + "\n";
    for (const SoundFill& fill : f.soundFills)
        text += Label(N_("sound missing:")) +
                Fmt(_("{1} s at {2}"), {Number("%.2f", fill.seconds), ClockText(fill.recordedSeconds, {.millis = true})}) + "\n";
    if (f.unknownRecords > 0)
        text += Label(N_("other:")) +
                Fmt(P_("{1} record of unknown type ({2})", "{1} records of unknown type ({2})", static_cast<uint64_t>(f.unknownRecords)),
                    {std::to_string(f.unknownRecords), f.unknownTypes}) +
                "\n";
    text += DamageText(f);
    if (f.scanned) text += ActivityText(f.activity, f.path, columns);
    if (f.outputIncomplete)
        text += Label(N_("mp4:")) + Fmt(_("{1} is marked incomplete: a conversion, -n too, makes it again"), {f.output}) + "\n";
    if (!f.thumbnail.empty()) text += Label(N_("thumbnail:")) + f.thumbnail + "\n";
    if (!f.thumbnailError.empty()) text += Label(N_("thumbnail:")) + f.thumbnailError + "\n";
    text += Label(N_("converts:")) +
            (f.refusal.empty() ? std::string(_("yes")) : Fmt(_("no, refused: {1}"), {f.refusal})) + "\n";
    return text;
}

namespace {

// A value known only where known is true; null where it is not, never a stand-in.
template <typename T>
Json Known(bool known, const T& value)
{
    // The value is computed before the call even when it is not known, so the expressions passed
    // in must be harmless on default facts, as LevelText is with level -1.
    return known ? Json(value) : Json(nullptr);
}

void VideoJson(Json& j, const RecordingFacts& f)
{
    // Two conditions of different strength: video needs only scanned video records, which is
    // enough for the codec; stream also needs parameter sets that were found, on which profile,
    // level and size depend.
    const bool video = f.scanned && f.videoRecords > 0;
    const bool stream = video && f.haveVideo;
    j["codec"] = Known(video, f.hevc ? "hevc" : "h264");
    j["profile"] = Known(stream, f.profile);
    j["level"] = Known(stream && f.level > 0, LevelText(f));
    j["width"] = Known(stream, f.width);
    j["height"] = Known(stream, f.height);
    // The header's rate where a conversion can use it; the MP4 is timed at timing_frame_rate.
    j["frame_rate"] = Known(f.opened && f.scanned && !f.rateUnusable && f.headerRate > 0, f.headerRate);
    j["header_frame_rate"] = Known(f.scanned, f.headerRate);
    j["timing_frame_rate"] = Known(f.scanned, f.FrameRate());
    j["stream_frame_rate"] = Known(stream && f.streamRate > 0, Rounded(f.streamRate));
}

void CountsJson(Json& j, const RecordingFacts& f)
{
    const bool s = f.scanned;
    j["records"] = Known(s, f.records);
    j["video_records"] = Known(s, f.videoRecords);
    j["key_frames"] = Known(s, f.keyFrames);
    j["duration"] = Known(s, Rounded(f.Duration()));
    // These two can disagree: b_frames tells whether decode order differs from display order,
    // b_pictures counts the pictures of type B, and such pictures can also be coded in display
    // order.
    j["b_frames"] = Known(s && f.haveVideo, f.reordered);
    j["b_pictures"] = Known(s && f.haveVideo, f.bPictures);
    j["alaw_records"] = Known(s, f.alawRecords);
    j["alaw_duration"] = Known(s, Rounded(static_cast<double>(f.alawSamples) / 8000, 4));
    j["adpcm_records"] = Known(s, f.adpcmRecords);
    j["adpcm_duration"] = Known(s, Rounded(static_cast<double>(f.adpcmSamples) / 8000, 4));
    double filled = 0;
    Json fills = Json::array();
    for (const SoundFill& fill : f.soundFills) {
        // The total is summed from the unrounded lengths and rounded once, so it may differ
        // slightly from the sum of the listed durations.
        filled += fill.seconds;
        Json item;
        item["time"] = Rounded(fill.recordedSeconds);
        item["duration"] = Rounded(fill.seconds);
        fills.push_back(std::move(item));
    }
    j["sound_fills"] = Known(s, f.soundFills.size());
    j["sound_fill_duration"] = Known(s, Rounded(filled));
    // The list appears only when it has entries, while the count above is there in every report,
    // null before a scan.
    if (!fills.empty()) j["sound_missing"] = std::move(fills);
    j["unknown_records"] = Known(s, f.unknownRecords);
    Json types = Json::array();
    // Takes "5, 9" apart: the first turn reads "5" up to the comma at 1 and moves to 2, the second
    // reads " 9", whose leading space stoi skips. Without a further comma the position becomes the
    // string's size and the loop ends. An empty string gives an empty array.
    for (size_t at = 0; at < f.unknownTypes.size();) {
        const size_t comma = f.unknownTypes.find(',', at);
        types.push_back(std::stoi(f.unknownTypes.substr(at, comma - at)));
        at = comma == std::string::npos ? f.unknownTypes.size() : comma + 1;
    }
    j["unknown_types"] = Known(s, types);
}

void DamageJson(Json& j, const RecordingFacts& f)
{
    // With salvage the key is present even when the list is empty, which says that no damage was
    // found; without salvage it is left out.
    if (f.salvage) {
        Json list = Json::array();
        for (const DamagedStretch& d : f.damaged) {
            Json item;
            item["offset"] = d.offset;
            item["length"] = d.length;
            item["time"] = Rounded(d.recordedSeconds);
            if (d.readErrno != 0) {
                item["unreadable"] = true;
                item["read_error"] = std::strerror(d.readErrno);
                item["unreadable_offset"] = d.unreadableOffset;
                item["unreadable_length"] = d.unreadableLength;
            }
            list.push_back(std::move(item));
        }
        j["damaged"] = std::move(list);
    }
    if (f.readErrno != 0) {
        j["read_error_offset"] = f.readErrorOffset;
        j["read_error"] = std::strerror(f.readErrno);
    }
    if (f.malformedRecord > 0) {
        j["malformed_record"] = f.malformedRecord;
        j["malformed_offset"] = f.malformedOffset;
        j["malformed_time"] = Rounded(f.malformedSeconds);
    }
}

}  // namespace

std::string InfoJson(const RecordingFacts& f)
{
    // One object is passed through the helpers, each adding its own keys. Facts that were not
    // learned become null, while error and refused are "" when there is nothing to tell.
    Json j = JsonObject("info");
    SetPath(j, "input", f.path);
    j["error"] = f.error;
    j["refused"] = f.refusal;
    j["converts"] = f.error.empty() && f.refusal.empty();
    // The size needs only an opened file, so it is given even when a read error kept the records
    // from being scanned.
    j["size"] = Known(f.opened, f.size);
    VideoJson(j, f);
    CountsJson(j, f);
    DamageJson(j, f);
    ActivityJson(j, f.activity, f.scanned);
    if (!f.output.empty()) SetPath(j, "output", f.output);
    if (f.outputIncomplete) j["output_incomplete"] = true;
    if (!f.thumbnail.empty()) SetPath(j, "thumbnail", f.thumbnail);
    if (!f.thumbnailError.empty()) j["thumbnail_error"] = f.thumbnailError;
    return JsonText(j);
}

namespace {

// A scan that takes longer than a second shows how far it got, as a conversion's progress does.
class ScanDisplay {
public:
    explicit ScanDisplay(const Options& options)
        : m_console(ChooseProgressStyle(options.progress, false, options.quiet || options.json), 0, 1, 1)
    {
    }
    // Starts the clock for one scan and returns its callback. The callback captures this object by
    // pointer, so it must not outlive it, and as the state is shared, only one scan may run at a
    // time.
    ScanProgress For(const std::string& path)
    {
        m_bBegun = false;
        m_start = std::chrono::steady_clock::now();
        return [this, path](uint64_t position, uint64_t size, double media) {
            // Nothing is drawn during the first second. Once Begin has run, the flag bypasses the
            // clock and each call updates the display.
            if (!m_bBegun && std::chrono::steady_clock::now() - m_start < std::chrono::seconds(1)) return;
            if (!m_bBegun) m_console.Begin(0, 0, path, "", size);
            m_bBegun = true;
            m_console.Update(0, {position, size, media});
        };
    }
    void End()
    {
        // A scan that stayed under a second never called Begin, so there is nothing to finish.
        // Clearing the flag makes a second End do nothing.
        if (m_bBegun) m_console.Finish(0, 0);
        m_bBegun = false;
    }

private:
    Console m_console;
    bool m_bBegun = false;
    std::chrono::steady_clock::time_point m_start;
};

void Complain(const std::string& line)
{
    if (std::fprintf(stderr, "kestrel-convert: %s\n", TerminalSafe(line).c_str()) < 0) NoteWriteFailure(errno);
}

// The report of one recording on stdout, or on stderr where it could not be read at all; false
// when stdout failed.
bool Report(const RecordingFacts& facts, const Options& options)
{
    // In JSON mode an unreadable recording still yields its object on stdout. In text mode it goes
    // to stderr, and the result is true because stdout did not fail; RunInfo takes the exit status
    // from the facts.
    if (!options.json && !facts.error.empty()) {
        Complain(facts.path + ": " + facts.error);
        return true;
    }
    // The loop below prints only what a line break ends. InfoText closes its last line itself; the
    // JSON needs one added or its last line would be lost.
    const std::string text = options.json ? InfoJson(facts) + "\n" : InfoText(facts, ReportColumns());
    // Each line made safe on its own, the line breaks kept.
    size_t from = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; from = nl + 1, nl = text.find('\n', from))
        std::printf("%s\n", TerminalSafe(text.substr(from, nl - from)).c_str());
    // A reader that went away ends the report quietly; any other failure is a write error.
    if (std::fflush(stdout) == 0) return true;
    NoteWriteFailure(errno);
    return false;
}

}  // namespace

namespace {

constexpr int kThumbnailSize = 256;

// --thumbnail: each recording that converts gets its first picture as DIR/<name>.png; a name two
// recordings would share is written for the first only.
class Thumbnails {
public:
    explicit Thumbnails(const Options& options) : m_folder(options.thumbnailDir)
    {
        m_sheet.columns = options.sheetColumns;
        m_sheet.rows = options.sheetRows;
        m_sheet.busy = options.sheetBusy;
        m_sheet.box = kThumbnailSize;
    }

    // Leaves its outcome in facts: thumbnail on success, thumbnailError on failure, neither when
    // no picture was asked for or the recording does not convert.
    void Write(const Inputs::Item& item, RecordingFacts& facts)
    {
        if (m_folder.empty() || !facts.error.empty() || !facts.refusal.empty()) return;
        const std::string folder = JoinFolder(m_folder, item.relFolder);
        const std::string path = platform::JoinPath(folder, DeriveNames(item.path, folder).baseName + ".png");
        std::error_code ec;
        // create_directories also returns false when the folder is already there, so only false
        // together with an error code is a failure.
        if (!std::filesystem::create_directories(platform::FsPath(folder), ec) && ec) {
            facts.thumbnailError = Fmt(_("cannot create the folder {1}: {2}"), {folder, ec.message()});
            return;
        }
        // The name is claimed before the picture is rendered, so it stays taken even if rendering
        // or writing then fails.
        if (!m_written.insert(path).second) {
            facts.thumbnailError = Fmt(_("not written: {1} is the picture of a recording described before"), {path});
            return;
        }
        // The picture is completed in memory first; ReplaceThumbnail is reached only when
        // rendering succeeded.
        std::vector<uint8_t> png;
        const Problem rendered = m_sheet.columns > 0 ? RenderSheet(item.path, m_sheet, path, png)
                                                     : RenderThumbnail(item.path, kThumbnailSize, path, png);
        if (const Problem& problem = rendered) {
            facts.thumbnailError = ProblemText(problem);
            return;
        }
        if (const Problem problem = ReplaceThumbnail(path, png)) {
            facts.thumbnailError = problem.error == EEXIST
                                       ? Fmt(_("not written: {1} is not a regular file"), {path})
                                       : Fmt(_("cannot write {1}: {2}"), {path, std::strerror(problem.error)});
            return;
        }
        facts.thumbnail = path;
    }

private:
    std::string m_folder;
    SheetRequest m_sheet;  // columns 0: the first picture
    std::set<std::string> m_written;
};

}  // namespace

int RunInfo(const Options& options)
{
    const Inputs inputs = FindInputs(options);
    Thumbnails thumbnails(options);
    // Quiet silences the notes but not the warnings.
    if (!options.quiet)
        for (const std::string& w : inputs.notes) Complain(w);
    for (const std::string& w : inputs.warnings) Complain(w);
    // Folders that could not be searched make the exit status 1 from the start, yet the recordings
    // that were found are still described.
    int status = inputs.folderErrors.empty() ? 0 : 1;
    ScanDisplay display(options);
    for (const Inputs::Item& item : inputs.items) {
        RecordingFacts facts = ReadRecordingFacts(item.path, options.salvage, display.For(item.path));
        // The progress has to be finished before anything is reported, or the two would mix on a
        // terminal.
        display.End();
        // These fields are set after the scan because ReadRecordingFacts returns a fresh object
        // with both at their defaults.
        facts.output = !options.outputFile.empty()
                           ? options.outputFile
                           : DeriveNames(item.path, item.outputDir).outputPath;
        facts.outputIncomplete = IsMarkedIncomplete(facts.output);
        // Comes after error and refusal are settled, which it tests, and before Report, which
        // shows its result.
        thumbnails.Write(item, facts);
        if (!facts.error.empty() || !facts.refusal.empty() || !facts.thumbnailError.empty()) status = 1;
        if (!Report(facts, options)) return 1;
    }
    return status;
}

}  // namespace kestrel::cli
