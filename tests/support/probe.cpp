/*
 * Hands a file to ffprobe, ffmpeg or sha256sum through RunProgram and turns the text they print
 * into maps, packets, bytes, hashes and samples that tests can compare. Lines cuts the output into
 * non-empty lines, and Split cuts comma-separated ones into fields. Most readers ignore the exit
 * code, so a tool that fails shows up as an empty or short result; DecodeErrors and Sha256sum do
 * check it. The functions at the end only compute on samples or picture bytes already in memory.
 */
#include "tests/support/probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "tests/support/process.h"

namespace kestrel::test {

namespace {

// Blank lines are dropped, so callers may look at line[0] unchecked, as FrameHashes does.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline gives no field after a final separator; adding it keeps the count right: "1,2,"
    // yields "1", "2" and "".
    if (!line.empty() && line.back() == sep) parts.emplace_back();
    return parts;
}

}  // namespace

// nw=0 keeps the [STREAM] wrappers, and each opening one starts a new map.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-show_streams", "-of", "default=nw=0", file});
    std::vector<std::map<std::string, std::string>> streams;
    for (const std::string& line : Lines(r.out)) {
        if (line == "[STREAM]") {
            streams.emplace_back();
        } else if (!streams.empty() && line != "[/STREAM]") {
            // Only the first '=' splits, so a value may contain more of them.
            size_t eq = line.find('=');
            if (eq != std::string::npos) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return streams;
}

std::vector<ProbedPacket> ProbePackets(const std::string& file, const std::string& kind)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                       "packet=pts,dts,duration,flags,size", "-of", "csv=p=0", file});
    std::vector<ProbedPacket> packets;
    for (const std::string& line : Lines(r.out)) {
        // Fields come in ffprobe's order: pts, dts, duration, size, flags.
        std::vector<std::string> f = Split(line, ',');
        if (f.size() < 5) continue;
        ProbedPacket p;
        // stoll throws on text such as N/A, so a missing time never passes for 0.
        p.pts = std::stoll(f[0]);
        p.dts = std::stoll(f[1]);
        p.duration = std::stoll(f[2]);
        p.size = std::stoll(f[3]);
        p.key = f[4].find('K') != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

std::vector<uint8_t> VideoExtradata(const std::string& file)
{
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_data", "-show_entries",
                              "stream=extradata", "-of", "default=nw=1", file});
    // A hex dump: "00000010: 0110 0000 ...  ascii", 16 bytes a line.
    std::vector<uint8_t> bytes;
    bool inDump = false;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("extradata=", 0) == 0) {
            inDump = true;
            continue;
        }
        // The offset takes 8 digits with its colon at index 8, and the hex starts at 10. The first
        // line of another shape ends the reading.
        if (!inDump || line.size() < 10 || line[8] != ':') break;
        // Hex groups are one space apart and the text column follows two, so the cut keeps ASCII
        // out of the digits.
        const std::string hex = line.substr(10, line.find("  ", 10) - 10);
        std::string digits;
        for (char ch : hex)
            if (ch != ' ') digits += ch;
        // Two digits make a byte: "0110" gives 0x01 and 0x10.
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::string> FrameHashes(const std::string& file, const std::string& format)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    // ffmpeg applies -f to the file named after it, so the input format has to come before -i.
    if (!format.empty()) argv.insert(argv.end(), {"-f", format});
    // passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so there is
    // one hash per decoded frame.
    argv.insert(argv.end(), {"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    RunResult r = RunProgram(argv);
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(r.out)) {
        if (line[0] == '#') continue;
        std::vector<std::string> f = Split(line, ',');
        // A framemd5 line holds stream, dts, pts, duration, size and hash, padded with spaces
        // after the commas.
        if (f.size() >= 6) {
            std::string h = f.back();
            h.erase(0, h.find_first_not_of(' '));
            hashes.push_back(h);
        }
    }
    return hashes;
}

std::vector<int16_t> DecodeAudio(const std::string& file)
{
    TempDir dir;
    const std::string raw = dir / "audio.s16";
    RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-ar", "8000", raw});
    const std::string bytes = ReadFile(raw);
    // If ffmpeg wrote nothing, ReadFile returns "" and the result is empty. The copy takes the
    // s16le bytes as they are, which needs a little-endian host.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::string DecodeErrors(const std::string& file)
{
    RunResult r = RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-f", "null", "-"});
    // The exit code is added so that a failure without a message still gives a non-empty string.
    return r.err + (r.exitCode == 0 ? "" : "exit code " + std::to_string(r.exitCode));
}

std::string Sha256sum(const std::string& file)
{
    const RunResult r = RunProgram({"sha256sum", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A name it escapes puts a backslash before the line.
    return r.out.substr(r.out.rfind('\\', 0) == 0 ? 1 : 0, 64);
}

// Correlates the stretch with a sine and a cosine at each step from 20 to 3990 Hz, below half of
// the 8000 Hz rate that DecodeAudio produces. Using both makes the power independent of phase.
// Cost grows with count times 398 steps.
double DominantFrequency(const std::vector<int16_t>& samples, size_t begin, size_t count)
{
    double best = 0;
    // Below any real power, so the first step always wins at least once: silence or an empty
    // stretch returns 20, and ties keep the lower frequency.
    double bestPower = -1;
    for (int f = 20; f < 4000; f += 10) {
        double re = 0;
        double im = 0;
        const double w = 2 * M_PI * f / 8000.0;
        for (size_t i = 0; i < count && begin + i < samples.size(); ++i) {
            re += samples[begin + i] * std::cos(w * static_cast<double>(i));
            im += samples[begin + i] * std::sin(w * static_cast<double>(i));
        }
        const double power = re * re + im * im;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

double Rms(const std::vector<int16_t>& samples, size_t begin, size_t count)
{
    double sum = 0;
    size_t n = 0;
    // n counts the samples really read, so a stretch running past the end is averaged over what
    // exists.
    for (size_t i = begin; i < begin + count && i < samples.size(); ++i, ++n) sum += double(samples[i]) * samples[i];
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

double MeanAbsoluteDifference(const std::string& a, const std::string& b)
{
    // 255 is the largest difference two bytes can have, so missing or mismatched pictures never
    // look alike.
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    // Bytes are compared as unsigned: 0x7f and 0x80 differ by 1, where signed chars would give
    // 255.
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

}  // namespace kestrel::test
