// One language at a time, the user's: under a Chinese locale every message of the command line is
// Chinese (errors, the summary, --help), under the C locale English; the locale variables choose
// as POSIX says; the stdout status lines are the conversion's own texts in every locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/e2e_util.h"
#include "tests/support/flat_json.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChinese = "zh_CN.UTF-8";

class CliLanguage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The set-up (scripts/setup.sh) generates it; without it nothing here could be Chinese.
        const RunResult locales = RunProgram({"locale", "-a"});
        ASSERT_NE(locales.out.find("zh_CN.utf8"), std::string::npos) << "no zh_CN.UTF-8 locale: run scripts/setup.sh";
    }
    void SetUp() override
    {
        MakeRecording(dir / "cam1.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH264)});
        std::ofstream(dir / "junk.h264") << "not a recording";
    }
    // kestrel-convert under exactly these locale variables, the others unset.
    RunResult Under(const std::vector<std::string>& locale, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG", "-u", "LANGUAGE"};
        argv.insert(argv.end(), locale.begin(), locale.end());
        argv.push_back(Convert());
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, dir.path());
    }
    // The widest line in terminal columns, by Python's Unicode data (East Asian Wide and
    // Fullwidth take two).
    static size_t WidestLine(const std::string& text)
    {
        TempDir tmp;
        std::ofstream(tmp / "text", std::ios::binary) << text;
        const RunResult r = RunProgram(
            {"python3", "-c",
             "import sys, unicodedata\n"
             "w = [sum(2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in l)"
             " for l in open(sys.argv[1], encoding='utf-8').read().split('\\n')]\n"
             "print(max(w))",
             tmp / "text"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0 ? std::stoul(r.out) : 0;
    }
    static bool HasChinese(const std::string& text)
    {
        // Every CJK ideograph of the basic block is E4 to E9 and two continuation bytes in UTF-8.
        for (unsigned char c : text)
            if (c >= 0xE4 && c <= 0xE9) return true;
        return false;
    }

    TempDir dir;
};

TEST_F(CliLanguage, HelpIsInOneLanguageAndFitsEightyColumns)
{
    const RunResult english = Under({"LC_ALL=C"}, {"--help"});
    const RunResult chinese = Under({"LC_ALL=zh_CN.UTF-8"}, {"--help"});
    ASSERT_EQ(english.exitCode, 0);
    ASSERT_EQ(chinese.exitCode, 0);
    EXPECT_FALSE(HasChinese(english.out)) << english.out;
    EXPECT_EQ(english.out.rfind("Usage: kestrel-convert [OPTION]... PATH...\n", 0), 0u) << english.out;
    EXPECT_EQ(chinese.out.rfind("用法: kestrel-convert [选项]... 路径...\n", 0), 0u) << chinese.out;
    EXPECT_EQ(chinese.out.find("Usage"), std::string::npos);
    EXPECT_NE(chinese.out.find("退出状态："), std::string::npos);
    EXPECT_LE(WidestLine(english.out), 80u);
    EXPECT_LE(WidestLine(chinese.out), 80u);
    // The same options in both, so the manual of each lists them all.
    for (const char* option : {"--output-dir", "--dry-run", "--files-from", "--null", "--progress[=json]", "--join=FILE",
                               "--salvage", "--faststart", "--version"}) {
        EXPECT_NE(english.out.find(option), std::string::npos) << option;
        EXPECT_NE(chinese.out.find(option), std::string::npos) << option;
    }
}

TEST_F(CliLanguage, TheLocaleVariablesChooseAsPosixSays)
{
    const std::string english = "kestrel-convert: unrecognized option '--bogus'\nTry 'kestrel-convert --help' for more information.\n";
    const std::string chinese = "kestrel-convert: 无法识别的选项“--bogus”\n请尝试执行“kestrel-convert --help”来获取更多信息。\n";
    struct Case {
        std::vector<std::string> locale;
        const std::string& err;
    } cases[] = {
        {{}, english},
        {{"LANG=zh_CN.UTF-8"}, chinese},
        {{"LC_MESSAGES=zh_CN.UTF-8"}, chinese},
        {{"LC_ALL=zh_CN.UTF-8", "LANG=C"}, chinese},
        {{"LC_ALL=C", "LANG=zh_CN.UTF-8"}, english},     // LC_ALL first
        {{"LC_ALL=C.UTF-8", "LC_MESSAGES=zh_CN.UTF-8"}, english},
        {{"LANG=de_DE.UTF-8"}, english},                 // a language without a catalogue
        {{"LANG=zh_TW.UTF-8"}, english},                 // not generated here: the C locale's
    };
    for (const Case& c : cases) {
        const RunResult r = Under(c.locale, {"--bogus", "x.h264"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, c.err) << (c.locale.empty() ? "" : c.locale[0]);
    }
}

TEST_F(CliLanguage, ErrorsAndTheSummaryAreChineseTheStatusLinesTheConversions)
{
    const RunResult c = Under({"LC_ALL=C"}, {"-o", "out-c", "cam1.h264", "junk.h264"});
    const RunResult zh = Under({"LC_ALL=zh_CN.UTF-8"}, {"-o", "out-zh", "cam1.h264", "junk.h264"});
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(zh.exitCode, 1);
    // The status lines are the conversion's own, as the window shows them: the same bytes in both.
    EXPECT_NE(c.out.find("状态: [cam1.h264] -> [cam1.mp4] 转换完成"), std::string::npos) << c.out;
    EXPECT_EQ(zh.out, c.out);
    EXPECT_NE(c.err.find("kestrel-convert: junk.h264: not a recording: bad first record header\n"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("1 converted, 1 refused; 0:00 of recordings in "), std::string::npos) << c.err;
    EXPECT_NE(zh.err.find("kestrel-convert: junk.h264: 不是录像：第一条记录的头部无效\n"), std::string::npos) << zh.err;
    EXPECT_NE(zh.err.find("1 个已转换、1 个已拒绝；共 0:00 的录像，用时 "), std::string::npos) << zh.err;
    EXPECT_NE(zh.err.find("  junk.h264（已拒绝）：不是录像：第一条记录的头部无效\n"), std::string::npos) << zh.err;
    EXPECT_FALSE(HasChinese(c.err)) << c.err;
    for (const char* mp4 : {"out-c/cam1.mp4", "out-zh/cam1.mp4"}) {
        EXPECT_EQ(FrameHashes(dir / mp4), ExpectedHashes(kH264, 8)) << mp4;
        EXPECT_EQ(DecodeErrors(dir / mp4), "") << mp4;
    }

    // The system's own texts follow the locale too, and the JSON keeps its names and values.
    const RunResult missing = Under({"LC_ALL=zh_CN.UTF-8"}, {"--json", "missing.h264"});
    EXPECT_EQ(missing.exitCode, 1);
    auto json = ParseJsonLines(missing.out);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["outcome"], "refused");
    EXPECT_EQ(json[0]["error"], "无法打开：没有那个文件或目录");
    EXPECT_EQ(missing.err.find("No such file"), std::string::npos) << missing.err;

    // --info and a usage error of the new contract.
    const RunResult info = Under({"LC_ALL=zh_CN.UTF-8"}, {"--info", "cam1.h264", "junk.h264"});
    EXPECT_NE(info.out.find("  视频：    H.264 "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  可转换：  否，拒绝：不是录像：第一条记录的头部无效\n"), std::string::npos) << info.out;
    const RunResult usage = Under({"LC_ALL=zh_CN.UTF-8"}, {"--from", "2:00", "--to", "1:00", "cam1.h264"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err.rfind("kestrel-convert: 截取的结束时间（--to 1:00.000）早于开始时间（--from 2:00.000）", 0), 0u) << usage.err;
}

// Two English words or more in a row: a sentence left untranslated.
std::string EnglishSentence(const std::string& text)
{
    static const std::regex sentence("[A-Za-z]{2,}( [A-Za-z]{2,})+");
    std::smatch m;
    return std::regex_search(text, m, sentence) ? m.str() : "";
}

TEST_F(CliLanguage, TheCoresRefusalsAreChineseWhereverTheyAreSaid)
{
    MakeRecording(dir / "h265.h264", {"--frames", "8", "--audio", "alaw", DataFile(kH265)});
    struct Failure {
        std::vector<std::string> args;
        bool planned;  // known before converting, so a --dry-run says it too
    } failures[] = {
        {{"-o", ".mp4", "cam1.h264"}, false},                 // an output path too short for any MP4
        {{"--from", "9:00", "cam1.h264"}, true},              // a clip after the recording's end
        {{"--join=day.mp4", "cam1.h264", "h265.h264"}, false},  // recordings that cannot be joined
        {{"--from", "0:01", "junk.h264"}, false},             // not a recording, asked for as a clip
    };
    for (const Failure& f : failures) {
        std::string what;
        for (const std::string& a : f.args) what += a + " ";
        std::vector<std::vector<std::string>> modes = {{}, {"--json"}};
        if (f.planned) modes.push_back({"--dry-run"});
        for (const std::vector<std::string>& mode : modes) {
            const std::vector<std::string>& args = f.args;
            std::vector<std::string> argv = mode;
            argv.insert(argv.end(), args.begin(), args.end());
            const RunResult r = Under({"LC_ALL=zh_CN.UTF-8"}, argv);
            const std::string said = r.out + r.err;
            EXPECT_EQ(r.exitCode, 1) << what << said;
            EXPECT_TRUE(HasChinese(said)) << what << said;
            EXPECT_EQ(EnglishSentence(said), "") << what << said;
            if (!mode.empty() && mode[0] == "--json") {
                auto json = ParseJsonLines(r.out);
                ASSERT_EQ(json.size(), 1u) << what << r.out;
                EXPECT_TRUE(HasChinese(json[0]["error"])) << what << r.out;
            }
        }
    }
}

}  // namespace
}  // namespace kestrel::test
