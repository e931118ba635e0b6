// kestrel-mkrec: writes test recordings from an elementary stream and a tone or PCM file, with the
// faults a test asks for.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "recording/avhead.h"
#include "tools/annexb_split.h"
#include "tools/audio_encoders.h"
#include "tools/audio_source.h"
#include "tools/record_writer.h"

using namespace kestrel;
using namespace kestrel::mkrec;

namespace {

// Printed to stdout by --help alone. Errors go through Usage, which only points here. The limits
// and defaults are plain text, so a change to a range in ParseOptions or a default in Options has
// to be repeated here.
const char kUsage[] =
    "Usage: kestrel-mkrec -o OUT [options] [STREAM]\n"
    "Writes a recording: one record per access unit of STREAM, audio records in time order between\n"
    "them. Without STREAM the recording holds audio only.\n"
    "\n"
    "Video:\n"
    "  STREAM                  Annex-B H.264 or H.265 elementary stream. Start codes are written as\n"
    "                          00 00 00 01; access unit delimiters are dropped.\n"
    "  --keep-start-codes      write each access unit's bytes as STREAM has them instead: 3- and\n"
    "                          4-byte start codes, delimiters and trailing zeros kept, so the\n"
    "                          records' payloads laid end to end are STREAM from its first start code\n"
    "  --codec h264|h265       default from STREAM's extension: .264 .h264 -> h264,\n"
    "                          .265 .h265 .hevc -> h265\n"
    "  --label-as h264|h265    record types of this codec (0/1 or 16/17) whatever STREAM holds\n"
    "  --fps N                 frame rate at offset 30 of every video header (default 25,\n"
    "                          -32768..32767); frames are timed at 25 fps when N <= 0\n"
    "  --repeat N              the stream N times over, each time from its first access unit (default 1)\n"
    "  --frames N              stop after N frames\n"
    "\n"
    "Audio (8000 Hz mono):\n"
    "  --tone FREQ[:LEVEL]     sine of FREQ Hz; LEVEL is the peak as a fraction of full scale\n"
    "                          (0 < LEVEL <= 1, default 0.5) or in dBFS with a dB suffix (-6dB)\n"
    "  --pcm FILE              raw signed 16-bit little-endian mono samples at 8000 Hz\n"
    "  --audio alaw|adpcm|mixed  record kind (default alaw); mixed alternates A-law and ADPCM\n"
    "                          records, A-law first. --audio alone means --tone 1000:0.5\n"
    "  --alaw-bytes N          payload bytes (= samples) per A-law record (default 160)\n"
    "  --adpcm-bytes N         payload bytes (= 2N samples) per ADPCM record (default 256)\n"
    "  --audio-samples N       audio length in samples; default the video's length (frames / fps),\n"
    "                          or the whole PCM file when there is no video; never past the\n"
    "                          end of the PCM file\n"
    "  --audio-seconds S       the same in seconds\n"
    "  --drop-audio FROM:TO    leaves out the audio records that start in [FROM, TO) seconds, as a\n"
    "                          recorder that lost them; the records after them keep their places\n"
    "  An audio record goes right after the last video frame that starts at or before it. The last\n"
    "  audio record may be shorter; an ADPCM record leaves out an odd last sample. An ADPCM\n"
    "  record's header holds the decoder's state at the start of its payload (index at 30,\n"
    "  predictor at 28). The state starts at index 0, predictor 0; in mixed mode it also runs\n"
    "  through the A-law records' samples.\n"
    "\n"
    "Faults (K counts every record written from 0, junk included; each may be given again):\n"
    "  --bad-magic K           record K's magic is 0xA915AA55\n"
    "  --zero-length K         record K declares length 0 and has no payload\n"
    "  --over-length K         record K declares 1048577; its payload is written whole\n"
    "  --declare-length K:N    record K declares N; its payload is written whole\n"
    "  --set-type K:T          record K gets type T (-128..255)\n"
    "  --first-type T          same as --set-type 0:T\n"
    "  --junk-every N[:TYPE]   after every N records of the recording's own, a record of TYPE\n"
    "                          (default 5) with 16 bytes 0xA5\n"
    "  --truncate K:N          record K keeps only its first N payload bytes and declares N\n"
    "  --cut N                 the file ends N bytes short\n"
    "  Faults of the first key frame written (its later copies from --repeat stay whole):\n"
    "  --strip-parameter-sets  leaves out its SPS and PPS (VPS, SPS and PPS for H.265)\n"
    "  --repeat-pps N          writes each of its PPS N times in a row (N >= 1)\n"
    "\n"
    "Output:\n"
    "  -o OUT                  the recording\n"
    "  --index FILE            one line per record: record offset type length written field28\n"
    "                          field30 magic (a '#' line names the columns)\n"
    "  -h, --help              this text\n"
    "\n"
    "Prints a summary on stdout, one 'name: value' line each: output, bytes (the file's size,\n"
    "after --cut), records, 'type T' (records whose header says T), video frames, key frames,\n"
    "audio records, audio samples (what the audio records decode to). Exit status 0, 1 on\n"
    "failure, 2 on bad usage.\n";

// None means that no sound was asked for. ParseOptions turns it into Alaw when a tone or PCM file
// is given without --audio.
enum class AudioMode { None, Alaw, Adpcm, Mixed };

// The command line after ParseOptions. An empty optional or string means the option was not given,
// which lets the checks after the loop tell a default from a choice. When ParseOptions returns 0,
// a stream comes with a codec, and an audio mode other than None comes with a tone or a PCM file.
struct Options {
    std::string output;
    std::string index;
    std::string stream;
    std::optional<Codec> codec;
    std::optional<Codec> label;
    StartCodes startCodes = StartCodes::Rewrite;
    bool stripParameterSets = false;
    int repeatPps = 1;
    // Goes into the headers as given, even when zero or negative. Timing uses a separate positive
    // value that main derives from it.
    int fps = 25;
    uint64_t repeat = 1;
    std::optional<uint64_t> frames;
    std::optional<ToneSpec> tone;
    std::string pcm;
    AudioMode audio = AudioMode::None;
    size_t alawBytes = 160;
    size_t adpcmBytes = 256;
    std::optional<uint64_t> audioSamples;
    std::vector<std::pair<uint64_t, uint64_t>> dropAudio;  // sample ranges
    Faults faults;
    uint64_t cut = 0;
};

// Upper bound for counts, record numbers and sample positions from the command line. A position of
// 2^40 times the highest frame rate, 32767, stays below 2^55, so the products in main's
// interleaving test cannot overflow.
constexpr long long kMaxCount = 1LL << 40;
// Keeps sample positions times the frame rate well inside 64 bits.
constexpr uint64_t kMaxFrames = uint64_t{1} << 32;

// Accepts a decimal number only if the whole text is used and it lies in [lo, hi]. On failure
// value keeps what it had.
bool ParseInt(const std::string& text, long long lo, long long hi, long long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale error would
    // otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // The end test refuses trailing text: "12x" stops at the x, one short of the end.
    if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
    value = v;
    return true;
}

// "A:B" with both parts integers in range.
bool ParsePair(const std::string& text, long long lo1, long long hi1, long long lo2, long long hi2, long long& a,
               long long& b)
{
    // The first colon splits the text. A second one ends up in the B part, where ParseInt refuses
    // it, so "1:2:3" fails, as does "1:" with its empty B.
    const size_t colon = text.find(':');
    return colon != std::string::npos && ParseInt(text.substr(0, colon), lo1, hi1, a) &&
           ParseInt(text.substr(colon + 1), lo2, hi2, b);
}

// Judges by the text after the last dot of the whole path, in lower case: "clip.HEVC" gives H265.
// A path without a dot or with another ending gives nullopt, and ParseOptions then asks for
// --codec.
std::optional<Codec> CodecFromName(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string ext = path.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "264" || ext == "h264") return Codec::H264;
    if (ext == "265" || ext == "h265" || ext == "hevc") return Codec::H265;
    return std::nullopt;
}

