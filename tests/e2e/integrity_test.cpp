// Proof of integrity: the SHA-256 of each recording and of its MP4, as sha256sum gives them, in
// --json, in a manifest that sha256sum -c verifies, and in the MP4's own metadata, which --verify
// checks against a recording. Every MP4 is read back by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "recording/avhead.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

// A sound record that a recorder was cut off in: its header, and 50 of the 160 bytes it declares.
std::string CutOffRecord()
{
    AvHead head;
    head.SetMagic(AVHEAD_MAGIC);
    head.SetType(FRAME_G711A);
    head.SetLength(160);
    head.SetFrameRate(25);
    // The header goes in with an explicit size because its bytes can be zero, and a string built
    // from the bare pointer would stop at the first zero.
    return std::string(reinterpret_cast<const char*>(head.bytes), AVHEAD_SIZE) + std::string(50, '\xD5');
}

// Asks ffprobe for the bare value of the description tag, without key or section wrappers. Only
// the line breaks at the end are removed. Those inside stay, because the tag of a joined MP4 has
// one line for each recording. A file without the tag gives an empty string.
std::string SourceTag(const std::string& mp4)
{
    const RunResult r =
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=description", "-of", "default=nw=1:nk=1", mp4});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string tag = r.out;
    while (!tag.empty() && tag.back() == '\n') tag.pop_back();
    return tag;
}

// Changes one byte in place and leaves the file's length alone. XOR with a fixed non-zero value
// always alters the byte, and a second call at the same offset restores it, which the manifest
// test relies on. The offset must lie inside the file: past the end the read fails, and nothing is
// written.
void FlipByte(const std::string& path, std::streamoff at)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    const char c = static_cast<char>(f.get());
    // Reading moved the position one byte on, and a file stream needs a seek between a read and a
    // write.
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x55));
}

// Creates the file if it does not exist, but not its directory. The temporary stream closes at the
// end of the statement, so a program started next sees the bytes.
void Append(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

// The stream's frames as a conversion of `repeats` passes of it shows them: the first twice.
std::vector<std::string> Repeated(size_t repeats)
{
    const std::vector<std::string> once = FrameHashes(DataFile(kH264));
    // The doubled first frame is added once, not once per pass. One pass is 48 frames (7.68 s in
    // four passes, 0.04 s a frame), so Repeated(4) holds 1 + 4 * 48 = 193.
    std::vector<std::string> all{once.front()};
    for (size_t i = 0; i < repeats; ++i) all.insert(all.end(), once.begin(), once.end());
    return all;
}

// A clip's frames are a stretch of the whole recording's.
bool IsStretchOf(const std::vector<std::string>& frames, const std::vector<std::string>& whole)
{
    // std::search finds an empty sequence at the very start, so without the first test an MP4 with
    // no frames would count as a stretch.
    return !frames.empty() && std::search(whole.begin(), whole.end(), frames.begin(), frames.end()) != whole.end();
}

class Integrity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 7.68 s, a key frame every 0.96 s.
        MakeRecording(rec, {"--repeat", "4", "--audio", "alaw", DataFile(kH264)});
        // The same pictures as in rec, but two passes and different sound, so the hashes differ
        // while a join of both still shows one plain run of passes.
        MakeRecording(other, {"--repeat", "2", "--tone", "440", "--audio", "adpcm", DataFile(kH264)});
    }

    // Must stay declared before the two paths: members are initialized in the order of
    // declaration, and both paths are built from it.
    TempDir dir;
    const std::string rec = dir / "cam.h264";
    const std::string other = dir / "other.h264";
};

struct HashCase {
    const char* name;
    // Extra options, placed ahead of the recording on the command line.
    std::vector<std::string> args;
    bool cutOff;    // a recorder was cut off in the last record
    // 0 means the whole recording is expected. For --from 2 --to 4, second 2 is frame 50, the key
    // frame before it is 48, and second 4 is frame 100, which is left out: 100 - 48 = 52.
    size_t frames;  // a clip's: from the key frame at or before its start (one every 24 frames)
};

// GoogleTest finds this by argument type and prints the name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }

class IntegrityHashes : public Integrity, public ::testing::WithParamInterface<HashCase> {};

