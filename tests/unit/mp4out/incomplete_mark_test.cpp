// Reading the incomplete mark back: MP4s written by us and by ffmpeg, files that are not MP4s, and
// entries that are not files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mp4out/incomplete_mark.h"
#include "mp4out/mp4_output.h"
#include "tests/support/capture_host.h"
#include "tests/unit/mp4out/mp4_frames.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// Both MP4s are written once for the suite and shared by its tests. A test adds files to the
// folder under names of its own and leaves plain.mp4 and marked.mp4 alone, because other cases
// copy, link to or cut them.
class IncompleteMark : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // The two files get the same frames and differ only in the mark, so a different answer for
        // them can only come from the comment.
        for (bool marked : {false, true}) {
            CaptureHost host;
            Mp4Output out;
            const std::string path = *s_dir / (marked ? "marked.mp4" : "plain.mp4");
            ASSERT_FALSE(out.Open(path.c_str(), VideoConfig{}, host));
            ASSERT_EQ(WriteFrames(out), 0);
            // The text is given without the "incomplete: " that the comment read back starts with.
            // The mark has to be set before Finish.
            if (marked) out.MarkIncomplete("stopped at 50% of cam.h264");
            ASSERT_FALSE(out.Finish());
        }
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string In(const std::string& name) { return *s_dir / name; }

    // A copy of the plain MP4 with a comment of ffmpeg's.
    static std::string WithComment(const std::string& name, const std::string& comment)
    {
        const std::string path = In(name);
        RunResult r = RunProgram({"ffmpeg", "-v", "error", "-y", "-i", In("plain.mp4"), "-c", "copy", "-metadata",
                                  "comment=" + comment, path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Reading the tag back with ffprobe shows that the copy carries it, so an unmarked result
        // in the table cannot come from a comment ffmpeg dropped.
        EXPECT_EQ(FormatComment(path), comment);
        return path;
    }

    static TempDir* s_dir;
};

TempDir* IncompleteMark::s_dir = nullptr;

TEST_F(IncompleteMark, OnlyAnMp4WhoseCommentBeginsWithTheMarkIsMarked)
{
    // Checked first because the link and the cut file derive from this one: without the mark in
    // it, the cut file would count as unmarked for the wrong reason.
    ASSERT_EQ(FormatComment(In("marked.mp4")), "incomplete: stopped at 50% of cam.h264");
    const std::string full = ReadFile(In("marked.mp4"));
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // anything reads it.
    std::ofstream(In("cut.mp4"), std::ios::binary) << full.substr(0, full.size() / 2);
    std::ofstream(In("empty.mp4"));
    std::ofstream(In("recording.mp4"), std::ios::binary) << ReadFile(DataFile("testsrc-h264-320x240.264"));
    ASSERT_EQ(symlink(In("marked.mp4").c_str(), In("link.mp4").c_str()), 0);
    ASSERT_EQ(mkdir(In("folder.mp4").c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::string path;
        bool marked;
    } cases[] = {
        {"marked by Mp4Output", In("marked.mp4"), true},
        {"marked by ffmpeg", WithComment("ffmpeg.mp4", "incomplete: stopped at 2% of x.h264"), true},
        {"a link to a marked MP4", In("link.mp4"), true},
        {"no comment", In("plain.mp4"), false},
        {"a comment of its own", WithComment("own.mp4", "holiday, incomplete: two days missing"), false},
        {"the mark's word without its colon", WithComment("word.mp4", "incomplete"), false},
        {"a marked MP4 cut in half (its index was at the end)", In("cut.mp4"), false},
        {"an empty file", In("empty.mp4"), false},
        {"an elementary stream", In("recording.mp4"), false},
        {"a folder", In("folder.mp4"), false},
        {"nothing", In("missing.mp4"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsMarkedIncomplete(c.path), c.marked) << c.name;
}

TEST_F(IncompleteMark, AFifoIsNotWaitedFor)
{
    // Opened for reading in the ordinary way, a FIFO without a writer would wait forever: the
    // check runs in a child that the alarm ends should it wait.
    ASSERT_EQ(mkfifo(In("fifo.mp4").c_str(), 0600), 0);
    // Looked at without following it, this entry is a link and not a FIFO, so it needs a case of
    // its own.
    ASSERT_EQ(symlink(In("fifo.mp4").c_str(), In("fifo-link.mp4").c_str()), 0);
    for (const char* name : {"fifo.mp4", "fifo-link.mp4"}) {
        const pid_t child = fork();
        if (child == 0) {
            // Set in the child because fork does not pass on a pending alarm. SIGALRM's default
            // action then ends only the child.
            alarm(10);
            // _exit leaves out the exit handlers and buffered output copied from the parent.
            // Status 1 means marked, 0 not marked.
            _exit(IsMarkedIncomplete(In(name)) ? 1 : 0);
        }
        // If fork fails, child is -1 and waitpid, with no child to wait for, returns -1 too, so
        // the ASSERT holds. Status is then still -1, which does not read as an exit, and the next
        // check fails; a start value of 0 would pass as "not marked".
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << name;
    }
}

}  // namespace
}  // namespace kestrel::test