// Returns the exit status for bad usage, so that callers can report and leave in one statement.
int Usage(const std::string& message)
{
    std::fprintf(stderr, "kestrel-mkrec: %s\nTry 'kestrel-mkrec --help'.\n", message.c_str());
    return 2;
}

// 0 when parsed, else the exit status.
int ParseOptions(int argc, char** argv, Options& o)
{
    // Arguments are taken left to right: help ends the program at once, a word without a dash is
    // the stream, two flags stand alone, and the other options take the next argument as their
    // value. That argument is not checked for a leading dash, which is how "--fps -5" gets
    // through.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg.empty() || arg[0] != '-') {
            if (!o.stream.empty()) return Usage("more than one stream given");
            o.stream = arg;
            continue;
        }
        if (arg == "--keep-start-codes") {
            o.startCodes = StartCodes::Keep;
            continue;
        }
        if (arg == "--strip-parameter-sets") {
            o.stripParameterSets = true;
            continue;
        }
        if (i + 1 >= argc) return Usage(arg + " needs a value");
        const std::string v = argv[++i];
        // Shared by the numeric options below. The range is checked in long long before each cast,
        // so the narrower types lose nothing.
        long long a = 0;
        long long b = 0;
        auto bad = [&]() { return Usage("bad value for " + arg + ": '" + v + "'"); };
        if (arg == "-o") {
            o.output = v;
        } else if (arg == "--index") {
            o.index = v;
        } else if (arg == "--codec" || arg == "--label-as") {
            // Both options take the same names and differ only in the field they fill: codec
            // decides how the stream is split, label only which record types are written.
            std::optional<Codec>& to = arg == "--codec" ? o.codec : o.label;
            if (v == "h264") {
                to = Codec::H264;
            } else if (v == "h265") {
                to = Codec::H265;
            } else {
                return bad();
            }
        } else if (arg == "--repeat-pps") {
            if (!ParseInt(v, 1, 1000, a)) return bad();
            o.repeatPps = static_cast<int>(a);
        } else if (arg == "--truncate") {
            if (!ParsePair(v, 0, kMaxCount, 0, AVHEAD_MAX_LENGTH, a, b)) return bad();
            o.faults.truncate[static_cast<uint64_t>(a)] = static_cast<uint32_t>(b);
        } else if (arg == "--fps") {
            if (!ParseInt(v, -32768, 32767, a)) return bad();
            o.fps = static_cast<int>(a);
        } else if (arg == "--repeat") {
            if (!ParseInt(v, 1, kMaxCount, a)) return bad();
            o.repeat = static_cast<uint64_t>(a);
        } else if (arg == "--frames") {
            if (!ParseInt(v, 0, kMaxCount, a)) return bad();
            o.frames = static_cast<uint64_t>(a);
        } else if (arg == "--tone") {
            ToneSpec t;
            if (!ParseTone(v, t)) return bad();
            o.tone = t;
        } else if (arg == "--pcm") {
            o.pcm = v;
        } else if (arg == "--audio") {
            if (v == "alaw") {
                o.audio = AudioMode::Alaw;
            } else if (v == "adpcm") {
                o.audio = AudioMode::Adpcm;
            } else if (v == "mixed") {
                o.audio = AudioMode::Mixed;
            } else {
                return bad();
            }
        } else if (arg == "--alaw-bytes") {
            if (!ParseInt(v, 1, AVHEAD_MAX_LENGTH, a)) return bad();
            o.alawBytes = static_cast<size_t>(a);
        } else if (arg == "--adpcm-bytes") {
            if (!ParseInt(v, 1, AVHEAD_MAX_LENGTH, a)) return bad();
            o.adpcmBytes = static_cast<size_t>(a);
        } else if (arg == "--audio-samples") {
            if (!ParseInt(v, 0, kMaxCount, a)) return bad();
            o.audioSamples = static_cast<uint64_t>(a);
        } else if (arg == "--audio-seconds") {
            char* end = nullptr;
            const double s = std::strtod(v.c_str(), &end);
            // Written as !(s >= 0) so that NaN is refused as well as negatives. The upper bound
            // also stops infinity before llround, whose result would be unspecified for it.
            if (v.empty() || end != v.c_str() + v.size() || !(s >= 0) || s * kSampleRate > kMaxCount) return bad();
            // Rounds to the nearest sample: 1.23456 s is 9876.48 samples and becomes 9876.
            o.audioSamples = static_cast<uint64_t>(std::llround(s * kSampleRate));
        } else if (arg == "--drop-audio") {
            const size_t colon = v.find(':');
            char* end = nullptr;
            const double from = std::strtod(v.c_str(), &end);
            // The first number has to end exactly at the colon, so "1x:2" is refused.
            if (colon == std::string::npos || end != v.c_str() + colon || !(from >= 0)) return bad();
            const std::string rest = v.substr(colon + 1);
            const double to = std::strtod(rest.c_str(), &end);
            // TO must be greater than FROM, so an empty or reversed range is an error. The negated
            // comparison also refuses NaN.
            if (rest.empty() || end != rest.c_str() + rest.size() || !(to > from) || to * kSampleRate > kMaxCount) return bad();
            // Stored in samples to compare directly with record positions: "1:2.5" becomes 8000 to
            // 20000. Ranges from repeated options add up and may overlap.
            o.dropAudio.emplace_back(static_cast<uint64_t>(std::llround(from * kSampleRate)),
                                     static_cast<uint64_t>(std::llround(to * kSampleRate)));
        } else if (arg == "--bad-magic") {
            if (!ParseInt(v, 0, kMaxCount, a)) return bad();
            o.faults.badMagic.insert(static_cast<uint64_t>(a));
        } else if (arg == "--zero-length") {
            if (!ParseInt(v, 0, kMaxCount, a)) return bad();
            o.faults.zeroLength.insert(static_cast<uint64_t>(a));
        } else if (arg == "--over-length") {
            if (!ParseInt(v, 0, kMaxCount, a)) return bad();
            // Shares its map with --declare-length, so for the same record the later option wins.
            o.faults.declaredLength[static_cast<uint64_t>(a)] = kOverLength;
        } else if (arg == "--declare-length") {
            if (!ParsePair(v, 0, kMaxCount, 0, UINT32_MAX, a, b)) return bad();
            o.faults.declaredLength[static_cast<uint64_t>(a)] = static_cast<uint32_t>(b);
        } else if (arg == "--set-type") {
            if (!ParsePair(v, 0, kMaxCount, -128, 255, a, b)) return bad();
            o.faults.type[static_cast<uint64_t>(a)] = static_cast<int>(b);
        } else if (arg == "--first-type") {
            if (!ParseInt(v, -128, 255, a)) return bad();
            // The same map as --set-type; for record 0 the later of the two options wins.
            o.faults.type[0] = static_cast<int>(a);
        } else if (arg == "--junk-every") {
            const size_t colon = v.find(':');
            // Without a colon find returns npos, and substr(0, npos) is the whole text, so "10"
            // and "10:7" both parse here.
            if (!ParseInt(v.substr(0, colon), 1, kMaxCount, a)) return bad();
            o.faults.junkEvery = static_cast<uint64_t>(a);
            if (colon != std::string::npos) {
                if (!ParseInt(v.substr(colon + 1), -128, 255, b)) return bad();
                o.faults.junkType = static_cast<int>(b);
            }
        } else if (arg == "--cut") {
            if (!ParseInt(v, 0, kMaxCount, a)) return bad();
            o.cut = static_cast<uint64_t>(a);
        } else {
            return Usage("unknown option " + arg);
        }
    }
    // Checks that need the whole command line, since options may come in any order. The audio
    // defaults are filled in before the checks that read audio or tone.
    if (o.output.empty()) return Usage("no output given (-o OUT)");
    if (o.tone && !o.pcm.empty()) return Usage("--tone and --pcm exclude each other");
    // This line and the next complete each other: a sound source without a mode becomes A-law, and
    // a mode without a source gets the default tone. Afterwards the mode is None exactly when
    // there is no source.
    if ((o.tone || !o.pcm.empty()) && o.audio == AudioMode::None) o.audio = AudioMode::Alaw;
    if (o.audio != AudioMode::None && !o.tone && o.pcm.empty()) o.tone = ToneSpec{};
    if (o.stream.empty() && o.frames) return Usage("--frames needs a stream");
    // main dereferences the codec without a test whenever there is a stream, so it must be known
    // by the end of this block. An explicit --codec takes precedence over the extension.
    if (!o.stream.empty() && !o.codec) {
        o.codec = CodecFromName(o.stream);
        if (!o.codec) return Usage("cannot tell the codec from '" + o.stream + "'; give --codec");
    }
    // A repeatPps of 1 is the default and changes nothing, so it counts as not given.
    if (o.stream.empty() && (o.startCodes == StartCodes::Keep || o.label || o.stripParameterSets || o.repeatPps != 1)) {
        return Usage("the video options need a stream");
    }
    if (o.stream.empty() && o.audio == AudioMode::None) return Usage("nothing to write: give a stream or audio");
    // A tone has no end of its own: available() is SIZE_MAX, and there is no video to take a
    // length from.
    if (o.stream.empty() && o.tone && !o.audioSamples) {
        return Usage("a tone without video needs --audio-samples or --audio-seconds");
    }
    return 0;
}