TEST_P(IntegrityHashes, AreSha256sumsAndTheMp4NamesItsRecording)
{
    const HashCase& c = GetParam();
    // Has to come before both the conversion and the call of sha256sum: the expected hash covers
    // every byte of the file, the incomplete record included.
    if (c.cutOff) Append(rec, CutOffRecord());
    const std::string mp4 = dir / "out.mp4";
    std::vector<std::string> argv = {Convert(), "--json", "-o", mp4};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(rec);
    const RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto objects = ParseJsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const std::string recHash = Sha256sum(rec);
    EXPECT_EQ(objects[0].at("input_sha256"), recHash);
    EXPECT_EQ(objects[0].at("output_sha256"), Sha256sum(mp4));
    // The tag has the form of a sha256sum line: hash, two spaces, then the file name without its
    // directory.
    EXPECT_EQ(SourceTag(mp4), recHash + "  cam.h264");

    EXPECT_EQ(DecodeErrors(mp4), "");
    const std::vector<std::string> frames = FrameHashes(mp4);
    if (c.frames > 0) {
        // Both checks are needed, since a clip that is too short would still be a stretch of the
        // whole.
        EXPECT_EQ(frames.size(), c.frames);
        EXPECT_TRUE(IsStretchOf(frames, Repeated(4)));
    } else {
        EXPECT_EQ(frames, Repeated(4));
    }
}

