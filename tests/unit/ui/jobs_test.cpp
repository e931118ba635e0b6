/*
 * Drives the window's conversion jobs without a window: a WindowHost stands in for it, supplies
 * the chosen paths and records status lines, messages, outcomes and the state of the buttons. A
 * test writes recordings into a temporary folder, sets the host's input, clicks, and calls Wait
 * before it looks at the results. The OnStatus hook runs during the job, after the status line has
 * been recorded. Tests use it to look at the job's state, click again, change the output folder,
 * stop the job or throw at an exact point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>
#include <thread>

#include "convert/folder_listing.h"
#include "tests/support/process.h"
#include "tests/support/recording_builder.h"
#include "tests/support/window_host.h"
#include "ui/jobs.h"

namespace kestrel {
namespace {

using test::RecordingBuilder;

const std::vector<uint8_t> kFrame = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};

// Writes one key frame and frames - 1 P frames, which are taken from the shared set in turn and
// from its start again when it runs out: with 4 of them to draw on, i = 5 takes index 4 % 4 = 0. A
// count of 1 or less still writes the key frame.
void WriteRecording(const std::string& path, int frames = 3)
{
    const test::Frames& f = test::StreamFrames();
    RecordingBuilder rec;
    rec.Add(FRAME_H264_I, f.key);
    for (int i = 1; i < frames; ++i) rec.Add(FRAME_H264_P, f.p[static_cast<size_t>(i - 1) % f.p.size()]);
    rec.Write(path);
}

class JobsTest : public ::testing::Test {
protected:
    void ExpectIdleState()
    {
        EXPECT_EQ(jobs.State().m_bRunning, 0);
        EXPECT_EQ(jobs.State().m_bBusy, 0);
        EXPECT_TRUE(host.ButtonsEnabled());
    }
    // The flags are cleared before the buttons come back.
    void ExpectButtonsEnabledLast()
    {
        std::vector<std::string> log = host.Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "enable");
    }

    // Members are destroyed in reverse order, so jobs goes before the host it reports to, and the
    // folder goes last.
    test::TempDir dir;
    test::WindowHost host;
    ConversionJobs jobs{host};
};

TEST_F(JobsTest, SingleJobConvertsTheChosenRecording)
{
    WriteRecording(dir / "cam1.h264");
    host.SetInput(JobMode::Single, dir / "cam1.h264");
    bool busyDuringJob = false;
    host.OnStatus([&] {
        // Each status line overwrites the flag, so the last one decides: the job must still count
        // as busy, with the buttons off, while it reports its own completion.
        busyDuringJob = jobs.State().m_bRunning == 1 && jobs.State().m_bBusy == 1 && jobs.State().m_nMode == 0 &&
                        !host.ButtonsEnabled();
    });
    jobs.OnBnClickedConvertFile();
    jobs.Wait();
    EXPECT_TRUE(busyDuringJob);
    ExpectIdleState();
    ExpectButtonsEnabledLast();
    EXPECT_TRUE(test::FileExists(dir / "cam1.mp4"));
    std::vector<std::string> statuses = host.Statuses();
    ASSERT_EQ(statuses.size(), 2u);
    // 1008 is the control id of the single job's status line; the folder job's lines go to 1009.
    EXPECT_EQ(statuses[0], "1008 状态: 正在转换[cam1.h264] -> [cam1.mp4]");
    EXPECT_EQ(statuses[1], "1008 状态: [cam1.h264] -> [cam1.mp4] 转换完成");
}

TEST_F(JobsTest, SingleJobWritesIntoTheOutputFolder)
{
    std::filesystem::create_directory(dir / "out");
    WriteRecording(dir / "cam1.h264");
    host.SetInput(JobMode::Single, dir / "cam1.h264");
    host.SetOutputFolder(JobMode::Single, dir / "out");
    jobs.OnBnClickedConvertFile();
    jobs.Wait();
    EXPECT_TRUE(test::FileExists(dir / "out/cam1.mp4"));
    EXPECT_FALSE(test::FileExists(dir / "cam1.mp4"));
}

TEST_F(JobsTest, EmptySelectionsShowTheirMessage)
{
    // No input has been set. The job still goes through its ordinary ending, buttons last, and
    // shows a message in place of a status line.
    jobs.OnBnClickedConvertFile();
    jobs.Wait();
    ExpectIdleState();
    ExpectButtonsEnabledLast();
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    ExpectIdleState();
    EXPECT_EQ(host.Messages(), (std::vector<std::string>{"录像转换工具|请选择需要转换的文件", "录像转换工具|请选择需要转换的文件夹"}));
    EXPECT_TRUE(host.Statuses().empty());
    ExpectButtonsEnabledLast();
}

TEST_F(JobsTest, FolderJobConvertsEveryRecordingAndPassesOverTheRest)
{
    const std::string in = dir / "in";
    std::filesystem::create_directory(in);
    // Of the five entries three are tried: the suffix matches in either case, while notes.txt is
    // left out by its name although it holds a recording, and sub.h264 because it is a folder.
    WriteRecording(in + "/a.h264");
    WriteRecording(in + "/b.H264");
    // One audio record and no key frame: the name qualifies, so the file is tried and adds an
    // outcome, but it is refused and leaves no MP4.
    test::RecordingBuilder().Add(FRAME_G711A, kFrame).Write(in + "/refused.h264");
    WriteRecording(in + "/notes.txt");
    std::filesystem::create_directory(in + "/sub.h264");
    host.SetInput(JobMode::Folder, in);
    bool modeDuringJob = false;
    host.OnStatus([&] { modeDuringJob = jobs.State().m_nMode == 1 && jobs.State().m_bBusy == 1; });
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    EXPECT_TRUE(modeDuringJob);
    ExpectIdleState();
    ExpectButtonsEnabledLast();
    EXPECT_TRUE(test::FileExists(in + "/a.mp4"));
    EXPECT_TRUE(test::FileExists(in + "/b.mp4"));
    EXPECT_FALSE(test::FileExists(in + "/refused.mp4"));
    EXPECT_FALSE(test::FileExists(in + "/notes.mp4"));
    std::vector<ConversionOutcome> outcomes = host.Outcomes();
    EXPECT_EQ(outcomes.size(), 3u);
    // rfind from position 0 can match only at the start, so this tests the prefix.
    for (const std::string& s : host.Statuses()) EXPECT_EQ(s.rfind("1009 ", 0), 0u) << s;
}

TEST_F(JobsTest, FolderWithoutRecordingsEndsQuietly)
{
    host.SetInput(JobMode::Folder, dir.path());
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    ExpectIdleState();
    EXPECT_TRUE(host.Statuses().empty());
    EXPECT_TRUE(host.Messages().empty());
    host.SetInput(JobMode::Folder, dir / "does-not-exist");
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    ExpectIdleState();
    EXPECT_TRUE(host.Statuses().empty());
}

TEST_F(JobsTest, OutputFolderIsReadAnewForEveryEntry)
{
    const std::string in = dir / "in";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(dir / "first");
    std::filesystem::create_directories(dir / "second");
    WriteRecording(in + "/a.h264");
    WriteRecording(in + "/b.h264");
    host.SetInput(JobMode::Folder, in);
    host.SetOutputFolder(JobMode::Folder, dir / "first");
    // The user picks another folder as soon as the first conversion has finished.
    host.OnStatus([&] {
        // The starting line lacks this text, so the first change comes between the two
        // conversions; the second completion only sets the same folder again.
        if (host.Statuses().back().find("转换完成") != std::string::npos) host.SetOutputFolder(JobMode::Folder, dir / "second");
    });
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    // The listing's order is taken as the order the job used, so the test need not assume that a
    // comes before b. The MP4s went to other folders and do not alter it.
    const std::vector<std::string> found = FindRecordings(in);
    ASSERT_EQ(found.size(), 2u);
    const std::string firstBase = found[0].substr(0, 1);
    const std::string secondBase = found[1].substr(0, 1);
    EXPECT_TRUE(test::FileExists(dir / ("first/" + firstBase + ".mp4")));
    EXPECT_TRUE(test::FileExists(dir / ("second/" + secondBase + ".mp4")));
    EXPECT_FALSE(test::FileExists(dir / ("first/" + secondBase + ".mp4")));
}

TEST_F(JobsTest, ClicksDuringAJobAreIgnored)
{
    WriteRecording(dir / "cam1.h264");
    // Both inputs are set so that a click let through would start a real conversion and add an
    // outcome, not just show a message.
    host.SetInput(JobMode::Single, dir / "cam1.h264");
    host.SetInput(JobMode::Folder, dir.path());
    int started = 0;
    host.OnStatus([&] {
        if (host.Statuses().size() == 1) {
            jobs.OnBnClickedConvertFile();
            jobs.OnBnClickedConvertFolder();
        }
        ++started;
    });
    jobs.OnBnClickedConvertFile();
    jobs.Wait();
    EXPECT_EQ(host.Outcomes().size(), 1u);
    EXPECT_EQ(started, 2);
}

TEST_F(JobsTest, StopEndsTheRunningConversionAndStartsNoOther)
{
    const std::string in = dir / "in";
    std::filesystem::create_directories(in);
    for (const char* name : {"a.h264", "b.h264", "c.h264"}) WriteRecording(in + "/" + name, 200);
    { std::ofstream(in + "/a.mp4") << "an earlier MP4"; }
    host.SetInput(JobMode::Folder, in);
    host.OnStatus([&] {
        // Stopping from the first status line, before a record is read, fixes the point of the
        // stop, so the result does not depend on timing.
        if (host.Statuses().size() == 1) jobs.Stop();
    });
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    ExpectIdleState();
    std::vector<ConversionOutcome> outcomes = host.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].stopped);
    // A stop is not a failure: result stays Converted, and it takes stopped and written to tell
    // that no MP4 was made.
    EXPECT_EQ(outcomes[0].result, ConversionResult::Converted);
    EXPECT_EQ(outcomes[0].videoPackets, 0);  // stopped before its first record
    // Nothing was converted, so nothing takes the MP4's name and nothing claims it was converted.
    EXPECT_FALSE(outcomes[0].written);
    EXPECT_EQ(host.Statuses().size(), 1u);
    EXPECT_EQ(test::ReadFile(in + "/a.mp4"), "an earlier MP4");
    for (const char* name : {"b.mp4", "c.mp4"}) EXPECT_FALSE(test::FileExists(in + "/" + name)) << name;
}

TEST_F(JobsTest, AStopSticks)
{
    // Whatever comes after the stop (the window's close), no job starts and no button changes.
    WriteRecording(dir / "cam1.h264");
    // Both inputs are valid, so the stop alone keeps the clicks from doing anything.
    host.SetInput(JobMode::Single, dir / "cam1.h264");
    host.SetInput(JobMode::Folder, dir.path());
    jobs.Stop();
    jobs.OnBnClickedConvertFile();
    jobs.OnBnClickedConvertFolder();
    jobs.Wait();
    EXPECT_TRUE(jobs.Stopped());
    EXPECT_TRUE(host.Log().empty());
    EXPECT_TRUE(host.Outcomes().empty());
    EXPECT_FALSE(test::FileExists(dir / "cam1.mp4"));
}

TEST_F(JobsTest, WhatAConversionThrowsFailsItAndTheJobGoesOn)
{
    // Memory or a thread that runs out in a conversion, as the command line catches them.
    struct Case {
        const char* name;
        std::function<void()> fail;
        Message reason;
        // The errno value expected in the outcome. std::bad_alloc carries none, so ENOMEM has to
        // come from the code that catches it.
        int error;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, Message::OutOfMemory, ENOMEM},
        {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         Message::CannotStartThread, EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir in;
        for (const char* name : {"a.h264", "b.h264"}) WriteRecording(in / name);
        // Each case gets its own host and jobs, hiding the fixture's: the hook counts status lines
        // from the start, and a host used before would already be past 1.
        test::WindowHost host;
        ConversionJobs jobs{host};
        host.SetInput(JobMode::Folder, in.path());
        // The first conversion's first status line throws; the second's passes.
        host.OnStatus([&] {
            if (host.Statuses().size() == 1) c.fail();
        });
        jobs.OnBnClickedConvertFolder();
        jobs.Wait();
        EXPECT_EQ(jobs.State().m_bRunning, 0);
        EXPECT_TRUE(host.ButtonsEnabled());
        const std::vector<ConversionOutcome> outcomes = host.Outcomes();
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].result, ConversionResult::Failed);
        EXPECT_EQ(outcomes[0].problem.message, c.reason);
        EXPECT_EQ(outcomes[0].problem.error, c.error);
        EXPECT_FALSE(outcomes[0].written);
        EXPECT_FALSE(test::FileExists(in / "a.mp4"));
        EXPECT_EQ(outcomes[1].result, ConversionResult::Converted);
        EXPECT_TRUE(test::FileExists(in / "b.mp4"));
        // The conversion that threw must not leave an unfinished output under a .part name either.
        for (const auto& e : std::filesystem::directory_iterator(in.path()))
            EXPECT_NE(e.path().extension(), ".part") << e.path();
    }
}

TEST_F(JobsTest, MemoryThatRunsOutOutsideAConversionEndsTheJobWithAMessage)
{
    class Host : public test::WindowHost {
    public:
        // The throw comes before the first conversion, so the handling around a single conversion
        // cannot catch it; the job as a whole has to, and must still clear its flags and give the
        // buttons back.
        void OnFolderSearched(const std::string&, const std::vector<std::string>&, const std::error_code&) override
        {
            throw std::bad_alloc();
        }
    } throwing;
    ConversionJobs job{throwing};
    WriteRecording(dir / "a.h264");
    throwing.SetInput(JobMode::Folder, dir.path());
    job.OnBnClickedConvertFolder();
    job.Wait();
    EXPECT_EQ(job.State().m_bRunning, 0);
    EXPECT_EQ(job.State().m_bBusy, 0);
    EXPECT_TRUE(throwing.ButtonsEnabled());
    EXPECT_EQ(throwing.Messages(), std::vector<std::string>{std::string(JOB_CAPTION) + "|" + MSG_NO_MEMORY});
    EXPECT_FALSE(test::FileExists(dir / "a.mp4"));
}

}  // namespace
}  // namespace kestrel