// Appends to bytes, so the caller passes an empty vector. After a read error it holds whatever was
// read before the failure.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart,
    // and it has to be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = path + ": read error";
    return !failed;
}

// Cuts the sound into records and encodes them one at a time.
class AudioTrack {
public:
    // Copies the settings it needs but keeps a reference to the source, which must outlive the
    // track. The total is the sound's length in samples, dropped parts included.
    AudioTrack(const Options& o, const SampleSource& source, uint64_t total)
        : m_mode(o.audio), m_alawBytes(o.alawBytes), m_adpcmBytes(o.adpcmBytes), m_drop(o.dropAudio), m_source(source),
          m_nTotal(total)
    {
    }

    // An ADPCM byte holds two samples, so a single sample left for an ADPCM record is dropped.
    bool Pending() const { return m_nPosition < m_nTotal && NextCount() > 0; }
    // Position on the recording's time line, which also moves past dropped records. main compares
    // it with the frame times.
    uint64_t position() const { return m_nPosition; }
    uint64_t records() const { return m_nRecords - m_nDropped; }
    uint64_t samples() const { return m_nPosition - m_nDroppedSamples; }

    // Call only while Pending() is true. Takes the next stretch of sound, encodes it, writes it
    // unless it is dropped, and moves on. A dropped record is still encoded, because the ADPCM
    // state and the alternation in mixed mode have to run on as if it had been written.
    bool WriteNext(RecordWriter& writer)
    {
        const size_t count = NextCount();
        m_samples.resize(count);
        for (size_t i = 0; i < count; ++i) m_samples[i] = m_source.At(static_cast<size_t>(m_nPosition + i));
        bool ok = false;
        bool dropped = false;
        // Only the record's first sample decides. With the range 8000 to 16000 and 160-sample
        // records, those starting at 8000 up to 15840 are left out and the one at 16000 is
        // written.
        for (const auto& [from, to] : m_drop) dropped = dropped || (m_nPosition >= from && m_nPosition < to);
        if (NextIsAdpcm()) {
            // Copied before Encode advances the state, because the header carries the state at the
            // start of the payload.
            const AdpcmState start = m_encoder.state();
            m_payload.resize(count / 2);
            m_encoder.Encode(m_samples.data(), count, m_payload.data());
            // A dropped record counts as success, and the short circuit keeps it from reaching the
            // writer, so it takes no record number.
            ok = dropped || writer.Write(FRAME_ADPCM, m_payload.data(), m_payload.size(), start.m_nAdpcmPredictor,
                                         start.m_nAdpcmIndex);
        } else {
            m_payload.resize(count);
            for (size_t i = 0; i < count; ++i) m_payload[i] = LinearToAlaw(m_samples[i]);
            // The ADPCM state follows the sound through A-law records too, so the next ADPCM
            // record starts in step with it instead of where the last one left off.
            if (m_mode == AudioMode::Mixed) {
                for (int16_t sample : m_samples) m_encoder.EncodeSample(sample);
            }
            ok = dropped || writer.Write(FRAME_G711A, m_payload.data(), m_payload.size(), 0, 0);
        }
        // Position and record count advance for dropped records too; the separate dropped totals
        // are subtracted only in records() and samples().
        m_nPosition += count;
        ++m_nRecords;
        if (dropped) {
            ++m_nDropped;
            m_nDroppedSamples += count;
        }
        return ok;
    }

private:
    bool NextIsAdpcm() const
    {
        // In mixed mode the count of records so far picks the kind: 0, 2, 4 are A-law and 1, 3, 5
        // are ADPCM. Dropped records are in the count, so a gap does not shift the pattern.
        return m_mode == AudioMode::Adpcm || (m_mode == AudioMode::Mixed && m_nRecords % 2 == 1);
    }
    size_t NextCount() const
    {
        // Cannot wrap below zero: each step is at most what is left, so the position never passes
        // the total.
        const uint64_t left = m_nTotal - m_nPosition;
        // Clearing the lowest bit makes the count even, as Encode requires. With 301 samples left
        // and 256-byte records, min(301, 512) is 301 and the record takes 300. With one sample
        // left the result is 0, which ends Pending().
        if (NextIsAdpcm()) return static_cast<size_t>(std::min<uint64_t>(left, 2 * m_adpcmBytes) & ~uint64_t{1});
        return static_cast<size_t>(std::min<uint64_t>(left, m_alawBytes));
    }