// The last argument names each case after its name field. GoogleTest takes only letters, digits
// and underscores there, and no name twice.
INSTANTIATE_TEST_SUITE_P(Conversions, IntegrityHashes,
                         ::testing::Values(HashCase{"Whole", {}, false, 0}, HashCase{"Faststart", {"--faststart"}, false, 0},
                                           HashCase{"CutOffLastRecord", {}, true, 0},
                                           // frames 48 to 99: 1.92 s up to 4 s
                                           HashCase{"ClipInside", {"--from", "2", "--to", "4"}, false, 52},
                                           // frames 120 to 191: 4.8 s to the end
                                           HashCase{"ClipToTheEnd", {"--from", "5.5"}, true, 72}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Integrity, JoinNamesEveryInputWithItsHash)
{
    const std::string mp4 = dir / "joined.mp4";
    const RunResult r = RunProgram({Convert(), "--json", "--join", mp4, rec, other});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto objects = ParseJsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const std::string a = Sha256sum(rec);
    const std::string b = Sha256sum(other);
    // With several inputs this key still holds the first one's hash alone. The list of all of
    // them, in command-line order, is under inputs_sha256.
    EXPECT_EQ(objects[0].at("input_sha256"), a);
    EXPECT_EQ(objects[0].at("inputs_sha256"), "[\"" + a + "\",\"" + b + "\"]");
    EXPECT_EQ(objects[0].at("output_sha256"), Sha256sum(mp4));
    EXPECT_EQ(SourceTag(mp4), a + "  cam.h264\n" + b + "  other.h264");
    // 4 passes of rec and 2 of other. Only the very first frame is doubled, not the one where the
    // second recording starts: 1 + 6 * 48 = 289.
    EXPECT_EQ(FrameHashes(mp4), Repeated(6));
}

TEST_F(Integrity, ManifestIsVerifiedBySha256sumAndAByteChangedInEitherFileFailsIt)
{
    // A name with a line break and a backslash: sha256sum escapes both.
    const std::string odd = dir / "in/cam\n2\\b.h264";
    std::filesystem::create_directories(dir / "in");
    std::filesystem::copy_file(other, odd);
    std::filesystem::copy_file(rec, dir / "in/cam.h264");
    // The manifest gets a directory of its own, so the names in it must be written relative to the
    // manifest (../in, ../out) to be found from there.
    std::filesystem::create_directories(dir / "sums");
    const std::string manifest = dir / "sums/footage.sha256";
    // sha256sum -c skips lines that start with #, so this one shows that earlier content is kept
    // without disturbing the check.
    Append(manifest, "# kept as it was\n");
    const RunResult r = RunProgram({Convert(), "-q", "-o", dir / "out", "--manifest", manifest, dir / "in"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadFile(manifest);
    EXPECT_EQ(text.rfind("# kept as it was\n", 0), 0u) << "the manifest was not appended to: " << text;
    // The backslash in front of the hash tells sha256sum that the name is escaped. In the file,
    // the line break is a backslash and an n, and the backslash is doubled.
    EXPECT_NE(text.find("\\" + Sha256sum(odd) + "  ../in/cam\\n2\\\\b.h264\n"), std::string::npos) << text;
    EXPECT_NE(text.find(Sha256sum(dir / "out/cam.mp4") + "  ../out/cam.mp4\n"), std::string::npos) << text;
    for (const char* mp4 : {"out/cam.mp4", "out/cam\n2\\b.mp4"}) EXPECT_EQ(DecodeErrors(dir / mp4), "") << mp4;

    // Runs inside the manifest's directory because sha256sum resolves the listed names against its
    // working directory.
    const RunResult ok = RunProgram({"sha256sum", "-c", "footage.sha256"}, dir / "sums");
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    // Two recordings and two MP4s. The name with the line break is printed escaped, so it too
    // takes one line.
    EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 4) << ok.out;

    // A second run appends its own lines behind the first run's.
    const RunResult again = RunProgram({Convert(), "-q", "-o", dir / "clip.mp4", "--from", "1", "--manifest", manifest, rec});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadFile(manifest).rfind(text, 0), 0u);
    EXPECT_EQ(RunProgram({"sha256sum", "-c", "footage.sha256"}, dir / "sums").exitCode, 0);

    for (const std::string& changed : {dir / "out/cam.mp4", dir / "in/cam.h264"}) {
        FlipByte(changed, 5000);
        const RunResult bad = RunProgram({"sha256sum", "-c", "footage.sha256"}, dir / "sums");
        EXPECT_EQ(bad.exitCode, 1) << changed;
        EXPECT_NE(bad.out.find(std::filesystem::path(changed).filename().string() + ": FAILED"), std::string::npos) << bad.out;
        // Puts the byte back, so that the next pass fails only because of its own file.
        FlipByte(changed, 5000);
    }
}

TEST_F(Integrity, ManifestIsNeverARecordingOrAnMp4OfTheRun)
{
    const std::string before = ReadFile(rec);
    const RunResult asInput = RunProgram({Convert(), "-o", dir / "out", "--manifest", rec, rec});
    EXPECT_EQ(asInput.exitCode, 1);
    EXPECT_NE(asInput.err.find("manifest"), std::string::npos) << asInput.err;
    // Compared with EXPECT_TRUE so that a failure does not print two whole recordings.
    EXPECT_TRUE(ReadFile(rec) == before) << "the recording was written to";
    EXPECT_FALSE(FileExists(dir / "out/cam.mp4"));

    // The MP4 does not exist yet when the run starts, so the clash must be found from the paths,
    // not from an existing file.
    const RunResult asOutput = RunProgram({Convert(), "-o", dir / "x.mp4", "--manifest", dir / "x.mp4", rec});
    EXPECT_EQ(asOutput.exitCode, 1);
    EXPECT_NE(asOutput.err.find("manifest"), std::string::npos) << asOutput.err;

    const RunResult withDryRun = RunProgram({Convert(), "--dry-run", "--manifest", dir / "m", rec});
    EXPECT_EQ(withDryRun.exitCode, 2) << withDryRun.err;
    EXPECT_FALSE(FileExists(dir / "m"));
}

// What reading fails on cannot be hashed: no hash is given, none is named, no line is written.
TEST_F(Integrity, AnUnreadableStretchLeavesNoHash)
{
    const std::string manifest = dir / "m.sha256";
    // The variables are set through env for this one run. The --verify run further down reads the
    // recording normally, so its answer comes from the tag and not from a read error.
    const RunResult r = RunProgram(
        {"env", std::string("LD_PRELOAD=") + KESTREL_READ_FAULT, "KESTREL_FAULT_FILE=" + rec, "KESTREL_FAULT_FROM=300000",
         "KESTREL_FAULT_LENGTH=8192",
         PreloadSanitizerOption(),
         Convert(), "--salvage", "--json", "--manifest", manifest, "-o", dir / "saved.mp4", rec});
    // The exit code reports the failure even though an MP4 was made and its outcome is
    // "converted".
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto objects = ParseJsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("outcome"), "converted") << r.out;
    EXPECT_EQ(objects[0].count("input_sha256"), 0u) << r.out;
    // A fixed word takes the place of the hash, so the tag still names the recording and can't be
    // mistaken for a match.
    EXPECT_EQ(SourceTag(dir / "saved.mp4"), "unhashed  cam.h264");
    EXPECT_EQ(DecodeErrors(dir / "saved.mp4"), "");
    // The MP4 gets no line either, although it could be read.
    EXPECT_EQ(ReadFile(manifest), "");
    EXPECT_NE(r.err.find("no SHA-256"), std::string::npos) << r.err;
    const RunResult verify = RunProgram({Convert(), "--verify", dir / "saved.mp4", rec});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_NE(verify.out.find("cannot tell"), std::string::npos) << verify.out;
}

struct VerifyCase {
    const char* name;
    std::string mp4;        // of the fixture's files
    std::string recording;  //
    bool manifest;
    int exitCode;
    // Text that must occur somewhere in the standard output.
    const char* says;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class IntegrityVerify : public Integrity, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(IntegrityVerify, SaysWhetherTheMp4IsTheRecordingsConversion)
{
    const VerifyCase& c = GetParam();
    const std::string manifest = dir / "m.sha256";
    // Without -o the MP4 is written next to the recording, as cam.mp4.
    ASSERT_EQ(RunProgram({Convert(), "-q", "--manifest", manifest, rec}).exitCode, 0);
    // rec is given second, which the JoinedInput case expects to read back as "recording 2 of the
    // 2". No manifest is passed, so joined.mp4 is the MP4 that the manifest does not list.
    ASSERT_EQ(RunProgram({Convert(), "-q", "--join", dir / "joined.mp4", other, rec}).exitCode, 0);
    // An MP4 of the same pictures and sound whose metadata was stripped by another tool.
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", dir / "cam.mp4", "-c", "copy", "-map_metadata", "-1", dir / "bare.mp4"}).exitCode, 0);
    std::filesystem::copy_file(dir / "cam.mp4", dir / "altered.mp4");
    // Where a picture's bytes are: the tag, read from the index at the end, still names the recording.
    FlipByte(dir / "altered.mp4", 20000);
    std::filesystem::copy_file(manifest, dir / "m2.sha256");
    // Lists altered.mp4 with the hash it had before the byte was changed. With its true hash, or
    // with no line at all, the case could not reach the "CHANGED" answer.
    std::ofstream(dir / "m2.sha256", std::ios::app) << Sha256sum(dir / "cam.mp4") << "  altered.mp4\n";

    std::vector<std::string> argv = {Convert(), "--verify", dir / c.mp4, dir / c.recording};
    if (c.manifest) argv.insert(argv.end(), {"--manifest", c.mp4 == "altered.mp4" ? dir / "m2.sha256" : manifest});
    const RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // Without a manifest only the tag was read: it never passes for a check of the MP4.
    if (!c.manifest) {
        EXPECT_EQ(r.out.find(": converted from"), std::string::npos) << r.out;
    }
}

// Some cases run the same command and look for different parts of its answer: the first two check
// the text before and after the hash.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegrityVerify,
    ::testing::Values(VerifyCase{"RightPair", "cam.mp4", "cam.h264", false, 0,
                                 "cam.mp4: the MP4 names this recording and its hash: "},
                      VerifyCase{"RightPairSaysTheMp4WasNotChecked", "cam.mp4", "cam.h264", false, 0,
                                 "); the MP4 itself was not checked: give --manifest\n"},
                      VerifyCase{"RightPairAsWritten", "cam.mp4", "cam.h264", true, 0, "as written"},
                      VerifyCase{"RightPairWithManifestIsAConversion", "cam.mp4", "cam.h264", true, 0, "converted from"},
                      VerifyCase{"AlteredMp4WithoutManifestIsNotVouchedFor", "altered.mp4", "cam.h264", false, 0,
                                 "the MP4 itself was not checked: give --manifest"},
                      VerifyCase{"OtherRecording", "cam.mp4", "other.h264", false, 1, "NOT the conversion"},
                      VerifyCase{"AlteredMp4WithManifest", "altered.mp4", "cam.h264", true, 1, "CHANGED"},
                      VerifyCase{"Mp4WithoutTag", "bare.mp4", "cam.h264", false, 1, "names no recording"},
                      VerifyCase{"Mp4NotInManifest", "joined.mp4", "cam.h264", true, 1, "does not list"},
                      VerifyCase{"JoinedInput", "joined.mp4", "cam.h264", false, 0, "as recording 2 of the 2 joined in it"},
                      VerifyCase{"RecordingGivenAsMp4", "cam.h264", "cam.h264", false, 1, "names no recording"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Integrity, VerifyTakesAnMp4AndARecording)
{
    // One file too few, one too many, then two options that do not go with --verify. Exit code 2
    // sets these apart from a failed verification, which gives 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--verify", rec}, {"--verify", rec, rec, rec}, {"--verify", "-o", dir / "o", rec, rec},
          {"--verify", "--info", rec, rec}}) {
        std::vector<std::string> argv = {Convert()};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 2) << args.size() << ": " << r.err;
        EXPECT_NE(r.err.find("--verify"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kestrel::test