    AudioMode m_mode;
    size_t m_alawBytes;
    size_t m_adpcmBytes;
    std::vector<std::pair<uint64_t, uint64_t>> m_drop;
    const SampleSource& m_source;
    uint64_t m_nTotal;
    uint64_t m_nPosition = 0;
    uint64_t m_nRecords = 0;
    uint64_t m_nDropped = 0;
    uint64_t m_nDroppedSamples = 0;
    AdpcmEncoder m_encoder;
    // Kept as members so that their memory is reused from one record to the next.
    std::vector<int16_t> m_samples;
    std::vector<uint8_t> m_payload;
};

// Works on a copy, so the access unit in main's list stays whole for later passes of --repeat. It
// goes by the stream's real codec, not the label, since the label does not change the NAL units.
AccessUnit SpoilFirstKeyFrame(const AccessUnit& au, const Options& o)
{
    const bool h264 = *o.codec == Codec::H264;
    AccessUnit out = au;
    // In H.264, NAL types 7 and 8 are SPS and PPS; in H.265, 32, 33 and 34 are VPS, SPS and PPS.
    if (o.stripParameterSets) out = WithoutNalTypes(out, h264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34});
    if (o.repeatPps != 1) out = WithNalTypeRepeated(out, h264 ? 8 : 34, o.repeatPps);
    return out;
}

// Returns the exit status for a failure at run time, as Usage does for bad arguments.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "kestrel-mkrec: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Reads and checks all input before opening the output, so a bad stream or PCM file is reported
// before any record is written. Then it writes the frames with the sound between them, finishes
// the file and prints the summary.
int main(int argc, char** argv)
{
    Options o;
    if (int status = ParseOptions(argc, argv, o); status != 0) return status;

    std::vector<AccessUnit> units;
    if (!o.stream.empty()) {
        std::vector<uint8_t> stream;
        std::string error;
        if (!ReadWholeFile(o.stream, stream, error)) return Fail(error);
        units = SplitAccessUnits(stream.data(), stream.size(), *o.codec, o.startCodes);
        if (units.empty()) return Fail(o.stream + ": no pictures found");
        for (size_t i = 0; i < units.size(); ++i) {
            // Checked for the whole stream up front, so an oversized unit is reported before the
            // output is opened.
            if (units[i].bytes.size() > AVHEAD_MAX_LENGTH) {
                return Fail(o.stream + ": access unit " + std::to_string(i) + " is " +
                            std::to_string(units[i].bytes.size()) + " bytes, more than a record holds");
            }
        }
    }
    // Divides instead of multiplying, so the test itself cannot overflow. For 300 units the
    // highest repeat is 14316557. It comes before the --frames limit, so a smaller --frames does
    // not lift it.
    if (!units.empty() && o.repeat > kMaxFrames / units.size()) return Fail("--repeat gives too many frames");
    uint64_t frames = units.size() * o.repeat;
    if (o.frames) frames = std::min(frames, *o.frames);
    // The converter's own fallback, so the sound lines up with the frames it will stamp.
    const uint64_t timingFps = o.fps > 0 ? static_cast<uint64_t>(o.fps) : 25;

    // Starts as a tone in every case and is replaced when a PCM file is given. Without audio the
    // total below stays 0 and the tone is not used.
    SampleSource source = SampleSource::Tone(o.tone.value_or(ToneSpec{}));
    if (!o.pcm.empty()) {
        std::string error;
        if (!SampleSource::FromPcmFile(o.pcm, source, error)) return Fail(error);
    }
    uint64_t audioTotal = 0;
    if (o.audio != AudioMode::None) {
        if (o.audioSamples) {
            audioTotal = *o.audioSamples;
        } else if (!o.stream.empty()) {
            // Multiplies before dividing to keep the precision: 100 frames at 30 fps give 800000 /
            // 30 = 26666 samples, where 8000 / 30 first would give only 26600.
            audioTotal = frames * kSampleRate / timingFps;
        } else {
            audioTotal = source.available();
        }
        // Keeps the length within a PCM file. For a tone available() is SIZE_MAX, so the length
        // asked for stands.
        audioTotal = std::min<uint64_t>(audioTotal, source.available());
    }

    RecordWriter writer;
    if (!writer.Open(o.output, o.index, o.faults)) return Fail(writer.error());
    AudioTrack audio(o, source, audioTotal);
    uint64_t keyFrames = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        // The modulo starts the stream again for each repeat: with 3 units, frame 4 is unit 1. A
        // pointer avoids copying the unit, and it can be turned to the altered copy below.
        const AccessUnit* unit = &units[static_cast<size_t>(f % units.size())];
        AccessUnit spoilt;
        // keyFrames is still 0 only until the first key frame has been written, so the change
        // touches that one frame and not its repeats.
        if (unit->key && keyFrames == 0 && (o.stripParameterSets || o.repeatPps != 1)) {
            spoilt = SpoilFirstKeyFrame(*unit, o);
            unit = &spoilt;
        }
        const AccessUnit& au = *unit;
        // The label replaces the codec only in the record type; the stream was already split by
        // its real codec.
        const bool h264 = o.label.value_or(*o.codec) == Codec::H264;
        const int type = au.key ? (h264 ? FRAME_H264_I : FRAME_H265_I) : (h264 ? FRAME_H264_P : FRAME_H265_P);
        if (!writer.Write(type, au.bytes.data(), au.bytes.size(), 0, o.fps)) return Fail(writer.error());
        if (au.key) ++keyFrames;
        // Sound that starts before the next frame goes here; after the last frame, all that is left.
        while (audio.Pending() && (f + 1 == frames || audio.position() * timingFps < (f + 1) * kSampleRate)) {
            // The loop's test compares cross products, which avoids rounding a frame's time to a
            // whole sample. At 25 fps with 160-sample records, the records at 0 and 160 follow
            // frame 0 (160 * 25 = 4000 < 8000). The one at 320 gives exactly 8000 and waits for
            // frame 1.
            if (!audio.WriteNext(writer)) return Fail(writer.error());
        }
    }
    // Has work only when no frame was written, as without a stream or with --frames 0; otherwise
    // the last frame has already taken all the sound.
    while (audio.Pending()) {
        if (!audio.WriteNext(writer)) return Fail(writer.error());
    }
    const uint64_t records = writer.records();
    if (!writer.Finish(o.cut)) return Fail(writer.error());

    std::printf("output: %s\n", o.output.c_str());
    // Read after Finish, because the size printed is the one that remains after --cut.
    std::printf("bytes: %" PRIu64 "\n", writer.bytes());
    std::printf("records: %" PRIu64 "\n", records);
    for (const auto& [type, count] : writer.typeCounts()) std::printf("type %d: %" PRIu64 "\n", type, count);
    std::printf("video frames: %" PRIu64 "\n", frames);
    std::printf("key frames: %" PRIu64 "\n", keyFrames);
    std::printf("audio records: %" PRIu64 "\n", audio.records());
    std::printf("audio samples: %" PRIu64 "\n", audio.samples());
    // printf output is buffered, so a failed write, such as on a full disk, may show only at the
    // flush.
    if (std::fflush(stdout) != 0) return Fail("stdout: write error");
    return 0;
}
